// ADE::ReportHandler: delivers display report messages (kind 3) to the ad
// server and keeps each one on disk until the server has acknowledged it.
//
// A report that is taken over is stamped with the current UTC time (sentTime
// in the dotted form, reportId in the compact form), stored encrypted in the
// storage folder under its reportId, noted in the plain-text report list
// "ri_REPORTS" (one id and one line feed per line, in the order of taking
// over) and posted to the base's worker. A reply naming a listed id deletes
// that report's file, then its line. Every report still listed is sent again
// at the next Start, with the stamps of its first sending; a stored report
// that lost its line (a damaged list, an append that failed) is put back on
// the list first.
//
// The stored reports are loaded and queued by the worker, not by Start: each
// report under the locks of its own, with a look at the stop flag between
// reports, all of them before the worker serves the first request. Reports taken over
// meanwhile wait until every stored one is queued, so the order holds.
//
// Several processes may share the storage folder: an operating-system lock on
// the lock file "ri_LOCK", taken inside the handler's own lock, keeps their
// stamping, appending, storing and rewriting apart, so that no two reports
// get one id and no line appended by one is lost to the other's rewrite. The
// lock file is waited for a bounded time only (ReportHandlerOptions): a
// report that AddReport cannot stamp in time is stored unstamped under a name
// of its own ("rp_" + process id + "_" + number) that the next holder of the
// lock, in any process, stamps, lists, renames and posts; an acknowledgement
// that cannot be applied in time is applied at the worker's next idle poll.
//
// Ownership: owns every message handed to AddReport. The stored files belong
// to the storage folder and outlive the handler.
//
// Thread safety: Start, SetFolder and Stop come from the owner's thread;
// AddReport may come from any thread (the zone handler calls it with its own
// lock held); the hooks run on the base's worker thread. The report lock
// (and within it the lock file) guards the list, the stored report files and
// the texts; it is never held while the base's outgoing lock is taken, and
// nothing but file operations runs under it. Stop stops the base before it
// takes the report lock, so it must not be called from a hook.
//
// Failure: nothing is reported. Without a storage folder nothing is stored,
// and a report is sent once if the handler is started.
#ifndef QUIBEX_ADE_REPORT_HANDLER_H_
#define QUIBEX_ADE_REPORT_HANDLER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ade/download_callbacks.h"
#include "ade/message.h"
#include "ade/message_handler.h"
#include "platform/mutex.h"
#include "platform/system_time.h"

namespace ADE {

// The report list's name ("ri_" + "REPORTS") in the storage folder.
extern const char kReportListPrefix[];
extern const char kReportListName[];
// The lock file ("ri_" + "LOCK") that the processes sharing a storage folder
// take in turn around every change of the list and the stored reports. It
// holds nothing and stays in the folder.
extern const char kReportLockName[];
// The prefix of a report stored before it could be stamped.
extern const char kUnstampedPrefix[];

// The waits of the report handler.
struct ReportHandlerOptions {
  // For the report lock file, on the host's thread (AddReport) and on the
  // worker.
  std::chrono::milliseconds host_lock_wait{1000};
  std::chrono::milliseconds worker_lock_wait{200};
};

// True when `name` has the form of a report id: the compact form of a time,
// 7 to 18 decimal digits.
bool IsReportIdForm(const std::string& name);

// The non-empty lines of a report list's content, in order, without their
// line feeds. A last line without its line feed (a list written by hand, or
// cut short) still counts. Each line names a stored report only through
// StoredFilePath, which refuses what is not a plain file name.
std::vector<std::string> ReportListLines(const std::string& content);

// `time` moved forward by one millisecond, carrying into the seconds, minutes,
// hours, days, months and years of the proleptic Gregorian calendar, with the
// day of the week brought along.
platform::SystemTime NextMillisecond(const platform::SystemTime& time);

class ReportHandler : public MessageHandler {
 public:
  explicit ReportHandler(const MessageHandlerTimings& timings = MessageHandlerTimings(),
                         const ReportHandlerOptions& options = ReportHandlerOptions());
  ~ReportHandler() override;

  ReportHandler(const ReportHandler&) = delete;
  ReportHandler& operator=(const ReportHandler&) = delete;

  // Copies the texts and starts the base, whose worker then queues every
  // stored report once. False, with nothing queued, when the base does not
  // start (a null service, already started, or no client).
  bool Start(Transport::IService* service, const std::string& application_id,
             const std::string& version, const std::string& remote_host, int remote_port,
             const std::string& local_host, int local_port);

  // The storage folder; empty means no storage.
  void SetFolder(const std::string& path);

  // Takes the message over (null is ignored): stamps it, lists and stores it,
  // then posts it. A message that the base refuses (not started) is deleted;
  // its stored copy goes out at the next Start.
  void AddReport(Message* message);

  // Stops the base, which drops the queued requests; the stored reports stay.
  void Stop();

  // Replaces the clock of the stamps (the current UTC time by default).
  void SetClockForTesting(std::function<platform::SystemTime()> clock);
  // Where the lines about a lock that another process kept go; null: none.
  void SetNoticeCallback(QUIBEX::NoticeCallback notice);
  // For tests: the stored reports queued since construction, and the
  // report lock's time-outs.
  std::size_t StoredReportsQueuedForTesting() const;
  std::size_t LockTimeoutsForTesting();

 protected:
  void HandleReply(Message* message) override;
  void HandleFailure(Message* request) override;
  bool PrepareRequest(Message* request) override;
  // Applies acknowledgements kept back, stamps unstamped reports, then loads
  // the stored reports.
  void OnIdle() override;

 private:
  // The first moment from `time` on whose compact form names neither a stored
  // file nor a line of `lines`.
  platform::SystemTime FreeStamp(platform::SystemTime time, const std::vector<std::string>& lines)
      REQUIRES(lock_);
  std::string ListPath() const REQUIRES(lock_);
  std::string LockPath() const REQUIRES(lock_);
  // The list's content, empty when there is none.
  std::string ReadList() REQUIRES(lock_);
  // Appends `ids` as lines to the list whose content is `*list`, and to
  // `*list`, in one append. An append that fails is rolled back to the
  // list's old length; false then.
  bool AppendLines(std::string* list, const std::vector<std::string>& ids) REQUIRES(lock_);
  // Stamps, serializes, lists and stores `report`; returns its id.
  std::string Stamp(Message* report, std::string* list) REQUIRES(lock_);
  // A free name for a report stored unstamped.
  std::string UnstampedName() REQUIRES(lock_);
  // Stamps every readable unstamped report of the folder, in name order,
  // and hands it to `adopted`.
  void AdoptUnstamped(std::string* list, std::vector<std::unique_ptr<Message>>* adopted)
      REQUIRES(lock_);
  // Deletes the acknowledged reports and rewrites the list without them.
  void ApplyAcknowledgements(std::string* list) REQUIRES(lock_);
  // The stored reports to load: the list, with the orphans put back on it.
  void TakeSnapshot(std::string* list) REQUIRES(lock_);
  // Loads and posts the stored reports until all are posted or a stop;
  // false when the report lock timed out. Once all are posted, posts the reports held back.
  bool LoadSomeStoredReports() EXCLUDES(lock_);
  // Takes `reports` into the held ones while stored reports are loading.
  void HoldWhileLoading(std::vector<std::unique_ptr<Message>>* reports) REQUIRES(lock_);
  // Posts `reports` in order; a refused one is deleted (it stays stored).
  void PostAll(std::vector<std::unique_ptr<Message>>* reports) EXCLUDES(lock_);
  void Notice(const char* line) EXCLUDES(lock_);
  // Puts every stored report that loads as itself but is missing from the
  // list back on it (and on `*list` and `*lines`).
  void RelistOrphans(std::string* list, std::vector<std::string>* lines) REQUIRES(lock_);
  const ReportHandlerOptions options_;
  platform::Mutex lock_;
  bool loading_ GUARDED_BY(lock_) = false;
  bool snapshot_taken_ GUARDED_BY(lock_) = false;
  std::deque<std::string> to_load_ GUARDED_BY(lock_);
  std::set<std::string> queued_ GUARDED_BY(lock_);
  std::vector<std::unique_ptr<Message>> held_ GUARDED_BY(lock_);
  std::vector<std::string> acknowledged_ GUARDED_BY(lock_);
  unsigned long unstamped_number_ GUARDED_BY(lock_) = 0;
  std::size_t lock_timeouts_ GUARDED_BY(lock_) = 0;
  QUIBEX::NoticeCallback notice_ GUARDED_BY(lock_) = nullptr;
  std::atomic<std::size_t> stored_queued_count_{0};
  std::string application_id_ GUARDED_BY(lock_);
  std::string version_ GUARDED_BY(lock_);
  std::string folder_ GUARDED_BY(lock_);
  std::function<platform::SystemTime()> clock_ GUARDED_BY(lock_);
};

}  // namespace ADE

#endif  // QUIBEX_ADE_REPORT_HANDLER_H_
