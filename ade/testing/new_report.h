// A report message as the zone handler hands them to the report handler, for
// the report handler's tests and their helper process; and stored reports as
// an earlier run left them, for the tests of what happens to them later.
#ifndef QUIBEX_ADE_TESTING_NEW_REPORT_H_
#define QUIBEX_ADE_TESTING_NEW_REPORT_H_

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ade/message.h"
#include "ade/message_file.h"
#include "ade/time_text.h"
#include "platform/files.h"

namespace ADE {
namespace test {

// A new report of one display line whose blob 2 carries `client_data`; the
// caller owns it (AddReport takes it over).
inline Message* NewReport(const std::string& client_data) {
  auto* report = new Message(kReportKind, "", "DUNVIKCOMMON", kProtocolVersion);
  DisplayReport line;
  line.contentName = "banner.swf";
  line.placeId = "1";
  line.displayTime = "900";
  report->AppendDisplayReport(line);
  report->SetBlob2(client_data.data(), static_cast<int>(client_data.size()));
  return report;
}

// `count` reports stored in `folder` as an earlier run would have left them
// (encrypted with the pass phrase set now), blob 2 "stored-N", stamped one
// millisecond apart from 2026-01-02 03:00:00 and listed in that order in the
// report list, which is replaced. Their ids in that order; empty when a file
// could not be written.
inline std::vector<std::string> StoreEarlierReports(const std::string& folder, int count) {
  std::vector<std::string> ids;
  std::string list;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<Message> report(NewReport("stored-" + std::to_string(i)));
    platform::SystemTime stamp{};
    stamp.wYear = 2026;
    stamp.wMonth = 1;
    stamp.wDay = 2;
    stamp.wHour = 3;
    stamp.wMinute = static_cast<std::uint16_t>(i / 60000);
    stamp.wSecond = static_cast<std::uint16_t>(i / 1000 % 60);
    stamp.wMilliseconds = static_cast<std::uint16_t>(i % 1000);
    report->sentTime = FormatTimeDotted(stamp);
    report->reportId = FormatTimeCompact(stamp);
    report->Serialize();
    if (!SaveMessage(report.get(), folder, report->reportId, "")) return {};
    ids.push_back(report->reportId);
    list += report->reportId + "\n";
  }
  std::FILE* out = platform::OpenFile(folder + platform::kPathSeparator + "ri_REPORTS", "wb");
  if (out == nullptr) return {};
  const bool written = std::fwrite(list.data(), 1, list.size(), out) == list.size();
  if (std::fclose(out) != 0 || !written) return {};
  return ids;
}

}  // namespace test
}  // namespace ADE

#endif  // QUIBEX_ADE_TESTING_NEW_REPORT_H_
