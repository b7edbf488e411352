// AdServer display hours: the report database's roll-up of its display
// entries per UTC hour of receive time, place and content name (the
// display_hours table of schema version 4, on both backends). A row holds
// every entry's count, the valid ones' count, display-time sum and
// fraction and size-ratio sums, and the first and last receive time of
// every entry; summed over hours they give what the raw rows give.
//
// The writers add a message's entries to it in the transaction that stores
// the message, and only when the message is new, so a roll-up never
// disagrees with its rows and a duplicate adds nothing. On PostgreSQL each
// writing connection adds to rows of its own (the `writer` key column, its
// backend's process id), so that instances committing at once never wait
// for each other on a roll-up row; readers sum over writers.
//
// display_days holds the same sums per UTC day (its first column day_ms),
// so that a long range reads a row per day instead of 24. The step that
// makes it fills it from display_hours; the writers add each batch's new
// entries to it once per batch, in the same transaction (RollUpBatchByDay),
// on PostgreSQL into rows of their own as above.
//
// display_slots holds them per five-minute slot (its first column slot_ms),
// so that the edges of a range read whole slots instead of up to an hour of
// raw rows at either end. Filled from the raw rows by the step that makes
// it and kept as long as the rows, written like the daily ones
// (RollUpBatch).
//
// Thread safety: pure functions and constants.
#ifndef QUIBEX_SERVER_STORE_DISPLAY_HOURS_H_
#define QUIBEX_SERVER_STORE_DISPLAY_HOURS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "server/store/report_database.h"

namespace AdServer {

constexpr std::int64_t kRollUpHourMs = std::int64_t{3600} * 1000;
constexpr std::int64_t kRollUpDayMs = 24 * kRollUpHourMs;
constexpr std::int64_t kRollUpSlotMs = std::int64_t{300} * 1000;

// What one message (or, for a day or a slot, one batch) adds to one roll-up row. The
// texts point into the message, which must outlive it.
struct HourRollUp {
  std::int64_t hour_ms = 0;  // the start of the UTC hour (or of the row's day or slot)
  const std::string* place = nullptr;
  const std::string* content = nullptr;
  std::int64_t entries = 0;
  std::int64_t valid_entries = 0;
  std::int64_t display_ms = 0;
  double fraction_sum = 0;
  double size_ratio_sum = 0;
  std::int64_t first_received_ms = 0;
  std::int64_t last_received_ms = 0;
};

// The start of the hour that holds `received_ms` as the SQL below computes
// it (integer division: receive times are not negative).
inline std::int64_t RollUpHour(std::int64_t received_ms) {
  return received_ms / kRollUpHourMs * kRollUpHourMs;
}

// The start of the period of `period_ms` (a day, a five-minute slot) that
// holds `received_ms`, as the SQL computes it.
inline std::int64_t RollUpPeriod(std::int64_t received_ms, std::int64_t period_ms) {
  return received_ms / period_ms * period_ms;
}

// `record`'s entries summed per place and content name, sorted by them.
std::vector<HourRollUp> RollUpRecord(const ReportRecord& record);

// The entries of the records of `batch` that are new (kRecorded) summed per
// period of `period_ms` (kRollUpDayMs or kRollUpSlotMs), place and content
// name, sorted by them (so that writers take the rows' locks in one
// order); hour_ms holds each row's period.
std::vector<HourRollUp> RollUpBatch(const std::vector<ReportRecord*>& batch,
                                    std::int64_t period_ms);

// The roll-up rows of the displays table, in display_hours' column order
// (without PostgreSQL's writer): the migration fills the table with it and
// the check below compares with it.
extern const char kRollUpOfDisplaysSql[];

// The daily roll-up rows made from display_hours (summed over writers), in
// display_days' column order (without the writer): the step that adds the
// table fills it with them.
extern const char kDayRollUpOfHoursSql[];

// The five-minute roll-up rows of the displays table, in display_slots'
// column order (without the writer): the step that adds the table fills it
// with them.
extern const char kSlotRollUpOfDisplaysSql[];

// Empties the three roll-up tables and fills them again from the raw rows
// as the schema steps fill them (on PostgreSQL as writer 0), for the tools
// and tests that move entries in time.
std::string RefillRollUpsSql(bool postgres);

// One number: how many roll-up keys, hourly, daily and five-minute, disagree with the
// raw rows (present on one side only, or with another count, sum or time;
// the real sums within 1e-9 relative). 0 when they agree.
extern const char kRollUpMismatchesSql[];

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_DISPLAY_HOURS_H_
