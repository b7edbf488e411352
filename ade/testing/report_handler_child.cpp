// A helper program of the report handler tests: it takes reports over as fast
// as it can into a storage folder and ends the process abruptly, without
// unwinding or flushing anything, while a report is being stored.
//
// Usage: report_handler_test_child STORAGE PROGRESS
// The pass phrase is read from the file PROGRESS/passphrase. Report n carries
// the client data "report-n". After AddReport has returned for it, n and a
// line feed are appended to PROGRESS/done, so that the test knows which
// reports were stored whole before the end.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "ade/file_utilities.h"
#include "ade/message.h"
#include "ade/report_handler.h"
#include "ade/text_utilities.h"
#include "cipher/passphrase_cipher.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: report_handler_test_child STORAGE PROGRESS\n");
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

  // Never started: every report is stored and listed, and the refused post
  // leaves it for the next start, as when the server is out of reach.
  static ADE::ReportHandler handler;
  handler.SetFolder(storage);
  static std::atomic<int> done{0};
  std::thread writer([storage, progress] {
    for (int n = 0;; ++n) {
      auto* report = new ADE::Message(ADE::kReportKind, "", "DUNVIKCOMMON", "1.3");
      const std::string data = "report-" + ADE::IntToText(n);
      report->SetBlob2(data.data(), static_cast<int>(data.size()));
      handler.AddReport(report);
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
