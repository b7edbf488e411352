// A report message as the zone handler hands them to the report handler, for
// the report handler's tests and their helper process.
#ifndef QUIBEX_ADE_TESTING_NEW_REPORT_H_
#define QUIBEX_ADE_TESTING_NEW_REPORT_H_

#include <string>

#include "ade/message.h"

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

}  // namespace test
}  // namespace ADE

#endif  // QUIBEX_ADE_TESTING_NEW_REPORT_H_
