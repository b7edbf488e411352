#include "ade/report_handler.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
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
const char kUnstampedPrefix[] = "rp_";

namespace {

// A month outside 1 to 12, which only a clock other than the system's gives,
// carries on as one of 31 days.
unsigned DaysInMonth(unsigned year, unsigned month) {
  const unsigned days = platform::DaysInMonth(year, month);
  return days != 0 ? days : 31;
}

bool FileExists(const std::string& path) {
  if (path.empty()) return false;
  std::FILE* file = platform::OpenSharedFile(path, platform::FileOpenMode::kRead);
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

ReportHandler::ReportHandler(const MessageHandlerTimings& timings,
                             const ReportHandlerOptions& options)
    : MessageHandler(timings), options_(options), clock_(platform::CurrentSystemTime) {}

ReportHandler::~ReportHandler() { Stop(); }

bool ReportHandler::Start(Transport::IService* service, const std::string& application_id,
                          const std::string& version, const std::string& remote_host,
                          int remote_port, const std::string& local_host, int local_port) {
  {
    platform::MutexLock hold(&lock_);
    application_id_ = application_id;
    version_ = version;
    // The stored reports are loaded and queued by the worker: their number
    // must not hold the caller.
    loading_ = true;
    snapshot_taken_ = false;
    to_load_.clear();
    queued_.clear();
  }
  WantIdle(true);
  if (!MessageHandler::Start(service, remote_host, remote_port, local_host, local_port)) {
    WantIdle(false);
    platform::MutexLock hold(&lock_);
    loading_ = false;
    return false;
  }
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

bool ReportHandler::AppendLines(std::string* list, const std::vector<std::string>& ids) {
  if (ids.empty()) return true;
  const std::string path = ListPath();
  if (path.empty()) return false;
  std::uint64_t old_size = 0;
  const bool existed = platform::FileSize(path, &old_size);
  // A list cut short inside its last line gets that line ended first, so the
  // id never runs on from the fragment.
  std::string lines = !list->empty() && list->back() != '\n' ? "\n" : "";
  for (const std::string& id : ids) lines += id + "\n";
  // One append, one sync, however many lines.
  if (AppendStoredText(lines, folder_, kReportListName, kReportListPrefix, "")) {
    *list += lines;
    return true;
  }
  // A full device or a file-size limit may have let part of the lines in:
  // cut them off again, so that no fragment runs on into the next line.
  platform::ResizeFile(path, existed ? old_size : 0);
  return false;
}

std::string ReportHandler::Stamp(Message* report, std::string* list) {
  const platform::SystemTime stamp = FreeStamp(clock_(), ReportListLines(*list));
  report->sentTime = FormatTimeDotted(stamp);
  report->reportId = FormatTimeCompact(stamp);
  report->Serialize();
  // The line goes first: a stop after it leaves a line without a file,
  // which sends nothing and is dropped at the next rewrite. A file whose
  // line could not be written is put back on the list by the next Start.
  AppendLines(list, {report->reportId});
  SaveMessage(report, folder_, report->reportId, "");
  return report->reportId;
}

std::string ReportHandler::UnstampedName() {
  // Not of report-id form, so never taken for a stored report; the process
  // id keeps the names of processes sharing the folder apart, the number
  // those of this one, and a name left by an earlier process of the same id
  // is skipped.
  for (;;) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%lu_%010lu", kUnstampedPrefix, platform::CurrentProcessId(),
                  unstamped_number_++);
    if (!FileExists(StoredFilePath(folder_, name, ""))) return name;
  }
}

void ReportHandler::AdoptUnstamped(std::string* list,
                                   std::vector<std::unique_ptr<Message>>* adopted) {
  if (folder_.empty()) return;
  std::vector<std::string> names = platform::PlainFileNames(folder_);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name.rfind(kUnstampedPrefix, 0) != 0) continue;
    auto report = std::make_unique<Message>();
    // Of another pass phrase or damaged: left for a process that can read it.
    if (!LoadMessage(report.get(), folder_, name, "") || report->kind != kReportKind) continue;
    report->reportId.clear();
    Stamp(report.get(), list);
    platform::RemoveFile(StoredFilePath(folder_, name, ""));
    adopted->push_back(std::move(report));
  }
}

void ReportHandler::AddReport(Message* message) {
  if (message == nullptr) return;
  std::unique_ptr<Message> report(message);
  std::vector<std::unique_ptr<Message>> ready;
  bool unstamped = false;
  {
    platform::MutexLock hold(&lock_);
    // Other processes may share the folder (on Windows it is machine-wide):
    // the lock file keeps their stamps, appends, stores and rewrites apart.
    // One that keeps it too long must not hold the host's thread: the report
    // is then stored unstamped, and the next holder of the lock stamps, lists
    // and posts it.
    const platform::FileLock shared(LockPath(), options_.host_lock_wait);
    if (shared.timed_out()) {
      report->Serialize();
      SaveMessage(report.get(), folder_, UnstampedName(), "");
      unstamped = true;
      ++lock_timeouts_;
    } else {
      std::string list = ReadList();
      // Reports stored unstamped before this one keep their place in order.
      AdoptUnstamped(&list, &ready);
      Stamp(report.get(), &list);
      ready.push_back(std::move(report));
      HoldWhileLoading(&ready);
    }
  }
  if (unstamped) {
    Notice("Quibex AdClient: the report lock is held by another process; report stored unstamped");
    WantIdle(true);
    return;
  }
  PostAll(&ready);
}

void ReportHandler::HoldWhileLoading(std::vector<std::unique_ptr<Message>>* reports) {
  // Stored reports go first: while they are being loaded, what is taken over
  // waits behind them. Decided under the same hold as the stamping, so that a
  // report is either in the loader's snapshot of the list or held, never both.
  if (!loading_) return;
  for (auto& report : *reports) held_.push_back(std::move(report));
  reports->clear();
}

void ReportHandler::PostAll(std::vector<std::unique_ptr<Message>>* reports) {
  // Listed or not, a report goes out now if the handler is started; one that
  // the base refuses goes out at the next Start.
  for (auto& report : *reports) {
    Message* posted = report.release();
    if (!PostRequest(posted)) delete posted;
  }
  reports->clear();
}

void ReportHandler::Notice(const char* line) {
  QUIBEX::NoticeCallback notice;
  {
    platform::MutexLock hold(&lock_);
    notice = notice_;
  }
  if (notice != nullptr) notice(line);
}

void ReportHandler::RelistOrphans(std::string* list, std::vector<std::string>* lines) {
  if (folder_.empty()) return;
  const std::set<std::string> listed(lines->begin(), lines->end());
  std::vector<std::string> names = platform::PlainFileNames(folder_);
  std::sort(names.begin(), names.end());
  std::vector<std::string> orphans;
  for (const std::string& name : names) {
    if (!IsReportIdForm(name) || listed.count(name) != 0) continue;
    // Only a report stored under its own id counts: the folder's other files,
    // and reports of another pass phrase, are left alone.
    Message report;
    if (!LoadMessage(&report, folder_, name, "")) continue;
    if (report.kind != kReportKind || report.reportId != name) continue;
    orphans.push_back(name);
  }
  AppendLines(list, orphans);
  // Sent even when the lines could not be written: a reply then finds no
  // line, but the file goes all the same.
  lines->insert(lines->end(), orphans.begin(), orphans.end());
}

void ReportHandler::OnIdle() {
  WantIdle(false);
  std::vector<std::unique_ptr<Message>> adopted;
  bool more = false;
  {
    platform::MutexLock hold(&lock_);
    const platform::FileLock shared(LockPath(), options_.worker_lock_wait);
    if (shared.timed_out()) {
      more = true;
    } else {
      std::string list = ReadList();
      ApplyAcknowledgements(&list);
      AdoptUnstamped(&list, &adopted);
      HoldWhileLoading(&adopted);
      if (loading_ && !snapshot_taken_) TakeSnapshot(&list);
    }
  }
  PostAll(&adopted);
  if (!more) more = !LoadSomeStoredReports();
  {
    platform::MutexLock hold(&lock_);
    more = more || loading_ || !acknowledged_.empty();
  }
  if (more) WantIdle(true);
}

void ReportHandler::TakeSnapshot(std::string* list) {
  std::vector<std::string> lines = ReportListLines(*list);
  // The list is the only index of the stored reports; a report whose line
  // was lost (a list emptied, damaged or replaced, an append that failed)
  // would otherwise never be sent nor deleted.
  RelistOrphans(list, &lines);
  std::set<std::string> held;
  for (const auto& report : held_) held.insert(report->reportId);
  for (std::string& line : lines) {
    // A report taken over since Start goes out from memory, after these.
    if (held.count(line) == 0) to_load_.push_back(std::move(line));
  }
  snapshot_taken_ = true;
}

bool ReportHandler::LoadSomeStoredReports() {
  // One report at a time under the locks, so that a taking over waits for
  // one load at most. All of them before the first is sent: a server slow to
  // answer must not slow the loading down to one report per request.
  while (!StopRequested()) {
    auto report = std::make_unique<Message>();
    {
      platform::MutexLock hold(&lock_);
      if (!loading_ || to_load_.empty()) break;
      const platform::FileLock shared(LockPath(), options_.worker_lock_wait);
      if (shared.timed_out()) return false;
      const std::string line = std::move(to_load_.front());
      to_load_.pop_front();
      if (queued_.count(line) != 0) continue;
      // Only a report that loads as itself goes out: bytes under another
      // pass phrase, or damaged ones, parse to an empty message that no
      // server could acknowledge. Its file and line stay for a start with the
      // right phrase.
      if (!LoadMessage(report.get(), folder_, line, "")) continue;
      if (report->kind != kReportKind || report->reportId != line) continue;
      queued_.insert(line);
    }
    Message* posted = report.release();
    if (!PostRequest(posted)) {
      delete posted;
      return true;  // stopped
    }
    stored_queued_count_.fetch_add(1);
  }
  std::vector<std::unique_ptr<Message>> held;
  {
    platform::MutexLock hold(&lock_);
    if (!loading_ || !snapshot_taken_ || !to_load_.empty()) return true;
    loading_ = false;
    held = std::move(held_);
    held_.clear();
  }
  PostAll(&held);
  return true;
}

std::size_t ReportHandler::StoredReportsQueuedForTesting() const {
  return stored_queued_count_.load();
}

std::size_t ReportHandler::LockTimeoutsForTesting() {
  platform::MutexLock hold(&lock_);
  return lock_timeouts_;
}

void ReportHandler::HandleReply(Message* message) {
  if (message == nullptr) return;
  bool timed_out = false;
  {
    platform::MutexLock hold(&lock_);
    acknowledged_.push_back(message->reportId);
    const platform::FileLock shared(LockPath(), options_.worker_lock_wait);
    if (shared.timed_out()) {
      timed_out = true;
      ++lock_timeouts_;
    } else {
      std::string list = ReadList();
      ApplyAcknowledgements(&list);
    }
  }
  if (timed_out) {
    // Tried again at the next idle poll; a report sent once more meanwhile
    // is harmless, the server drops duplicates.
    Notice("Quibex AdClient: the report lock is held by another process; acknowledgement kept");
    WantIdle(true);
  }
}

void ReportHandler::ApplyAcknowledgements(std::string* list) {
  if (acknowledged_.empty()) return;
  const std::vector<std::string> lines = ReportListLines(*list);
  const std::set<std::string> acknowledged(acknowledged_.begin(), acknowledged_.end());
  acknowledged_.clear();
  // Only a listed id deletes a file, so a reply can never name the list, a
  // cache file or anything else of the folder. The file goes before its
  // line: a stop between the two leaves a line without a file, which sends
  // nothing and is dropped at the next rewrite, whereas an acknowledged
  // report left without its line would be put back on the list and sent
  // again.
  for (const std::string& line : lines) {
    if (acknowledged.count(line) != 0) platform::RemoveFile(StoredFilePath(folder_, line, ""));
  }
  // A line whose file is gone can never be sent again. One listing of the
  // folder answers for every line: this runs at each acknowledgement, and an
  // open per line would make delivering a long list quadratic in opens. The
  // folder holds at least the list itself, so an empty listing means that it
  // could not be listed, and each file is then looked for alone.
  const std::vector<std::string> names = platform::PlainFileNames(folder_);
  const std::set<std::string> present(names.begin(), names.end());
  const std::string folder = folder_;  // the lambda is not seen to run under the lock
  const auto stored = [&present, &folder](const std::string& line) {
    const std::string path = StoredFilePath(folder, line, "");
    if (path.empty()) return false;
    return present.empty() ? FileExists(path) : present.count(line) != 0;
  };
  std::string rewritten;
  for (const std::string& line : lines) {
    if (acknowledged.count(line) != 0 || !stored(line)) continue;
    rewritten += line;
    rewritten += '\n';
  }
  if (rewritten != *list) WriteText(ListPath(), rewritten);
  *list = std::move(rewritten);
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
  // What was not loaded or posted stays stored and listed for the next
  // Start; an acknowledgement not yet applied only sends its report again.
  loading_ = false;
  to_load_.clear();
  held_.clear();
  acknowledged_.clear();
}

void ReportHandler::SetNoticeCallback(QUIBEX::NoticeCallback notice) {
  platform::MutexLock hold(&lock_);
  notice_ = notice;
}

}  // namespace ADE
