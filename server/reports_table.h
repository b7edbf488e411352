// The output of "quibex-server reports": recorded displays per place and
// content name, as an aligned table or as CSV.
//
// Thread safety: stateless.
#ifndef QUIBEX_SERVER_REPORTS_TABLE_H_
#define QUIBEX_SERVER_REPORTS_TABLE_H_

#include <string>
#include <vector>

#include "server/report_store.h"

namespace AdServer {

// Columns: place, content, count, total display ms, average fraction,
// average size ratio of the valid entries, and the entries left out as not
// valid. The table shows the names through ShownText; the CSV has a header
// line and writes the names with CsvField.
std::string FormatReportsTable(const std::vector<DisplaySummary>& rows);
std::string FormatReportsCsv(const std::vector<DisplaySummary>& rows);

// `text` (a client's bytes) as one CSV field that a spreadsheet shows as
// text: a leading ' when it begins with = + - @, a tab or a carriage return
// (which a spreadsheet would take for a formula), its bytes through
// ShownText, then quoted, with quotes doubled, when it holds a comma or a
// quote.
std::string CsvField(const std::string& text);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_REPORTS_TABLE_H_
