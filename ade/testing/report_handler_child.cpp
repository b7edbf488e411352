// A helper program of the report handler tests: another process that takes
// reports over into the same storage folder as the test.
//
// Usage:
//   report_handler_test_child STORAGE PROGRESS
//     takes reports over as fast as it can and ends the process abruptly,
//     without unwinding or flushing anything, while a report is being stored.
//     Report n carries the client data "report-n".
//   report_handler_test_child STORAGE PROGRESS COUNT STAMP
//     takes COUNT reports over, all stamped from the moment STAMP (year,
//     month, day, hour, minute, second and millisecond joined by "."), and
//     ends normally. Report n carries the client data "other-n".
//   report_handler_test_child STORAGE PROGRESS hold SECONDS
//     holds the storage folder's report lock for SECONDS, as another game
//     instance that stalls on the folder would, then ends. PROGRESS/held is
//     written once the lock is held.
//
// The pass phrase is read from the file PROGRESS/passphrase. After AddReport
// has returned for report n, n and a line feed are appended to PROGRESS/done,
// so that the test knows which reports were stored whole.
//
// The handler is never started: every report is stored and listed, and the
// refused post leaves it for the next start, as when the server is out of
// reach.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ade/file_utilities.h"
#include "ade/message.h"
#include "ade/report_handler.h"
#include "ade/testing/new_report.h"
#include "ade/text_utilities.h"
#include "cipher/passphrase_cipher.h"
#include "platform/file_lock.h"

namespace {

// Stores reports until a moment inside the store of a later one, then ends
// the process on the spot.
int StoreUntilCutShort(ADE::ReportHandler& handler, const std::string& progress) {
  static std::atomic<int> done{0};
  std::thread writer([&handler, progress] {
    for (int n = 0;; ++n) {
      handler.AddReport(ADE::test::NewReport("report-" + ADE::IntToText(n)));
      ADE::AppendStoredText(ADE::IntToText(n), progress, "done", "", "\n");
      done.store(n + 1);
    }
  });
  // Let a few reports be stored whole, then end at a moment that falls inside
  // the store of a later one.
  while (done.load() < 5) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::mt19937 random(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
  std::_Exit(0);
}

int StoreFromOneMoment(ADE::ReportHandler& handler, const std::string& progress, int count,
                       const std::string& stamp) {
  const std::vector<std::string> fields = ADE::SplitText(stamp, '.');
  if (fields.size() != 7) {
    std::fprintf(stderr, "report_handler_test_child: bad STAMP %s\n", stamp.c_str());
    return 2;
  }
  platform::SystemTime moment{};
  moment.wYear = static_cast<std::uint16_t>(ADE::TextToInt(fields[0]));
  moment.wMonth = static_cast<std::uint16_t>(ADE::TextToInt(fields[1]));
  moment.wDay = static_cast<std::uint16_t>(ADE::TextToInt(fields[2]));
  moment.wHour = static_cast<std::uint16_t>(ADE::TextToInt(fields[3]));
  moment.wMinute = static_cast<std::uint16_t>(ADE::TextToInt(fields[4]));
  moment.wSecond = static_cast<std::uint16_t>(ADE::TextToInt(fields[5]));
  moment.wMilliseconds = static_cast<std::uint16_t>(ADE::TextToInt(fields[6]));
  handler.SetClockForTesting([moment] { return moment; });
  for (int n = 0; n < count; ++n) {
    handler.AddReport(ADE::test::NewReport("other-" + ADE::IntToText(n)));
    ADE::AppendStoredText(ADE::IntToText(n), progress, "done", "", "\n");
  }
  return 0;
}

int HoldTheReportLock(const std::string& storage, const std::string& progress, int seconds) {
  const platform::FileLock lock(
      ADE::StoredFilePath(storage, ADE::kReportLockName, ADE::kReportListPrefix),
      std::chrono::seconds(10));
  if (!lock.held()) {
    std::fprintf(stderr, "report_handler_test_child: the report lock is not free\n");
    return 2;
  }
  ADE::AppendStoredText("held", progress, "held", "", "\n");
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(
        stderr, "usage: report_handler_test_child STORAGE PROGRESS [COUNT STAMP | hold SECONDS]\n");
    return 2;
  }
  const std::string storage = argv[1];
  const std::string progress = argv[2];
  int length = 0;
  platform::MallocBuffer phrase =
      ADE::ReadWholeFile(ADE::StoredFilePath(progress, "passphrase", ""), length);
  if (phrase == nullptr) {
    std::fprintf(stderr, "report_handler_test_child: no pass phrase file\n");
    return 2;
  }
  Transport::SetPassPhrase(std::string(reinterpret_cast<const char*>(phrase.get()), length));

  static ADE::ReportHandler handler;
  handler.SetFolder(storage);
  if (argc == 3) return StoreUntilCutShort(handler, progress);
  if (std::string(argv[3]) == "hold") {
    return HoldTheReportLock(storage, progress, ADE::TextToInt(argv[4]));
  }
  return StoreFromOneMoment(handler, progress, ADE::TextToInt(argv[3]), argv[4]);
}
