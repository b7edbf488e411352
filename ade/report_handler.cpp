#include "ade/report_handler.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "ade/file_utilities.h"
#include "ade/text_utilities.h"
#include "ade/time_text.h"
#include "platform/calendar.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace ADE {

const char kReportListPrefix[] = "ri_";
const char kReportListName[] = "REPORTS";
const char kReportLockName[] = "LOCK";

namespace {

// A month outside 1 to 12, which only a clock other than the system's gives,
// carries on as one of 31 days.
unsigned DaysInMonth(unsigned year, unsigned month) {
  const unsigned days = platform::DaysInMonth(year, month);
  return days != 0 ? days : 31;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& each : lines) {
    if (each == line) return true;
  }
  return false;
}

bool WriteText(const std::string& path, const std::string& text) {
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  return WriteWholeFile(path, text.data(), static_cast<int>(text.size()), false);
}

}  // namespace

bool IsReportIdForm(const std::string& name) {
  // The compact form: seven unpadded fields, the year up to five digits.
  if (name.size() < 7 || name.size() > 18) return false;
  return name.find_first_not_of("0123456789") == std::string::npos;
}

std::vector<std::string> ReportListLines(const std::string& content) {
  std::vector<std::string> lines;
  for (std::string& line : SplitText(content, '\n')) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

platform::SystemTime NextMillisecond(const platform::SystemTime& time) {
  platform::SystemTime next = time;
  if (++next.wMilliseconds < 1000) return next;
  next.wMilliseconds = 0;
  if (++next.wSecond < 60) return next;
  next.wSecond = 0;
  if (++next.wMinute < 60) return next;
  next.wMinute = 0;
  if (++next.wHour < 24) return next;
  next.wHour = 0;
  next.wDayOfWeek = static_cast<std::uint16_t>((next.wDayOfWeek + 1) % 7);
  if (++next.wDay <= DaysInMonth(next.wYear, next.wMonth)) return next;
  next.wDay = 1;
  if (++next.wMonth <= 12) return next;
  next.wMonth = 1;
  ++next.wYear;
  return next;
}

ReportHandler::ReportHandler(const MessageHandlerTimings& timings)
    : MessageHandler(timings), clock_(platform::CurrentSystemTime) {}

ReportHandler::~ReportHandler() { Stop(); }

bool ReportHandler::Start(Transport::IService* service, const std::string& application_id,
                          const std::string& version, const std::string& remote_host,
                          int remote_port, const std::string& local_host, int local_port) {
  {
    platform::MutexLock hold(&lock_);
    application_id_ = application_id;
    version_ = version;
  }
  if (!MessageHandler::Start(service, remote_host, remote_port, local_host, local_port)) {
    return false;
  }
  SendStoredReports();
  return true;
}

void ReportHandler::SetFolder(const std::string& path) {
  platform::MutexLock hold(&lock_);
  folder_ = path;
}

void ReportHandler::SetClockForTesting(std::function<platform::SystemTime()> clock) {
  platform::MutexLock hold(&lock_);
  clock_ = std::move(clock);
}

std::string ReportHandler::ListPath() const {
  return StoredFilePath(folder_, kReportListName, kReportListPrefix);
}

std::string ReportHandler::LockPath() const {
  return StoredFilePath(folder_, kReportLockName, kReportListPrefix);
}

std::string ReportHandler::ReadList() {
  int length = 0;
  platform::MallocBuffer bytes = ReadWholeFile(ListPath(), length);
  if (bytes == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(length));
}

platform::SystemTime ReportHandler::FreeStamp(platform::SystemTime time,
                                              const std::vector<std::string>& lines) {
  // The compact form is unpadded, so two moments (or two reports in one
  // millisecond) can share a name; the later report moves on until its name is
  // free, which keeps both reports and both acknowledgements apart.
  for (;;) {
    const std::string id = FormatTimeCompact(time);
    if (!Contains(lines, id) && !FileExists(StoredFilePath(folder_, id, ""))) return time;
    time = NextMillisecond(time);
  }
}

bool ReportHandler::AppendLine(std::string* list, const std::string& id) {
  const std::string path = ListPath();
  if (path.empty()) return false;
  std::error_code error;
  const std::uintmax_t old_size = std::filesystem::file_size(path, error);
  const bool existed = !error;
  // A list cut short inside its last line gets that line ended first, so the
  // id never runs on from the fragment.
  const std::string line = (!list->empty() && list->back() != '\n' ? "\n" : "") + id + "\n";
  if (AppendStoredText(line, folder_, kReportListName, kReportListPrefix, "")) {
    *list += line;
    return true;
  }
  // A full device or a file-size limit may have let part of the line in: cut
  // it off again, so that no fragment runs on into the next line.
  std::filesystem::resize_file(path, existed ? old_size : 0, error);
  return false;
}

void ReportHandler::AddReport(Message* message) {
  if (message == nullptr) return;
  std::unique_ptr<Message> report(message);
  {
    platform::MutexLock hold(&lock_);
    // Other processes may share the folder (on Windows it is machine-wide):
    // the lock file keeps their stamps, appends, stores and rewrites apart.
    const platform::FileLock shared(LockPath());
    std::string list = ReadList();
    const platform::SystemTime stamp = FreeStamp(clock_(), ReportListLines(list));
    report->sentTime = FormatTimeDotted(stamp);
    report->reportId = FormatTimeCompact(stamp);
    report->Serialize();
    // The line goes first: a stop after it leaves a line without a file,
    // which sends nothing and is dropped at the next rewrite. A file whose
    // line could not be written is put back on the list by the next Start.
    AppendLine(&list, report->reportId);
    SaveMessage(report.get(), folder_, report->reportId, "");
  }
  // Listed or not, the report goes out now if the handler is started; one
  // that the base refuses goes out at the next Start.
  Message* posted = report.release();
  if (!PostRequest(posted)) delete posted;
}

void ReportHandler::RelistOrphans(std::string* list, std::vector<std::string>* lines) {
  if (folder_.empty()) return;
  const std::set<std::string> listed(lines->begin(), lines->end());
  std::vector<std::string> names = platform::PlainFileNames(folder_);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (!IsReportIdForm(name) || listed.count(name) != 0) continue;
    // Only a report stored under its own id counts: the folder's other files,
    // and reports of another pass phrase, are left alone.
    Message report;
    if (!LoadMessage(&report, folder_, name, "")) continue;
    if (report.kind != kReportKind || report.reportId != name) continue;
    AppendLine(list, name);
    // Sent even when the line could not be written: a reply then finds no
    // line, but the file goes all the same.
    lines->push_back(name);
  }
}

void ReportHandler::SendStoredReports() {
  std::string folder;
  std::vector<std::string> lines;
  {
    platform::MutexLock hold(&lock_);
    const platform::FileLock shared(LockPath());
    folder = folder_;
    std::string list = ReadList();
    lines = ReportListLines(list);
    // The list is the only index of the stored reports; a report whose line
    // was lost (a list emptied, damaged or replaced, an append that failed)
    // would otherwise never be sent nor deleted.
    RelistOrphans(&list, &lines);
  }
  std::set<std::string> queued;
  for (const std::string& line : lines) {
    if (queued.count(line) != 0) continue;
    auto report = std::make_unique<Message>();
    // Only a report that loads as itself goes out: bytes under another pass
    // phrase, or damaged ones, parse to an empty message that no server could
    // acknowledge. Its file and line stay for a start with the right phrase.
    if (!LoadMessage(report.get(), folder, line, "")) continue;
    if (report->kind != kReportKind || report->reportId != line) continue;
    Message* posted = report.release();
    if (!PostRequest(posted)) {
      delete posted;
      return;
    }
    queued.insert(line);
  }
}

void ReportHandler::HandleReply(Message* message) {
  if (message == nullptr) return;
  const std::string& id = message->reportId;
  platform::MutexLock hold(&lock_);
  const platform::FileLock shared(LockPath());
  const std::string list = ReadList();
  const std::vector<std::string> lines = ReportListLines(list);
  // Only a listed id deletes a file, so a reply can never name the list, a
  // cache file or anything else of the folder. The file goes before its
  // line: a stop between the two leaves a line without a file, which sends
  // nothing and is dropped at the next rewrite, whereas an acknowledged
  // report left without its line would be put back on the list and sent
  // again.
  if (Contains(lines, id)) platform::RemoveFile(StoredFilePath(folder_, id, ""));
  std::string rewritten;
  for (const std::string& line : lines) {
    // A line whose file is gone can never be sent again.
    if (line == id || !FileExists(StoredFilePath(folder_, line, ""))) continue;
    rewritten += line;
    rewritten += '\n';
  }
  if (rewritten != list) WriteText(ListPath(), rewritten);
}

void ReportHandler::HandleFailure(Message* /*request*/) {
  // The report stays stored and listed for the next Start.
}

bool ReportHandler::PrepareRequest(Message* /*request*/) { return true; }

void ReportHandler::Stop() {
  MessageHandler::Stop();
  platform::MutexLock hold(&lock_);
  application_id_.clear();
  version_.clear();
}

}  // namespace ADE
