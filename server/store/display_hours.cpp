#include "server/store/display_hours.h"

#include <algorithm>
#include <tuple>

namespace AdServer {

#define QUIBEX_ROLL_UP_OF_DISPLAYS                                                 \
  "SELECT received_ms / 3600000 * 3600000 AS hour_ms, place_id, content_name,"     \
  " COUNT(*) AS entries, SUM(CASE WHEN valid THEN 1 ELSE 0 END) AS valid_entries," \
  " COALESCE(SUM(CASE WHEN valid THEN display_ms END), 0) AS display_ms,"          \
  " COALESCE(SUM(CASE WHEN valid THEN fraction END), 0) AS fraction_sum,"          \
  " COALESCE(SUM(CASE WHEN valid THEN size_ratio END), 0) AS size_ratio_sum,"      \
  " MIN(received_ms) AS first_received_ms, MAX(received_ms) AS last_received_ms"   \
  " FROM displays GROUP BY received_ms / 3600000 * 3600000, place_id, content_name"

const char kRollUpOfDisplaysSql[] = QUIBEX_ROLL_UP_OF_DISPLAYS;

#define QUIBEX_SAME_KEY                                         \
  "raw.hour_ms = roll.hour_ms AND raw.place_id = roll.place_id" \
  " AND raw.content_name = roll.content_name"

// Keys on either side, less those on both, less those that agree.
const char kRollUpMismatchesSql[] =
    "WITH raw AS (" QUIBEX_ROLL_UP_OF_DISPLAYS
    "), roll AS (SELECT hour_ms, place_id, content_name, SUM(entries) AS entries,"
    " SUM(valid_entries) AS valid_entries, SUM(display_ms) AS display_ms,"
    " SUM(fraction_sum) AS fraction_sum, SUM(size_ratio_sum) AS size_ratio_sum,"
    " MIN(first_received_ms) AS first_received_ms, MAX(last_received_ms) AS last_received_ms"
    " FROM display_hours GROUP BY hour_ms, place_id, content_name)"
    " SELECT (SELECT COUNT(*) FROM raw) + (SELECT COUNT(*) FROM roll)"
    " - (SELECT COUNT(*) FROM raw JOIN roll ON " QUIBEX_SAME_KEY
    ")"
    " - (SELECT COUNT(*) FROM raw JOIN roll ON " QUIBEX_SAME_KEY
    " WHERE raw.entries = roll.entries AND raw.valid_entries = roll.valid_entries"
    " AND raw.display_ms = roll.display_ms AND raw.first_received_ms = roll.first_received_ms"
    " AND raw.last_received_ms = roll.last_received_ms"
    " AND ABS(raw.fraction_sum - roll.fraction_sum) <= 1e-9 * (1 + ABS(raw.fraction_sum))"
    " AND ABS(raw.size_ratio_sum - roll.size_ratio_sum) <= 1e-9 * (1 + ABS(raw.size_ratio_sum)))";

#undef QUIBEX_ROLL_UP_OF_DISPLAYS
#undef QUIBEX_SAME_KEY

std::vector<HourRollUp> RollUpRecord(const ReportRecord& record) {
  const std::vector<ADE::DisplayReport>& reports = record.message->reports;
  std::vector<HourRollUp> rows;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const DisplayValues& v = record.values[i];
    HourRollUp r;
    r.hour_ms = RollUpHour(record.received_ms);
    r.place = &reports[i].placeId;
    r.content = &reports[i].contentName;
    r.entries = 1;
    r.first_received_ms = r.last_received_ms = record.received_ms;
    if (v.valid) {
      r.valid_entries = 1;
      r.display_ms = v.display_ms.value_or(0);
      r.fraction_sum = v.fraction.value_or(0);
      r.size_ratio_sum = v.size_ratio.value_or(0);
    }
    rows.push_back(r);
  }
  const auto key = [](const HourRollUp& r) { return std::tie(*r.place, *r.content); };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const HourRollUp& a, const HourRollUp& b) { return key(a) < key(b); });
  std::vector<HourRollUp> summed;
  for (const HourRollUp& r : rows) {
    if (summed.empty() || key(summed.back()) != key(r)) {
      summed.push_back(r);
      continue;
    }
    HourRollUp& s = summed.back();
    s.entries += r.entries;
    s.valid_entries += r.valid_entries;
    s.display_ms += r.display_ms;
    s.fraction_sum += r.fraction_sum;
    s.size_ratio_sum += r.size_ratio_sum;
  }
  return summed;
}

}  // namespace AdServer
