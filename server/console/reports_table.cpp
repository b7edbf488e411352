/*
 * Both formatters build the same lines: kHeader first, then the seven texts that Cells makes of
 * each row, so a number reads the same in the table and in the CSV. The table cleans the two names
 * before it measures the columns, then pads each cell; the CSV passes the names through CsvField
 * and pads nothing. Without rows, both give the header line alone.
 */
#include "server/console/reports_table.h"

#include <algorithm>
#include <cstdio>

#include "server/console/console_text.h"

namespace AdServer {
namespace {

// Six significant digits: a third becomes 0.333333, 0.375 stays 0.375.
std::string Real(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::vector<std::string> Cells(const DisplaySummary& row) {
  return {row.placeId,
          row.contentName,
          std::to_string(row.count),
          std::to_string(row.totalDisplayMs),
          Real(row.averageFraction),
          Real(row.averageSizeRatio),
          std::to_string(row.leftOut)};
}

// The order must match Cells, with the two names first: both formatters tell names from numbers by
// i < 2.
const std::vector<std::string> kHeader = {
    "place",   "content", "count", "total_display_ms", "average_fraction", "average_size_ratio",
    "left_out"};

}  // namespace

std::string FormatReportsTable(const std::vector<DisplaySummary>& rows) {
  std::vector<std::vector<std::string>> lines = {kHeader};
  for (const DisplaySummary& row : rows) {
    std::vector<std::string> cells = Cells(row);
    // Names come from clients: one line each, no control sequence for the
    // terminal, whatever bytes they hold.
    cells[0] = ShownText(cells[0]);
    cells[1] = ShownText(cells[1]);
    lines.push_back(cells);
  }
  // The header is measured too, so the width is never less than a cell's size and the subtraction
  // for the pad can't wrap around.
  std::vector<std::size_t> width(kHeader.size(), 0);
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) width[i] = std::max(width[i], line[i].size());
  }
  std::string out;
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      const std::string pad(width[i] - line[i].size(), ' ');
      // Names to the left, numbers to the right.
      out += i < 2 ? line[i] + pad : pad + line[i];
      out += i + 1 < line.size() ? "  " : "\n";
    }
  }
  return out;
}

std::string FormatReportsCsv(const std::vector<DisplaySummary>& rows) {
  std::string out;
  std::vector<std::vector<std::string>> lines = {kHeader};
  for (const DisplaySummary& row : rows) lines.push_back(Cells(row));
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      // The names are client texts; the numbers are ours.
      out += i < 2 ? CsvField(line[i]) : line[i];
      out += i + 1 < line.size() ? "," : "\n";
    }
  }
  return out;
}

}  // namespace AdServer
