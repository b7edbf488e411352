/*
 * Runs one command line on the store of banners and zones and turns its outcome into text and an
 * exit status, 0 or 1. RunCampaignCommand first checks who owns the database, then opens the store
 * and hands it to a Command, whose Run picks the method by the command's words. Commands that
 * change something read their input first, then the store's change counter, then call the store,
 * and Report reads the counter again to tell a change from a repeat. Results go to one stream,
 * errors to the other.
 */
#include "server/campaign_commands.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "platform/calendar.h"
#include "platform/clock.h"
#include "server/core/banner_folder.h"
#include "server/store/campaign_text.h"
#include "server/store/report_store.h"

namespace AdServer {
namespace {

using Row = std::vector<std::string>;

// The name of user `uid`, or "uid N" for one the system cannot name (a
// service's dynamic user while its service is stopped).
std::string UserName(uid_t uid) {
  // getpwuid_r puts the strings of the entry into this buffer, so found->pw_name is valid only
  // while the buffer lives; the return copies it into a string. A user that is not found gives
  // result 0 with a null pointer, hence both tests.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

// UTC, to the second: "2027-01-02T21:00:00Z".
std::string IsoTime(std::int64_t ms) {
  // Fractions of a second are not printed, so two changes within one second show the same time.
  const platform::CivilTime t = platform::CivilFromMs(ms);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ",
                static_cast<long long>(t.date.year), t.date.month, t.date.day, t.hour, t.minute,
                t.second);
  return text;
}

// Writes by length and not as a format, so a percent sign in a banner or zone name comes out as it
// is.
void Print(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
}

// Columns two spaces apart, each as wide as its widest cell; the last not
// padded.
void PrintTable(std::FILE* out, const std::vector<Row>& rows) {
  // The widths need all rows before the first line can be printed, hence two passes. Rows may
  // differ in length: widths grows to the longest one, new columns starting at 0.
  std::vector<std::size_t> widths;
  for (const Row& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // Padding fills the cell to its column's width and adds the gap of two: "a.gif" (5) in a
      // column 7 wide gets 7 - 5 + 2 = 4 spaces. The width is at least the cell's size, so the
      // unsigned subtraction cannot wrap.
      if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
    }
    Print(out, line + "\n");
  }
}

// Reads standard input whole, up to `max_bytes`; false above it.
bool ReadStandardInput(std::size_t max_bytes, std::string* bytes, std::string* error) {
  bytes->clear();
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
    // Tested before the append, so `bytes` never grows past the limit; input of exactly max_bytes
    // passes. On failure `bytes` keeps what was read up to then.
    if (bytes->size() + got > max_bytes) {
      *error = "standard input holds more than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    bytes->append(buffer, got);
  }
  // fread returns 0 both at the end of input and on an error; without this test a broken read
  // would pass for a complete, shorter input.
  if (std::ferror(stdin)) {
    *error = "cannot read standard input";
    return false;
  }
  return true;
}

// A banner file named on the command line ("-": standard input).
bool ReadBannerArgument(const std::string& path, std::string* bytes, std::string* error) {
  if (path == "-") return ReadStandardInput(kMaxBannerBytes, bytes, error);
  // ReadBannerFile takes a folder and a name, so the path is split: "ads/big.gif" gives "ads" and
  // "big.gif", while a bare "big.gif" has no parent and is looked up in ".".
  const std::filesystem::path file(path);
  std::string folder = file.parent_path().string();
  if (folder.empty()) folder = ".";
  const BannerRead read = ReadBannerFile(folder, file.filename().string(), kMaxBannerBytes, bytes);
  if (read == BannerRead::kOk) return true;
  *error = path + ": " + BannerReadText(read) +
           (read == BannerRead::kTooLarge
                ? " (the limit is " + std::to_string(kMaxBannerBytes) + " bytes)"
                : std::string());
  return false;
}

// A zone file named on the command line ("-": standard input), its
// relative times counted from now.
bool ReadZonesArgument(const std::string& path, StoredZones* zones, std::string* error) {
  ZoneTable table;
  // Taken once, before any input is read, so all relative times of one file count from the same
  // moment, however long standard input takes.
  const platform::SystemTime now = platform::CurrentSystemTime();
  if (path == "-") {
    std::string text;
    // A zone file of a million items is still far below this.
    if (!ReadStandardInput(kMaxBannerBytes, &text, error)) return false;
    if (!ParseZoneFile(text, now, &table, error)) {
      *error = "standard input: " + *error;
      return false;
    }
  } else if (!ReadZoneFile(path, now, &table, error)) {
    return false;
  }
  return StoredZonesOf(table, zones, error);
}

// Always returns false, so that a caller can set the error and leave in one statement.
bool BannerFolderFailed(const std::string& dir, const std::string& name, BannerRead read,
                        std::string* error) {
  *error = dir + "/" + name + ": " + BannerReadText(read);
  return false;
}

// The banners of `dir` that the items name; those not there are left to
// the store (which has them, or refuses the items).
bool ReadNamedBanners(const std::string& dir, const StoredZones& zones,
                      std::vector<StoredBanner>* banners, std::string* error) {
  // A set, so a banner that several items name is read and handed to the store once.
  std::set<std::string> names;
  for (const auto& zone : zones) {
    for (const StoredItem& item : zone.second) names.insert(item.content);
  }
  for (const std::string& name : names) {
    StoredBanner banner;
    banner.content = name;
    const BannerRead read = ReadBannerFile(dir, name, kMaxBannerBytes, &banner.bytes);
    // Only a missing file is passed over. Any other failure, such as a file above the limit, ends
    // the whole import before the store is touched.
    if (read == BannerRead::kNotFound) continue;
    if (read != BannerRead::kOk) {
      return BannerFolderFailed(dir, name, read, error);
    }
    banners->push_back(std::move(banner));
  }
  return true;
}

std::size_t ItemCount(const StoredZones& zones) {
  std::size_t count = 0;
  for (const auto& zone : zones) count += zone.second.size();
  return count;
}

// One campaign command on an open store.
class Command {
 public:
  // Keeps a reference to `line` and a plain pointer to `store`, so both must outlive the command.
  // The name recorded with each change comes from the effective user, the same one
  // CheckDatabaseOwner compares.
  Command(const CommandLine& line, CampaignStore* store, std::FILE* out, std::FILE* err)
      : line_(line),
        store_(store),
        out_(out),
        err_(err),
        who_(CampaignActorOfUser(UserName(geteuid()))) {}

  // The command's two words arrive as one string joined by a space. The return value is the exit
  // status.
  int Run() {
    const std::string& c = line_.campaign;
    if (c == "banners add") return AddBanner();
    if (c == "banners remove") return RemoveBanner();
    if (c == "banners list") return ListBanners();
    if (c == "zones import") return Import();
    if (c == "zones export") return Export();
    if (c == "zones set") return SetZone();
    if (c == "zones show") return ShowZones();
    if (c == "zones history") return History();
    return Fail("unknown command " + c);
  }

 private:
  // Returns 1, the exit status of a failed command, so that callers can write `return Fail(...)`.
  int Fail(const std::string& error) {
    std::fprintf(err_, "quibex-server: %s\n", error.c_str());
    return 1;
  }

  // A change's outcome: on kDone, what it did (`done`) or, when the
  // counter did not move, that nothing changed.
  int Report(CampaignResult result, std::int64_t version_before, const std::string& error,
             const std::string& done) {
    // Both failures exit with 1; only the word "refused" tells the user that the store turned the
    // change down and did not merely fail to carry it out.
    if (result == CampaignResult::kRefused) return Fail("refused: " + error);
    if (result == CampaignResult::kFailed) return Fail(error);
    std::int64_t version = 0;
    std::string why;
    if (!store_->Version(&version, &why)) return Fail(why);
    // With 7 read before, a counter of 8 prints the `done` text and "(change 8)"; a counter still
    // at 7 means the store had nothing to alter. That counts as success too, so repeating a
    // command exits with 0.
    if (version == version_before) {
      Print(out_, "nothing changed: the store holds that already\n");
    } else {
      Print(out_, done + " (change " + std::to_string(version) + ")\n");
    }
    return 0;
  }

  // Prints its own error, so callers return 1 on false and must not call Fail again.
  bool VersionNow(std::int64_t* version) {
    std::string error;
    if (store_->Version(version, &error)) return true;
    Fail(error);
    return false;
  }

  int AddBanner() {
    std::string bytes;
    std::string error;
    if (!ReadBannerArgument(line_.campaign_file, &bytes, &error)) return Fail(error);
    // `before` has to be read ahead of the store call, or Report would find equal counters after
    // every change. It comes after the input, which may take long to arrive on standard input.
    std::int64_t before = 0;
    if (!VersionNow(&before)) return 1;
    const CampaignResult result =
        store_->AddBanner(line_.campaign_name, bytes, kMaxBannerBytes, who_, &error);
    return Report(
        result, before, error,
        "banner " + line_.campaign_name + " stored, " + std::to_string(bytes.size()) + " bytes");
  }

  int RemoveBanner() {
    std::int64_t before = 0;
    if (!VersionNow(&before)) return 1;
    std::string error;
    const CampaignResult result = store_->RemoveBanner(line_.campaign_name, who_, &error);
    return Report(result, before, error, "banner " + line_.campaign_name + " removed");
  }

  // An empty store still prints the heading row and succeeds.
  int ListBanners() {
    std::vector<StoredBanner> banners;
    std::string error;
    if (!store_->Banners(&banners, &error)) return Fail(error);
    std::vector<Row> rows = {{"content", "bytes", "added", "sha256"}};
    for (const StoredBanner& b : banners) {
      rows.push_back({b.content, std::to_string(b.size), IsoTime(b.added_ms), b.digest_hex});
    }
    PrintTable(out_, rows);
    return 0;
  }

  int Import() {
    StoredZones zones;
    std::vector<StoredBanner> banners;
    std::string error;
    if (!ReadZonesArgument(line_.campaign_file, &zones, &error)) return Fail(error);
    // Without a banner folder `banners` stays empty, and the store gets the zones alone. All files
    // are read into memory first, so an unreadable one leaves the store unchanged.
    if (!line_.banner_folder.empty() &&
        !ReadNamedBanners(line_.banner_folder, zones, &banners, &error)) {
      return Fail(error);
    }
    std::int64_t before = 0;
    if (!VersionNow(&before)) return 1;
    const CampaignResult result = store_->Import(zones, banners, kMaxBannerBytes, who_, &error);
    return Report(result, before, error,
                  "imported " + std::to_string(zones.size()) + " zones, " +
                      std::to_string(ItemCount(zones)) + " items");
  }

  // Nothing but the zone text goes to the output stream, so it can be redirected into a file.
  int Export() {
    StoredZones zones;
    std::string error;
    if (!store_->Zones(&zones, &error)) return Fail(error);
    Print(out_, ZonesText(zones));
    return 0;
  }

  int SetZone() {
    StoredZones zones;
    std::string error;
    if (!ReadZonesArgument(line_.campaign_file, &zones, &error)) return Fail(error);
    const std::string& zone = line_.campaign_name;
    // Checked before anything is stored: items of another zone fail the command instead of being
    // dropped silently.
    for (const auto& other : zones) {
      if (other.first != zone) {
        return Fail(line_.campaign_file + " holds items of zone \"" + other.first +
                    "\": zones set " + zone + " takes items of that zone only");
      }
    }
    // operator[] adds an empty entry when the file holds no items of this zone. The empty list
    // still goes to the store, and this is how a zone is withdrawn.
    const std::vector<StoredItem>& items = zones[zone];
    std::int64_t before = 0;
    if (!VersionNow(&before)) return 1;
    const CampaignResult result = store_->SetZone(zone, items, who_, &error);
    return Report(result, before, error,
                  items.empty()
                      ? "zone " + zone + " withdrawn"
                      : "zone " + zone + " set, " + std::to_string(items.size()) + " items");
  }

  int ShowZones() {
    StoredZones zones;
    std::string error;
    if (!store_->Zones(&zones, &error)) return Fail(error);
    const std::string& only = line_.campaign_name;
    // A zone asked for by name but not stored is an error, whereas without a name an empty store
    // gives just the heading row.
    if (!only.empty() && zones.count(only) == 0) return Fail("no zone \"" + only + "\" is stored");
    std::vector<Row> rows = {
        {"zone", "place", "content", "min_fraction", "min_size_ratio", "start (UTC)", "end (UTC)"}};
    for (const auto& zone : zones) {
      if (!only.empty() && zone.first != only) continue;
      for (const StoredItem& item : zone.second) {
        rows.push_back({zone.first, item.place, item.content, item.min_fraction,
                        item.min_size_ratio, CampaignDayFirst(item.start_ms),
                        CampaignDayFirst(item.end_ms)});
      }
    }
    PrintTable(out_, rows);
    return 0;
  }

  int History() {
    std::vector<CampaignChange> changes;
    std::string error;
    if (!store_->History(0, static_cast<std::size_t>(line_.history_limit), &changes, &error)) {
      return Fail(error);
    }
    for (const CampaignChange& change : changes) {
      Print(out_, std::to_string(change.id) + "  " + IsoTime(change.at_ms) + "  " + change.who +
                      ": " + change.what + "\n");
      PrintIndented("before", change.before);
      PrintIndented("after", change.after);
    }
    return 0;
  }

  void PrintIndented(const char* label, const std::string& text) {
    // An empty side of a change prints no label at all.
    if (text.empty()) return;
    std::string out = std::string("  ") + label + ":\n";
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      // Blank lines stay blank, without trailing spaces: "a\n\nb" becomes "    a", an empty line
      // and "    b". A final newline adds no further line, as `start` then equals the size and the
      // loop ends.
      out += line.empty() ? "\n" : "    " + line + "\n";
      start = end + 1;
    }
    Print(out_, out);
  }

  const CommandLine& line_;
  CampaignStore* const store_;
  std::FILE* const out_;
  std::FILE* const err_;
  const std::string who_;
};

}  // namespace

// Builds the result in a local map and swaps it in only at the end, so on failure `zones` keeps
// what it held. A zone without items keeps its entry.
bool StoredZonesOf(const ZoneTable& table, StoredZones* zones, std::string* error) {
  StoredZones read;
  for (const auto& zone : table) {
    std::vector<StoredItem>& items = read[zone.first];
    for (const ADE::BannerItem& banner : zone.second) {
      StoredItem item;
      if (!StoredItemOf(banner, &item)) {
        *error = "zone \"" + zone.first + "\": a time that is not day-first: " + banner.startTime +
                 " to " + banner.endTime;
        return false;
      }
      items.push_back(std::move(item));
    }
  }
  zones->swap(read);
  return true;
}

// Must run before the store is opened, since opening may create files under the wrong user.
// Ownership has to match exactly: root is turned away too from a database that another user owns.
// A Postgres location has no local file to check and passes at once.
bool CheckDatabaseOwner(const std::string& location, std::string* error) {
  if (IsPostgresLocation(location)) return true;
  std::string owned = location;
  struct stat status {};
  if (stat(owned.c_str(), &status) != 0) {
    // Only a missing file leads on to the folder. Other errors, such as a denied search of the
    // path, leave the owner unknown and fail.
    if (errno != ENOENT) {
      *error = "cannot read " + location + ": " + std::generic_category().message(errno);
      return false;
    }
    // A database the command would make: it goes to the folder's owner.
    owned = std::filesystem::path(location).parent_path().string();
    // A bare "reports.db" has an empty parent path, which stands for the current folder. From here
    // on `owned` and `status` describe the folder, and the message below names it.
    if (owned.empty()) owned = ".";
    if (stat(owned.c_str(), &status) != 0) {
      *error = "cannot read " + owned + ": " + std::generic_category().message(errno);
      return false;
    }
  }
  const uid_t me = geteuid();
  if (status.st_uid == me) return true;
  const std::string owner = UserName(status.st_uid);
  *error = owned + " belongs to " + owner + " (uid " + std::to_string(status.st_uid) +
           "), and this command runs as " + UserName(me) + " (uid " + std::to_string(me) +
           "): the files it would write there would be " + UserName(me) +
           "'s, which the server could no longer write. Run it as " + owner +
           " (for the packaged service see its README)";
  return false;
}

int RunCampaignCommand(const CommandLine& line, std::FILE* out, std::FILE* err) {
  std::string error;
  if (!CheckDatabaseOwner(line.database, &error)) {
    std::fprintf(err, "quibex-server: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<CampaignStore> store = CampaignStore::Open(line.database, &error);
  if (store == nullptr) {
    std::fprintf(err, "quibex-server: %s\n", error.c_str());
    return 1;
  }
  // The temporary Command is gone at the end of this statement, before `store` closes the
  // database, so its borrowed pointer stays valid throughout Run.
  return Command(line, store.get(), out, err).Run();
}

}  // namespace AdServer
