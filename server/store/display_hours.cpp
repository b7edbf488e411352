/*
 * Turns display entries into roll-up rows along two routes that have to give the same numbers: SQL
 * text that fills or checks the tables from stored rows, and C++ that sums a message or a batch in
 * memory. The SQL is pasted together at compile time from macros that take the period as a string
 * literal, so the fills from raw rows and the mismatch check share one definition of a row. In
 * memory, each entry first becomes a row of its own, and SumByKey then sorts and merges them.
 * RollUpBatch reuses RollUpRecord's merged rows, gives them another period and merges again across
 * messages.
 */
#include "server/store/display_hours.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace AdServer {

// The raw rows summed per `period` ms of receive time (an hour, a day, a slot),
// place and content name, the period's start named `key`.
#define QUIBEX_ROLL_UP_OF_DISPLAYS(period, key)                                    \
  "SELECT received_ms / " period " * " period " AS " key                           \
  ", place_id, content_name,"                                                      \
  " COUNT(*) AS entries, SUM(CASE WHEN valid THEN 1 ELSE 0 END) AS valid_entries," \
  " COALESCE(SUM(CASE WHEN valid THEN display_ms END), 0) AS display_ms,"          \
  " COALESCE(SUM(CASE WHEN valid THEN fraction END), 0) AS fraction_sum,"          \
  " COALESCE(SUM(CASE WHEN valid THEN size_ratio END), 0) AS size_ratio_sum,"      \
  " MIN(received_ms) AS first_received_ms, MAX(received_ms) AS last_received_ms"   \
  " FROM displays GROUP BY received_ms / " period " * " period ", place_id, content_name"

// A roll-up table's rows summed over writers (PostgreSQL's; one on SQLite).
#define QUIBEX_ROLL_UP_ROWS(table, key)                                                     \
  "SELECT " key                                                                             \
  ", place_id, content_name, SUM(entries) AS entries,"                                      \
  " SUM(valid_entries) AS valid_entries, SUM(display_ms) AS display_ms,"                    \
  " SUM(fraction_sum) AS fraction_sum, SUM(size_ratio_sum) AS size_ratio_sum,"              \
  " MIN(first_received_ms) AS first_received_ms, MAX(last_received_ms) AS last_received_ms" \
  " FROM " table " GROUP BY " key ", place_id, content_name"

// The literal must equal kRollUpHourMs, or rows filled here would get other keys than those
// RollUpHour gives.
const char kRollUpOfDisplaysSql[] = QUIBEX_ROLL_UP_OF_DISPLAYS("3600000", "hour_ms");
// Must equal kRollUpSlotMs likewise: a receive time of 7560000 gives 7560000 / 300000 = 25, so
// slot_ms 7500000.
const char kSlotRollUpOfDisplaysSql[] = QUIBEX_ROLL_UP_OF_DISPLAYS("300000", "slot_ms");

// The grouping leaves the writer out, so several writers' rows for one hour add up into one daily
// row. The sums need no names, as the insert matches columns by position.
const char kDayRollUpOfHoursSql[] =
    "SELECT hour_ms / 86400000 * 86400000 AS day_ms, place_id, content_name, SUM(entries),"
    " SUM(valid_entries), SUM(display_ms), SUM(fraction_sum), SUM(size_ratio_sum),"
    " MIN(first_received_ms), MAX(last_received_ms) FROM display_hours"
    " GROUP BY hour_ms / 86400000 * 86400000, place_id, content_name";

#define QUIBEX_SAME_KEY(key)          \
  "raw." key " = roll." key           \
  " AND raw.place_id = roll.place_id" \
  " AND raw.content_name = roll.content_name"

// One table's mismatches: keys on either side, less those on both, less
// those that agree.
#define QUIBEX_MISMATCHES(period, key, table) \
  "WITH raw AS (" QUIBEX_ROLL_UP_OF_DISPLAYS(period, key) "), roll AS ("                          \
      QUIBEX_ROLL_UP_ROWS(table, key) ")"                                                         \
  " SELECT (SELECT COUNT(*) FROM raw) + (SELECT COUNT(*) FROM roll)"                              \
  " - (SELECT COUNT(*) FROM raw JOIN roll ON " QUIBEX_SAME_KEY(key) ")"                           \
  " - (SELECT COUNT(*) FROM raw JOIN roll ON " QUIBEX_SAME_KEY(key)                               \
  " WHERE raw.entries = roll.entries AND raw.valid_entries = roll.valid_entries"                  \
  " AND raw.display_ms = roll.display_ms AND raw.first_received_ms = roll.first_received_ms"      \
  " AND raw.last_received_ms = roll.last_received_ms"                                             \
  " AND ABS(raw.fraction_sum - roll.fraction_sum) <= 1e-9 * (1 + ABS(raw.fraction_sum))"          \
  " AND ABS(raw.size_ratio_sum - roll.size_ratio_sum) <= 1e-9 * (1 + ABS(raw.size_ratio_sum)))"

// With 5 raw keys, 4 rolled-up ones, 4 on both sides and 3 that agree, a table counts 5 + 4 - 4 -
// 3 = 2: one key missing and one differing. Days are compared with the raw rows, not with the
// hours, so an error carried over from display_hours shows in both.
const char kRollUpMismatchesSql[] =
    "SELECT (" QUIBEX_MISMATCHES("3600000", "hour_ms", "display_hours") ") + (" QUIBEX_MISMATCHES(
        "86400000", "day_ms", "display_days") ") + (" QUIBEX_MISMATCHES("300000", "slot_ms",
                                                                        "display_slots") ")";

#undef QUIBEX_ROLL_UP_OF_DISPLAYS
#undef QUIBEX_ROLL_UP_ROWS
#undef QUIBEX_SAME_KEY
#undef QUIBEX_MISMATCHES

namespace {

// `rows` summed per hour (or day), place and content name, sorted by them;
// rows of one key are added in the order they come.
std::vector<HourRollUp> SumByKey(std::vector<HourRollUp> rows) {
  // Compares the texts themselves, not their addresses, since equal names from different messages
  // lie at different places. Both pointers must be set.
  const auto key = [](const HourRollUp& r) { return std::tie(r.hour_ms, *r.place, *r.content); };
  // Stable, because a sum of doubles can depend on the order of its terms.
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const HourRollUp& a, const HourRollUp& b) { return key(a) < key(b); });
  std::vector<HourRollUp> summed;
  for (const HourRollUp& r : rows) {
    // Equal keys are adjacent after the sort, so looking at the last row is enough.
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
    // Starts from the key's first row, copied whole; a default row's 0 would win every minimum.
    s.first_received_ms = std::min(s.first_received_ms, r.first_received_ms);
    s.last_received_ms = std::max(s.last_received_ms, r.last_received_ms);
  }
  return summed;
}

}  // namespace

// Two entries of one place and content name, one valid with 1500 ms and one not valid, give one
// row: entries 2, valid_entries 1, display_ms 1500. The record's result is not looked at here.
std::vector<HourRollUp> RollUpRecord(const ReportRecord& record) {
  const std::vector<ADE::DisplayReport>& reports = record.message->reports;
  std::vector<HourRollUp> rows;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    // values runs parallel to reports and must hold at least as many elements.
    const DisplayValues& v = record.values[i];
    HourRollUp r;
    r.hour_ms = RollUpHour(record.received_ms);
    r.place = &reports[i].placeId;
    r.content = &reports[i].contentName;
    r.entries = 1;
    r.first_received_ms = r.last_received_ms = record.received_ms;
    // An entry that is not valid still counts in entries and in the receive times, as in the SQL's
    // CASE WHEN valid.
    if (v.valid) {
      r.valid_entries = 1;
      r.display_ms = v.display_ms.value_or(0);
      r.fraction_sum = v.fraction.value_or(0);
      r.size_ratio_sum = v.size_ratio.value_or(0);
    }
    rows.push_back(r);
  }
  return SumByKey(std::move(rows));
}

std::string RefillRollUpsSql(bool postgres) {
  // The extra 0 fills the writer column, which must therefore be the table's last.
  const std::string columns = postgres ? " SELECT *, 0 FROM (" : " SELECT * FROM (";
  std::string sql;
  // Hours come before days: the daily rows are read from display_hours, which must already hold
  // its new rows.
  const std::pair<const char*, const char*> tables[] = {
      {"display_hours", kRollUpOfDisplaysSql},
      {"display_days", kDayRollUpOfHoursSql},
      {"display_slots", kSlotRollUpOfDisplaysSql}};
  for (const auto& [table, rows] : tables) {
    sql +=
        std::string("DELETE FROM ") + table + "; INSERT INTO " + table + columns + rows + ") rows;";
  }
  return sql;
}

std::vector<HourRollUp> RollUpBatch(const std::vector<ReportRecord*>& batch,
                                    std::int64_t period_ms) {
  std::vector<HourRollUp> rows;
  for (const ReportRecord* record : batch) {
    // Another result means the message added no new rows, so summing it would count entries twice.
    if (record->result != RecordResult::kRecorded) continue;
    for (HourRollUp r : RollUpRecord(*record)) {
      // Taken from the receive time, not from r.hour_ms: a message of 07:43 has the hour 07:00 but
      // the slot 07:40.
      r.hour_ms = RollUpPeriod(record->received_ms, period_ms);
      rows.push_back(r);
    }
  }
  return SumByKey(std::move(rows));
}

}  // namespace AdServer
