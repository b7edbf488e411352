/*
 * Tells what the files of a storage folder are by their names, decodes them, and turns the
 * findings into a table, a view of one file or a list of problems. Inspect is the common step:
 * ListFolder runs it on each regular file, ShowFile on one, and CheckFolder works on what
 * ListFolder returns. The code keeps no state of its own and opens files only to read them.
 * Decryption gets no pass phrase from here, so the caller has to set it before any of these calls.
 */
#include "tools/store/storage_view.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "ade/file_cipher.h"
#include "ade/file_utilities.h"
#include "ade/message.h"
#include "ade/report_handler.h"
#include "ade/text_utilities.h"
#include "ade/time_text.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/hex_text.h"

namespace Inspector {
namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  // A text shorter than the prefix simply compares as different: "ez" does not start with "ez_".
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// True when `name` is the engine's file "ri_" + `rest`.
bool IsReportFile(const std::string& name, const char* rest) {
  // The prefix test must stay first: it ensures that the text is long enough for substr, which
  // throws when it starts past the end.
  return StartsWith(name, ADE::kReportListPrefix) &&
         name.substr(std::char_traits<char>::length(ADE::kReportListPrefix)) == rest;
}

// The emptiness test is needed because all_of is true for an empty range. The cast is needed too,
// since isdigit is undefined for negative values, which a plain char may hold.
bool IsReportId(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

// The message kind that a file of this name has to contain. 0 stands for files that hold no
// message, and Inspect stops there without opening them.
std::int32_t ExpectedKind(FileKind kind) {
  switch (kind) {
    case FileKind::kStoredReport:
      return ADE::kReportKind;
    case FileKind::kZoneCache:
      return ADE::kZoneKind;
    case FileKind::kFileCache:
      return ADE::kFileKind;
    default:
      return 0;
  }
}

// Joins without any check, so `name` must already be a plain one: ShowFile tests what the user
// typed, ListFolder takes names from the folder itself, and ShowList lets only digits through.
std::string PathOf(const std::string& folder, const std::string& name) {
  return folder + platform::kPathSeparator + name;
}

bool ReadFile(const std::string& folder, const std::string& name, std::string* bytes) {
  int length = 0;
  platform::MallocBuffer data = ADE::ReadWholeFile(PathOf(folder, name), length);
  if (data == nullptr) return false;
  bytes->assign(reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(length));
  return true;
}

// Reads and decrypts a message file; false when it cannot be read or the
// cipher refuses. The message is empty (kind 0) when the bytes do not parse.
bool LoadMessageFile(const std::string& folder, const std::string& name, ADE::Message* message) {
  std::string stored;
  if (!ReadFile(folder, name, &stored)) return false;
  int length = static_cast<int>(stored.size());
  platform::MallocBuffer plain = ADE::DecryptFileData(stored.data(), length);
  if (plain == nullptr) return false;
  // The outcome is left in message->kind and the function still returns true. Callers test for
  // kind 0 themselves, so a wrong pass phrase can get another text than a file that cannot be
  // read.
  message->Parse(plain.get(), length);
  return true;
}

// Empty lines are dropped, so the newline after the last entry adds none: "17\n18\n" gives two
// lines.
std::vector<std::string> ListLines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : ADE::SplitText(text, '\n')) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Stored texts and file names go to a text display escaped as \xHH
// (platform::EscapedBytes), so that none puts a control sequence or a line
// of its own on the operator's terminal.
std::string Escaped(const std::string& bytes) { return platform::EscapedBytes(bytes); }

std::string Quoted(const std::string& bytes) { return "\"" + Escaped(bytes) + "\""; }

// One line about a decoded message for the list's detail column. Inspect calls it after the kind
// has matched the file's name; the texts come from inside the file and are escaped for that
// reason.
std::string Describe(const ADE::Message& m) {
  switch (m.kind) {
    case ADE::kZoneKind:
      return "zone " + Quoted(m.zone) + ", " + std::to_string(m.bannerItems.size()) + " items";
    case ADE::kFileKind:
      return "content " + Quoted(m.contentName) + ", " + std::to_string(m.blob1.size()) + " bytes";
    case ADE::kReportKind:
      return "report " + Escaped(m.reportId) + ", " + std::to_string(m.reports.size()) +
             " displays";
    default:
      return "kind " + std::to_string(m.kind);
  }
}

FileStatus Inspect(const std::string& folder, const std::string& name, std::uint64_t size) {
  FileStatus status;
  status.name = name;
  status.kind = ClassifyName(name);
  status.size = size;
  // The lock's content is not looked at. It counts as parsing so that CheckFolder does not report
  // it.
  if (status.kind == FileKind::kReportLock) {
    status.parses = true;
    return status;
  }
  if (status.kind == FileKind::kReportList) {
    std::string text;
    if (!ReadFile(folder, name, &text)) {
      status.detail = "cannot be read";
      return status;
    }
    const std::vector<std::string> lines = ListLines(text);
    // True for a list without lines as well, so an empty report list is in order and shows "0
    // lines".
    status.parses = std::all_of(lines.begin(), lines.end(), IsReportId);
    status.detail = std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines") +
                    (status.parses ? "" : ", some of which are no report id");
    return status;
  }
  const std::int32_t expected = ExpectedKind(status.kind);
  // Temporary and unknown files leave here unopened; CheckFolder goes by their kind and not by
  // `parses`.
  if (expected == 0) return status;
  ADE::Message message;
  if (!LoadMessageFile(folder, name, &message)) {
    status.detail = "cannot be read or decrypted";
  } else if (message.kind == 0) {
    status.detail = "does not parse with this pass phrase";
  } else if (message.kind != expected) {
    status.detail =
        "a message of kind " + std::to_string(message.kind) + ", not " + std::to_string(expected);
  } else {
    status.parses = true;
    status.detail = Describe(message);
  }
  return status;
}

// JSON strings hold the bytes as they are for printable ASCII and as \u00HH
// (the byte's value) for everything else, so that any text is valid JSON.
std::string Json(const std::string& bytes) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up fail the test below for being too large and reach the hex
  // branch with their real value. A character of two UTF-8 bytes thus becomes two escapes, and a
  // reader has to turn them back into bytes.
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\u00";
      platform::AppendHexByte(&out, c);
    }
  }
  return out + "\"";
}

// Field by field, as the client compares validity times.
int CompareTimes(const platform::SystemTime& a, const platform::SystemTime& b) {
  // Most significant field first, as the first difference decides: 1 March is later than 28
  // February because the month is met before the day. Milliseconds are left out, so two times
  // within the same second are equal.
  const int fa[] = {a.wYear, a.wMonth, a.wDay, a.wHour, a.wMinute, a.wSecond};
  const int fb[] = {b.wYear, b.wMonth, b.wDay, b.wHour, b.wMinute, b.wSecond};
  for (int i = 0; i < 6; ++i) {
    if (fa[i] != fb[i]) return fa[i] < fb[i] ? -1 : 1;
  }
  return 0;
}

// Both ends belong to the period: an item that ends at 12:00:00 is still valid at 12:00:00.900,
// since the comparison stops at seconds.
bool ValidAt(const ADE::BannerItem& item, const platform::SystemTime& now) {
  return CompareTimes(ADE::ParseTimeDayFirst(item.startTime), now) <= 0 &&
         CompareTimes(now, ADE::ParseTimeDayFirst(item.endTime)) <= 0;
}

using Fields = std::vector<std::pair<const char*, const std::string*>>;

// The result points into `m` and owns no text, so the message must outlive it and must not change
// meanwhile. The order here is the order of output, in text and JSON alike; the names are the JSON
// keys that scripts see.
Fields MessageTexts(const ADE::Message& m) {
  return {{"text1", &m.text1},
          {"applicationId", &m.applicationId},
          {"version", &m.version},
          {"text4", &m.text4},
          {"zone", &m.zone},
          {"placeId", &m.placeId},
          {"contentName", &m.contentName},
          {"sentTime", &m.sentTime},
          {"reportId", &m.reportId}};
}

Fields ItemTexts(const ADE::BannerItem& b) {
  return {{"contentName", &b.contentName},
          {"placeId", &b.placeId},
          {"text3", &b.text3},
          {"text4", &b.text4},
          {"minFraction", &b.minFraction},
          {"minSizeRatio", &b.minSizeRatio},
          {"text7", &b.text7},
          {"startTime", &b.startTime},
          {"endTime", &b.endTime}};
}

Fields ReportTexts(const ADE::DisplayReport& r) {
  return {{"contentName", &r.contentName},         {"placeId", &r.placeId},
          {"averageFraction", &r.averageFraction}, {"averageSizeRatio", &r.averageSizeRatio},
          {"displayTime", &r.displayTime},         {"reportTime", &r.reportTime},
          {"applicationId", &r.applicationId}};
}

// `extra` goes in unquoted before the closing brace, for values that are no strings. It has to be
// valid JSON that begins with a comma, and there must be at least one field before it.
std::string JsonObject(const Fields& fields, const std::string& extra = "") {
  std::string out = "{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += (i > 0 ? ", " : "") + Json(fields[i].first) + ": " + Json(*fields[i].second);
  }
  return out + extra + "}";
}

std::string TextLine(const Fields& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += (i > 0 ? " " : "") + std::string(fields[i].first) + "=" + Quoted(*fields[i].second);
  }
  return out;
}

// The blob's SHA-256 in hexadecimal; empty when the platform's hash failed.
std::string BlobDigest(const std::vector<unsigned char>& blob) {
  platform::Sha256Digest digest;
  if (!platform::Sha256(blob.data(), blob.size(), &digest)) return "";
  return platform::HexText(digest);
}

// A blob is shown by size and digest, never by content. A failed hash becomes a bare null, which a
// script can tell from a digest string.
std::string BlobJson(const std::vector<unsigned char>& blob) {
  const std::string digest = BlobDigest(blob);
  return "{\"size\": " + std::to_string(blob.size()) +
         ", \"sha256\": " + (digest.empty() ? "null" : "\"" + digest + "\"") + "}";
}

std::string BlobText(const char* name, const std::vector<unsigned char>& blob) {
  const std::string digest = BlobDigest(blob);
  return std::string(name) + ": " + std::to_string(blob.size()) + " bytes, sha256 " +
         (digest.empty() ? "unavailable" : digest) + "\n";
}

// Renders one decoded message as a single line of JSON or as text for reading. `file` tells what
// the name promised and `m` what was found, and they may differ: a zone message under a name of
// digits is shown in full, with `parses` false.
std::string ShowMessage(const FileStatus& file, const ADE::Message& m,
                        const platform::SystemTime& now, bool json) {
  if (json) {
    std::string out = "{\"file\": " + Json(file.name) +
                      ", \"type\": " + Json(FileKindText(file.kind)) +
                      ", \"size\": " + std::to_string(file.size) +
                      ", \"parses\": " + (file.parses ? "true" : "false") +
                      ", \"kind\": " + std::to_string(m.kind) +
                      ", \"texts\": " + JsonObject(MessageTexts(m)) + ", \"bannerItems\": [";
    for (std::size_t i = 0; i < m.bannerItems.size(); ++i) {
      out +=
          (i > 0 ? ", " : "") + JsonObject(ItemTexts(m.bannerItems[i]),
                                           std::string(", \"validNow\": ") +
                                               (ValidAt(m.bannerItems[i], now) ? "true" : "false"));
    }
    out += "], \"displayReports\": [";
    for (std::size_t i = 0; i < m.reports.size(); ++i) {
      out += (i > 0 ? ", " : "") + JsonObject(ReportTexts(m.reports[i]));
    }
    out += "], \"entries\": [";
    for (std::size_t i = 0; i < m.entries.size(); ++i) {
      out += (i > 0 ? ", " : "") + std::string("{\"text\": ") + Json(m.entries[i].text) +
             ", \"number\": " + std::to_string(m.entries[i].number) + "}";
    }
    out += "], \"blob1\": " + BlobJson(m.blob1) + ", \"blob2\": " + BlobJson(m.blob2) + "}\n";
    return out;
  }
  std::string out = "file: " + Escaped(file.name) + " (" + FileKindText(file.kind) + ", " +
                    std::to_string(file.size) + " bytes" + (file.parses ? "" : ", " + file.detail) +
                    ")\n";
  out += "kind: " + std::to_string(m.kind) + "\n";
  // The loop keeps the returned vector alive until its end, and the strings it points to belong to
  // `m`.
  for (const auto& field : MessageTexts(m)) {
    out += std::string(field.first) + ": " + Quoted(*field.second) + "\n";
  }
  out += "banner items: " + std::to_string(m.bannerItems.size()) + "\n";
  for (std::size_t i = 0; i < m.bannerItems.size(); ++i) {
    out += "  [" + std::to_string(i) + "] " + TextLine(ItemTexts(m.bannerItems[i])) +
           " valid now: " + (ValidAt(m.bannerItems[i], now) ? "yes" : "no") + "\n";
  }
  out += "display reports: " + std::to_string(m.reports.size()) + "\n";
  for (std::size_t i = 0; i < m.reports.size(); ++i) {
    out += "  [" + std::to_string(i) + "] " + TextLine(ReportTexts(m.reports[i])) + "\n";
  }
  for (std::size_t i = 0; i < m.entries.size(); ++i) {
    out += "entry " + std::to_string(i) + ": " + Quoted(m.entries[i].text) + " " +
           std::to_string(m.entries[i].number) + "\n";
  }
  return out + BlobText("blob1", m.blob1) + BlobText("blob2", m.blob2);
}

// Shows the list line by line, in the file's order and with repeated lines kept, and looks up for
// each whether the folder holds its report.
std::string ShowList(const std::string& folder, const FileStatus& file, const std::string& text,
                     bool json) {
  const std::vector<std::string> lines = ListLines(text);
  std::string out = json ? "{\"file\": " + Json(file.name) +
                               ", \"type\": " + Json(FileKindText(file.kind)) +
                               ", \"size\": " + std::to_string(file.size) + ", \"lines\": ["
                         : "file: " + Escaped(file.name) + " (" + FileKindText(file.kind) + ", " +
                               std::to_string(file.size) +
                               " bytes)\nlines: " + std::to_string(lines.size()) + "\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::error_code ignored;
    // The id test comes first, so a line that is not all digits is never made into a path. An
    // error while looking counts as not stored.
    const bool stored =
        IsReportId(lines[i]) && std::filesystem::is_regular_file(PathOf(folder, lines[i]), ignored);
    if (json) {
      // One operand has to be a std::string here, since two character literals cannot be added.
      out += (i > 0 ? ", " : "") + std::string("{\"reportId\": ") + Json(lines[i]) +
             ", \"stored\": " + (stored ? "true" : "false") + "}";
    } else {
      out += "  " + Quoted(lines[i]) + (stored ? " stored" : " NO STORED REPORT") + "\n";
    }
  }
  return json ? out + "]}\n" : out;
}

}  // namespace

const char* FileKindText(FileKind kind) {
  // Without a default, compilers can warn when a new kind is missing here; the return after the
  // switch serves values outside the enumeration.
  switch (kind) {
    case FileKind::kReportList:
      return "report list";
    case FileKind::kReportLock:
      return "report lock";
    case FileKind::kStoredReport:
      return "stored report";
    case FileKind::kZoneCache:
      return "zone cache";
    case FileKind::kFileCache:
      return "file cache";
    case FileKind::kTemporary:
      return "temporary file";
    case FileKind::kUnknown:
      return "unknown";
  }
  return "unknown";
}

// The order of the tests decides: "ez_main.tmp" is a temporary file and no zone cache, because the
// ending is tested before the prefixes. A bare "ez_", "gf_" or ".tmp" has nothing beside the mark
// and is unknown.
FileKind ClassifyName(const std::string& name) {
  if (IsReportFile(name, ADE::kReportListName)) return FileKind::kReportList;
  if (IsReportFile(name, ADE::kReportLockName)) return FileKind::kReportLock;
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) return FileKind::kTemporary;
  if (IsReportId(name)) return FileKind::kStoredReport;
  if (StartsWith(name, "ez_") && name.size() > 3) return FileKind::kZoneCache;
  if (StartsWith(name, "gf_") && name.size() > 3) return FileKind::kFileCache;
  return FileKind::kUnknown;
}

bool ListFolder(const std::string& folder, std::vector<FileStatus>* files, std::string* error) {
  files->clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    *error = "cannot read the folder " + folder + ": " + ec.message();
    return false;
  }
  // Collected in a map because a directory is walked in no fixed order. Names sort as text, so
  // "10" comes before "9".
  std::map<std::string, std::uint64_t> sizes;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Kept apart from `ec`, so that an entry whose type cannot be told is skipped without failing
    // the whole listing. Folders are skipped too.
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error)) continue;
    sizes[it->path().filename().string()] = it->file_size(entry_error);
  }
  // A walk that breaks off half-way also ends the loop; this test keeps its partial result from
  // passing as the full folder.
  if (ec) {
    *error = "cannot read the folder " + folder + ": " + ec.message();
    return false;
  }
  // A file that cannot be read or decrypted stays in the result with its reason in `detail`; it
  // does not make the call fail.
  for (const auto& entry : sizes) files->push_back(Inspect(folder, entry.first, entry.second));
  return true;
}

std::string FormatList(const std::vector<FileStatus>& files) {
  std::vector<std::string> names;
  // At least 4 columns, and measured on the escaped names, since a byte written as \xHH takes four
  // columns instead of one.
  std::size_t width = 4;
  for (const FileStatus& f : files) {
    names.push_back(Escaped(f.name));
    width = std::max(width, names.back().size());
  }
  std::string out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileStatus& f = files[i];
    // Kinds that Inspect does not open get a dash, as neither "ok" nor "BAD" would be true of
    // them.
    const bool judged = f.kind != FileKind::kUnknown && f.kind != FileKind::kTemporary &&
                        f.kind != FileKind::kReportLock;
    std::string kind = FileKindText(f.kind);
    // 14 is the length of "temporary file", the longest kind text; a longer one would be kept
    // whole and not cut.
    kind.resize(std::max<std::size_t>(kind.size(), 14), ' ');
    std::string size = std::to_string(f.size);
    // Right-aligned in ten columns: "84294" gets five spaces. The test keeps the unsigned
    // subtraction from wrapping round for longer numbers.
    size.insert(0, size.size() < 10 ? 10 - size.size() : 0, ' ');
    out += names[i];
    out += std::string(width - names[i].size(), ' ');
    out += "  ";
    out += kind;
    out += size;
    out += "  ";
    out += judged ? (f.parses ? "ok " : "BAD") : "-  ";
    if (!f.detail.empty()) out += "  " + f.detail;
    out += "\n";
  }
  return out;
}

// Decodes one file for display. `*out` is set only just before a true return, so on failure it
// keeps its old value and `*error` holds the reason.
bool ShowFile(const std::string& folder, const std::string& name, bool json,
              const platform::SystemTime& now, std::string* out, std::string* error) {
  // Comes before any access to the disk, so that the path built from the name stays within the
  // folder.
  if (!ADE::IsPlainFileName(name)) {
    *error = "not a plain file name: " + name;
    return false;
  }
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(PathOf(folder, name), ec);
  if (ec) {
    *error = "cannot read " + PathOf(folder, name);
    return false;
  }
  // Used for the kind and for the verdict in the heading. The content is then read again, because
  // the status does not carry it.
  const FileStatus status = Inspect(folder, name, size);
  if (status.kind == FileKind::kReportList) {
    std::string text;
    if (!ReadFile(folder, name, &text)) {
      *error = "cannot read " + PathOf(folder, name);
      return false;
    }
    *out = ShowList(folder, status, text, json);
    return true;
  }
  // Whatever the name says, try the file as a message.
  ADE::Message message;
  if (!LoadMessageFile(folder, name, &message)) {
    *error = "cannot read or decrypt " + PathOf(folder, name);
    return false;
  }
  // Kind 0 would otherwise be shown as a message with nothing in it.
  if (message.kind == 0) {
    *error = name + " does not parse as a message with this pass phrase";
    return false;
  }
  *out = ShowMessage(status, message, now, json);
  return true;
}

bool CheckFolder(const std::string& folder, std::vector<std::string>* problems,
                 std::string* error) {
  problems->clear();
  std::vector<FileStatus> files;
  if (!ListFolder(folder, &files, error)) return false;
  std::set<std::string> listed;
  std::set<std::string> stored;
  // The stored ids are gathered in a pass of their own, so the lines below are judged against the
  // full set wherever the list stands among the files.
  for (const FileStatus& f : files) {
    if (f.kind == FileKind::kStoredReport) stored.insert(f.name);
  }
  for (const FileStatus& f : files) {
    if (f.kind != FileKind::kReportList) continue;
    std::string text;
    if (!ReadFile(folder, f.name, &text)) continue;  // reported below as not parsing
    for (const std::string& line : ListLines(text)) {
      if (!listed.insert(line).second) continue;  // two reports of one millisecond
      if (!IsReportId(line)) {
        // Quoted because the line may hold anything; the next message can do without, as its line
        // is known to be digits.
        problems->push_back("report list line " + Quoted(line) + " is no report id");
      } else if (stored.count(line) == 0) {
        problems->push_back("report list line " + line + " has no stored report");
      }
    }
  }
  for (const FileStatus& f : files) {
    // No else follows, so a report that is off the list and does not parse gives two problems.
    // Without a readable list, each stored report is reported here.
    if (f.kind == FileKind::kStoredReport && listed.count(f.name) == 0) {
      problems->push_back("stored report " + f.name + " is not on the report list");
    }
    // Tested before `parses`, which says nothing about these two kinds as they were never opened.
    if (f.kind == FileKind::kUnknown || f.kind == FileKind::kTemporary) {
      problems->push_back(std::string(FileKindText(f.kind)) + " " + Quoted(f.name));
    } else if (!f.parses) {
      problems->push_back(Escaped(f.name) + " (" + FileKindText(f.kind) + "): " + f.detail);
    }
  }
  return true;
}

}  // namespace Inspector
