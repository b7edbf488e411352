// The output of "quibex-server reports": recorded displays per place and
// content name, as an aligned table or as CSV.
//
// Thread safety: stateless.
#ifndef QUIBEX_SERVER_CONSOLE_REPORTS_TABLE_H_
#define QUIBEX_SERVER_CONSOLE_REPORTS_TABLE_H_

#include <string>
#include <vector>

#include "server/store/display_queries.h"

namespace AdServer {

// Columns: place, content, count, total display ms, average fraction,
// average size ratio of the valid entries, and the entries left out as not
// valid. The table shows the names through ShownText; the CSV has a header
// line and writes the names with CsvField (console_text.h).
std::string FormatReportsTable(const std::vector<DisplaySummary>& rows);
std::string FormatReportsCsv(const std::vector<DisplaySummary>& rows);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_REPORTS_TABLE_H_
