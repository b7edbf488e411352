#include "server/store/postgres_report_database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "server/store/display_hours.h"
#include "server/store/postgres_connection.h"
#include "server/store/schema_migration.h"

namespace AdServer {
namespace {

// The tables of schema version 1, as the SQLite database's first release
// has them.
const char kVersion1[] =
    "CREATE TABLE report_messages("
    " digest bytea PRIMARY KEY,"  // SHA-256 of the message's bytes: the unique index
    " report_id bytea NOT NULL, sent_time bytea NOT NULL, application_id bytea NOT NULL,"
    " peer text NOT NULL, received_at text NOT NULL, client_data bytea NOT NULL);"
    "CREATE TABLE displays("
    " digest bytea NOT NULL REFERENCES report_messages(digest), position integer NOT NULL,"
    " place_id bytea NOT NULL, content_name bytea NOT NULL,"
    " average_fraction bytea NOT NULL, average_size_ratio bytea NOT NULL,"
    " display_time bytea NOT NULL, report_time bytea NOT NULL, application_id bytea NOT NULL,"
    " display_ms bigint NOT NULL, fraction double precision NOT NULL,"
    " size_ratio double precision NOT NULL,"
    " PRIMARY KEY(digest, position));";

// Version 2: the numbers NULL where a text is no number, and whether the
// entry counts in the summaries. Rows of version 1 are read again from their
// texts by the code that reads new entries (ReadAgain below).
const char kVersion2[] =
    "ALTER TABLE displays ALTER display_ms DROP NOT NULL, ALTER fraction DROP NOT NULL,"
    " ALTER size_ratio DROP NOT NULL, ADD valid boolean NOT NULL DEFAULT false;"
    "ALTER TABLE displays ALTER valid DROP DEFAULT;";

// Version 3: each entry's receive time as a number (milliseconds since 1970
// UTC), indexed alone and by place, for the console's ranges; rows of
// earlier versions take it from their message's received_at.
const char kVersion3[] =
    "ALTER TABLE displays ADD received_ms bigint NOT NULL DEFAULT 0;"
    "UPDATE displays d SET received_ms = COALESCE((SELECT"
    " (EXTRACT(EPOCH FROM m.received_at::timestamptz) * 1000)::bigint FROM report_messages m"
    " WHERE m.digest = d.digest"
    " AND m.received_at ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z$'),"
    " 0);"
    "ALTER TABLE displays ALTER received_ms DROP DEFAULT;"
    "CREATE INDEX displays_by_received ON displays(received_ms);"
    "CREATE INDEX displays_by_place_received ON displays(place_id, received_ms);";

// Version 4: hourly roll-ups of the entries (display_hours.h), with the
// writer's backend process id in the key so that instances committing at
// once add to rows of their own; the existing entries fill rows of writer
// 0. The fill reads every entry once: it runs without the session's
// statement and lock time-outs, whatever the role's defaults are.
const char kVersion4Table[] =
    "SET LOCAL statement_timeout = 0; SET LOCAL lock_timeout = 0;"
    "CREATE TABLE display_hours("
    " hour_ms bigint NOT NULL, place_id bytea NOT NULL, content_name bytea NOT NULL,"
    " entries bigint NOT NULL, valid_entries bigint NOT NULL, display_ms bigint NOT NULL,"
    " fraction_sum double precision NOT NULL, size_ratio_sum double precision NOT NULL,"
    " first_received_ms bigint NOT NULL, last_received_ms bigint NOT NULL,"
    " writer integer NOT NULL,"
    " PRIMARY KEY(hour_ms, place_id, content_name, writer));"
    "INSERT INTO display_hours SELECT *, 0 FROM (";

// Version 5: the console reads the raw rows only for the partial hours at
// either end of a range, through its indexes by receive time and by place
// and receive time, which now carry every column those reads add up (after
// the table's key, so that entries come out in key order); the roll-ups
// get an index for the ranges of one place. Built without the session's
// time-outs, as the fill of version 4.
const char kVersion5[] =
    "SET LOCAL statement_timeout = 0; SET LOCAL lock_timeout = 0;"
    "DROP INDEX displays_by_received;"
    "DROP INDEX displays_by_place_received;"
    "CREATE INDEX displays_by_received ON displays(received_ms, digest, position)"
    " INCLUDE (place_id, content_name, valid, display_ms, fraction, size_ratio);"
    "CREATE INDEX displays_by_place_received ON displays(place_id, received_ms, digest, position)"
    " INCLUDE (content_name, valid, display_ms, fraction, size_ratio);"
    "CREATE INDEX display_hours_by_place ON display_hours(place_id, hour_ms);";

// Version 6: the campaigns the servers serve (campaign_store.h): banner
// files, zone items naming them, the append-only log of changes and the
// counter that every change raises (one row), texts as byte strings as the
// zone file gives them. Made only where missing, so that the step holds
// whatever other steps come beside it.
const char kVersion6[] =
    "CREATE TABLE IF NOT EXISTS banner_files("
    " content_name bytea PRIMARY KEY, bytes bytea NOT NULL, digest text NOT NULL,"
    " size bigint NOT NULL, added_ms bigint NOT NULL);"
    "CREATE TABLE IF NOT EXISTS zone_items("
    " zone bytea NOT NULL, position integer NOT NULL, place_id bytea NOT NULL,"
    " content_name bytea NOT NULL REFERENCES banner_files(content_name),"
    " min_fraction bytea NOT NULL, min_size_ratio bytea NOT NULL,"
    " text3 bytea NOT NULL, text4 bytea NOT NULL, text7 bytea NOT NULL,"
    " start_ms bigint NOT NULL, end_ms bigint NOT NULL,"
    " PRIMARY KEY(zone, position));"
    "CREATE INDEX IF NOT EXISTS zone_items_by_content ON zone_items(content_name);"
    "CREATE TABLE IF NOT EXISTS campaign_changes("
    " id bigint PRIMARY KEY, at_ms bigint NOT NULL, who bytea NOT NULL, what bytea NOT NULL,"
    " before_text bytea NOT NULL, after_text bytea NOT NULL);"
    "CREATE OR REPLACE FUNCTION quibex_change_log_kept() RETURNS trigger LANGUAGE plpgsql"
    " AS $$BEGIN RAISE EXCEPTION 'the change log is append-only'; END$$;"
    "DROP TRIGGER IF EXISTS campaign_changes_kept ON campaign_changes;"
    "CREATE TRIGGER campaign_changes_kept BEFORE UPDATE OR DELETE OR TRUNCATE"
    " ON campaign_changes FOR EACH STATEMENT EXECUTE FUNCTION quibex_change_log_kept();"
    "CREATE TABLE IF NOT EXISTS campaign_version("
    " one boolean PRIMARY KEY DEFAULT true CHECK (one), version bigint NOT NULL);"
    "INSERT INTO campaign_version VALUES(true, 0) ON CONFLICT DO NOTHING;";
// Long ranges read a roll-up row per day (display_hours.h) instead of 24,
// and the hourly ones only at the day edges. Per writer as the hourly
// ones; the hourly roll-ups fill rows of writer 0, without the session's
// time-outs.
const char kDailyRollUpsTable[] =
    "SET LOCAL statement_timeout = 0; SET LOCAL lock_timeout = 0;"
    "CREATE TABLE display_days("
    " day_ms bigint NOT NULL, place_id bytea NOT NULL, content_name bytea NOT NULL,"
    " entries bigint NOT NULL, valid_entries bigint NOT NULL, display_ms bigint NOT NULL,"
    " fraction_sum double precision NOT NULL, size_ratio_sum double precision NOT NULL,"
    " first_received_ms bigint NOT NULL, last_received_ms bigint NOT NULL,"
    " writer integer NOT NULL,"
    " PRIMARY KEY(day_ms, place_id, content_name, writer));"
    "CREATE INDEX display_days_by_place ON display_days(place_id, day_ms);"
    "INSERT INTO display_days SELECT *, 0 FROM (";

// The edges of a range read whole five-minute slots (display_hours.h)
// instead of up to an hour of raw rows at either end. Per writer as the
// hourly ones; the raw rows fill rows of writer 0, without the session's
// time-outs.
const char kSlotRollUpsTable[] =
    "SET LOCAL statement_timeout = 0; SET LOCAL lock_timeout = 0;"
    "CREATE TABLE display_slots("
    " slot_ms bigint NOT NULL, place_id bytea NOT NULL, content_name bytea NOT NULL,"
    " entries bigint NOT NULL, valid_entries bigint NOT NULL, display_ms bigint NOT NULL,"
    " fraction_sum double precision NOT NULL, size_ratio_sum double precision NOT NULL,"
    " first_received_ms bigint NOT NULL, last_received_ms bigint NOT NULL,"
    " writer integer NOT NULL,"
    " PRIMARY KEY(slot_ms, place_id, content_name, writer));"
    "CREATE INDEX display_slots_by_place ON display_slots(place_id, slot_ms);"
    "INSERT INTO display_slots SELECT *, 0 FROM (";

// Any number, the same in every process: the lock that lets one process at
// a time create or migrate the tables.
// The wait for it and the steps are unbounded, whatever the URI or the role
// set: another process's migration may take long, and is no fault.
const char kMigrationLock[] =
    "SET statement_timeout = 0; SET lock_timeout = 0;"
    " SET idle_in_transaction_session_timeout = 0; SELECT pg_advisory_lock(5172093340117)";
const char kMigrationUnlock[] = "SELECT pg_advisory_unlock(5172093340117)";

// The same batch one row at a time (row_by_row_for_measuring).
const char kInsertMessage[] = "quibex_insert_message";
const char kInsertMessageSql[] =
    "INSERT INTO report_messages VALUES($1, $2, $3, $4, $5, $6, $7)"
    " ON CONFLICT (digest) DO NOTHING";
const char kInsertDisplay[] = "quibex_insert_display";
const char kInsertDisplaySql[] =
    "INSERT INTO displays VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)";
// What a roll-up row of this connection's adds, in `table` keyed by
// `period` (its first column): every count and sum, the receive times'
// bounds.
// clang-format off
#define QUIBEX_ADD_TO_OWN(table, period)                                                 \
  " ON CONFLICT (" period ", place_id, content_name, writer) DO UPDATE SET"              \
  " entries = " table ".entries + EXCLUDED.entries,"                                     \
  " valid_entries = " table ".valid_entries + EXCLUDED.valid_entries,"                   \
  " display_ms = " table ".display_ms + EXCLUDED.display_ms,"                            \
  " fraction_sum = " table ".fraction_sum + EXCLUDED.fraction_sum,"                      \
  " size_ratio_sum = " table ".size_ratio_sum + EXCLUDED.size_ratio_sum,"                \
  " first_received_ms = LEAST(" table ".first_received_ms, EXCLUDED.first_received_ms)," \
  " last_received_ms = GREATEST(" table ".last_received_ms, EXCLUDED.last_received_ms)"
// clang-format on
const char kAddToHour[] = "quibex_add_to_hour";
const char kAddToHourSql[] =
    "INSERT INTO display_hours"
    " VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, pg_backend_pid())" QUIBEX_ADD_TO_OWN(
        "display_hours", "hour_ms");
// A batch's daily or five-minute roll-ups (RollUpBatch) in one statement:
// each column of the rows is an array, into this connection's own rows.
#define QUIBEX_ADD_BATCH_TO(table, period)                                                    \
  "INSERT INTO " table                                                                        \
  " SELECT *, pg_backend_pid() FROM unnest($1::int8[], $2::bytea[],"                          \
  " $3::bytea[], $4::int8[], $5::int8[], $6::int8[], $7::float8[], $8::float8[], $9::int8[]," \
  " $10::int8[])" QUIBEX_ADD_TO_OWN(table, period)
const char kAddToDays[] = "quibex_add_to_days";
const char kAddToDaysSql[] = QUIBEX_ADD_BATCH_TO("display_days", "day_ms");
const char kAddToSlots[] = "quibex_add_to_slots";
const char kAddToSlotsSql[] = QUIBEX_ADD_BATCH_TO("display_slots", "slot_ms");
#undef QUIBEX_ADD_BATCH_TO
// What the entries of one period (`period_ms` long), place and content name
// add up to, in the roll-up tables' column order: as kRollUpOfDisplaysSql
// sums them, into this connection's rows.
// clang-format off
#define QUIBEX_SUMS_OF_ENTRIES(period_ms)                                                      \
  " SELECT received_ms / " period_ms " * " period_ms ", place_id, content_name, COUNT(*),"    \
  " SUM(CASE WHEN valid THEN 1 ELSE 0 END),"                                                  \
  " COALESCE(SUM(CASE WHEN valid THEN display_ms END), 0),"                                   \
  " COALESCE(SUM(CASE WHEN valid THEN fraction END), 0),"                                     \
  " COALESCE(SUM(CASE WHEN valid THEN size_ratio END), 0),"                                   \
  " MIN(received_ms), MAX(received_ms), pg_backend_pid()"                                     \
  " FROM entries GROUP BY 1, 2, 3 ORDER BY 1, 2, 3"
// clang-format on
// A whole batch in one statement, and so in one round trip and one
// transaction of its own: its messages, then the entries of those that were
// new (RETURNING tells which), then those entries summed into this
// connection's hourly, daily and five-minute roll-ups. Each column comes as an array
// parameter, one element per message or entry; the messages' digests are
// distinct and sorted (CommitBatch), so that two writers take their row
// locks in the same order.
const char kCommitBatch[] = "quibex_commit_batch";
const char kCommitBatchSql[] =
    "WITH fresh AS (INSERT INTO report_messages(digest, report_id, sent_time, application_id,"
    " peer, received_at, client_data)"
    " SELECT * FROM unnest($1::bytea[], $2::bytea[], $3::bytea[], $4::bytea[], $5::text[],"
    " $6::text[], $7::bytea[])"
    " ON CONFLICT (digest) DO NOTHING RETURNING digest),"
    " entries AS (INSERT INTO displays(digest, position, place_id, content_name,"
    " average_fraction, average_size_ratio, display_time, report_time, application_id,"
    " display_ms, fraction, size_ratio, valid, received_ms)"
    " SELECT * FROM unnest($8::bytea[], $9::integer[], $10::bytea[], $11::bytea[],"
    " $12::bytea[], $13::bytea[], $14::bytea[], $15::bytea[], $16::bytea[], $17::bigint[],"
    " $18::double precision[], $19::double precision[], $20::boolean[], $21::bigint[])"
    " AS e(digest, position, place_id, content_name, average_fraction, average_size_ratio,"
    " display_time, report_time, application_id, display_ms, fraction, size_ratio, valid,"
    " received_ms)"
    " WHERE e.digest IN (SELECT digest FROM fresh)"
    " RETURNING received_ms, place_id, content_name, valid, display_ms, fraction, size_ratio),"
    " hours AS (INSERT INTO display_hours" QUIBEX_SUMS_OF_ENTRIES("3600000") QUIBEX_ADD_TO_OWN(
        "display_hours", "hour_ms") "),"
    " days AS (INSERT INTO display_days" QUIBEX_SUMS_OF_ENTRIES("86400000") QUIBEX_ADD_TO_OWN(
        "display_days", "day_ms") "),"
    " slots AS (INSERT INTO display_slots" QUIBEX_SUMS_OF_ENTRIES("300000") QUIBEX_ADD_TO_OWN(
        "display_slots", "slot_ms") ")"
    " SELECT digest FROM fresh";
#undef QUIBEX_SUMS_OF_ENTRIES
#undef QUIBEX_ADD_TO_OWN
// Type numbers of the parameters (pg_type's oids).
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt4 = 23;
constexpr Oid kText = 25;
constexpr Oid kFloat8 = 701;
const Oid kMessageTypes[] = {kBytea, kBytea, kBytea, kBytea, kText, kText, kBytea};
const Oid kDisplayTypes[] = {kBytea, kInt4,  kBytea, kBytea,  kBytea,  kBytea, kBytea,
                             kBytea, kBytea, kInt8,  kFloat8, kFloat8, kBool,  kInt8};
const Oid kHourTypes[] = {kInt8, kBytea,  kBytea,  kInt8, kInt8,
                          kInt8, kFloat8, kFloat8, kInt8, kInt8};
// Their arrays'.
constexpr Oid kBoolArray = 1000;
constexpr Oid kByteaArray = 1001;
constexpr Oid kInt4Array = 1007;
constexpr Oid kTextArray = 1009;
constexpr Oid kInt8Array = 1016;
constexpr Oid kFloat8Array = 1022;
const Oid kBatchTypes[] = {
    kByteaArray, kByteaArray, kByteaArray, kByteaArray,  kTextArray,   kTextArray,  kByteaArray,
    kByteaArray, kInt4Array,  kByteaArray, kByteaArray,  kByteaArray,  kByteaArray, kByteaArray,
    kByteaArray, kByteaArray, kInt8Array,  kFloat8Array, kFloat8Array, kBoolArray,  kInt8Array};
// The arrays of kAddToDays and kAddToSlots: int8[], bytea[] and float8[] in kHourTypes' order.
const Oid kDayTypes[] = {kInt8Array, kByteaArray,  kByteaArray,  kInt8Array, kInt8Array,
                         kInt8Array, kFloat8Array, kFloat8Array, kInt8Array, kInt8Array};

using Result = PgResult;

// `items`, each an element of type `element` in binary form, as a
// one-dimensional array in PostgreSQL's binary form: dimensions, no NULLs,
// the element type, the length and lower bound 1, then each element with
// its length.
std::string PgArray(Oid element, const std::vector<std::string>& items) {
  std::string array = PgBigEndian(1, 4) + PgBigEndian(0, 4) + PgBigEndian(element, 4) +
                      PgBigEndian(items.size(), 4) + PgBigEndian(1, 4);
  for (const std::string& item : items) array += PgBigEndian(item.size(), 4) + item;
  return array;
}

// The parameters of one statement, all in binary form: byte strings and
// texts as they are, numbers in network byte order; NULL where a number is
// missing.
class Parameters {
 public:
  void Bytes(const void* data, std::size_t length) {
    values_.emplace_back(std::string(static_cast<const char*>(data), length));
  }
  void Bytes(const std::string& bytes) { values_.emplace_back(bytes); }
  void Int32(std::int32_t value) {
    values_.emplace_back(PgBigEndian(static_cast<std::uint32_t>(value), 4));
  }
  void Int64(std::optional<std::int64_t> value) {
    if (value.has_value()) {
      values_.emplace_back(PgBigEndian(static_cast<std::uint64_t>(*value), 8));
    } else {
      values_.emplace_back(std::nullopt);
    }
  }
  void Real(std::optional<double> value) {
    if (!value.has_value()) {
      values_.emplace_back(std::nullopt);
      return;
    }
    std::uint64_t bits = 0;
    std::memcpy(&bits, &*value, sizeof bits);
    values_.emplace_back(PgBigEndian(bits, 8));
  }
  void Bool(bool value) { values_.emplace_back(std::string(1, value ? '\1' : '\0')); }
  // Runs the prepared statement `name` with them.
  Result Run(PGconn* conn, const char* name) const {
    std::vector<const char*> pointers;
    std::vector<int> lengths;
    const std::vector<int> formats(values_.size(), 1);
    for (const std::optional<std::string>& v : values_) {
      pointers.push_back(v.has_value() ? v->data() : nullptr);
      lengths.push_back(v.has_value() ? static_cast<int>(v->size()) : 0);
    }
    return Result(PQexecPrepared(conn, name, static_cast<int>(values_.size()), pointers.data(),
                                 lengths.data(), formats.data(), 1));
  }

 private:
  std::vector<std::optional<std::string>> values_;
};

// One array parameter in binary form, as array_recv reads it: the number of
// dimensions (1, or 0 when empty), whether an element is NULL, the element
// type, the length and lower bound, then each element as its length (-1
// for NULL) and bytes. The elements' own forms are those of Parameters.
class ArrayParameter {
 public:
  explicit ArrayParameter(Oid element) : element_(element) {}

  void Bytes(const void* data, std::size_t length) {
    Length(static_cast<std::uint32_t>(length));
    body_.append(static_cast<const char*>(data), length);
  }
  void Bytes(const std::string& bytes) { Bytes(bytes.data(), bytes.size()); }
  void Int32(std::int32_t value) {
    Length(4);
    body_ += PgBigEndian(static_cast<std::uint32_t>(value), 4);
  }
  void Int64(std::optional<std::int64_t> value) {
    if (!value.has_value()) return Null();
    Length(8);
    body_ += PgBigEndian(static_cast<std::uint64_t>(*value), 8);
  }
  void Real(std::optional<double> value) {
    if (!value.has_value()) return Null();
    std::uint64_t bits = 0;
    std::memcpy(&bits, &*value, sizeof bits);
    Length(8);
    body_ += PgBigEndian(bits, 8);
  }
  void Bool(bool value) {
    Length(1);
    body_ += value ? '\1' : '\0';
  }

  std::string Whole() const {
    const bool empty = count_ == 0;
    std::string whole = PgBigEndian(empty ? 0 : 1, 4) + PgBigEndian(has_null_ ? 1 : 0, 4) +
                        PgBigEndian(element_, 4);
    if (!empty) whole += PgBigEndian(count_, 4) + PgBigEndian(1, 4);
    return whole + body_;
  }

 private:
  void Length(std::uint32_t length) {
    body_ += PgBigEndian(length, 4);
    ++count_;
  }
  void Null() {
    body_ += PgBigEndian(0xFFFFFFFFu, 4);
    ++count_;
    has_null_ = true;
  }

  const Oid element_;
  std::uint32_t count_ = 0;
  bool has_null_ = false;
  std::string body_;
};

// The one-statement batch's parameters (kCommitBatchSql) for `records`,
// whose digests are distinct: the messages' columns, then their entries'.
std::vector<std::string> BatchArrays(const std::vector<ReportRecord*>& records) {
  ArrayParameter digest(kBytea), report_id(kBytea), sent_time(kBytea), application(kBytea),
      peer(kText), received_at(kText), client_data(kBytea);
  ArrayParameter of(kBytea), position(kInt4), place(kBytea), content(kBytea), fraction_text(kBytea),
      size_ratio_text(kBytea), display_time(kBytea), report_time(kBytea), entry_application(kBytea),
      display_ms(kInt8), fraction(kFloat8), size_ratio(kFloat8), valid(kBool), received_ms(kInt8);
  for (const ReportRecord* record : records) {
    const ADE::Message& m = *record->message;
    digest.Bytes(record->digest.data(), record->digest.size());
    report_id.Bytes(m.reportId);
    sent_time.Bytes(m.sentTime);
    application.Bytes(m.applicationId);
    peer.Bytes(*record->peer);
    received_at.Bytes(record->received_at);
    client_data.Bytes(m.blob2.data(), m.blob2.size());
    for (std::size_t i = 0; i < m.reports.size(); ++i) {
      const ADE::DisplayReport& r = m.reports[i];
      const DisplayValues& v = record->values[i];
      of.Bytes(record->digest.data(), record->digest.size());
      position.Int32(static_cast<std::int32_t>(i));
      place.Bytes(r.placeId);
      content.Bytes(r.contentName);
      fraction_text.Bytes(r.averageFraction);
      size_ratio_text.Bytes(r.averageSizeRatio);
      display_time.Bytes(r.displayTime);
      report_time.Bytes(r.reportTime);
      entry_application.Bytes(r.applicationId);
      display_ms.Int64(v.display_ms);
      fraction.Real(v.fraction);
      size_ratio.Real(v.size_ratio);
      valid.Bool(v.valid);
      received_ms.Int64(record->received_ms);
    }
  }
  return {digest.Whole(),
          report_id.Whole(),
          sent_time.Whole(),
          application.Whole(),
          peer.Whole(),
          received_at.Whole(),
          client_data.Whole(),
          of.Whole(),
          position.Whole(),
          place.Whole(),
          content.Whole(),
          fraction_text.Whole(),
          size_ratio_text.Whole(),
          display_time.Whole(),
          report_time.Whole(),
          entry_application.Whole(),
          display_ms.Whole(),
          fraction.Whole(),
          size_ratio.Whole(),
          valid.Whole(),
          received_ms.Whole()};
}

// Runs a query without parameters, results in binary form; null, with the
// reason in `*error`, unless it returned rows.
Result Query(PGconn* conn, const char* sql, std::string* error) {
  Result result(PQexecParams(conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 1));
  if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) return result;
  *error = PgErrorText(conn);
  return nullptr;
}

// Runs `sql`, one command or several; false, with the reason, when one fails.
bool Run(PGconn* conn, const char* sql, std::string* error) {
  Result result(PQexec(conn, sql));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return true;
  *error = PgErrorText(conn);
  return false;
}

// Version 2's reading again of the rows that version 1 wrote.
bool ReadAgain(PGconn* conn, std::string* error) {
  Result rows = Query(conn,
                      "SELECT digest, position, average_fraction, average_size_ratio,"
                      " display_time FROM displays",
                      error);
  if (rows == nullptr) return false;
  const char kUpdate[] =
      "UPDATE displays SET display_ms = $3, fraction = $4, size_ratio = $5, valid = $6"
      " WHERE digest = $1 AND position = $2";
  const Oid types[] = {kBytea, kInt4, kInt8, kFloat8, kFloat8, kBool};
  Result prepared(PQprepare(conn, "quibex_read_again", kUpdate, 6, types));
  if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    *error = PgErrorText(conn);
    return false;
  }
  for (int row = 0; row < PQntuples(rows.get()); ++row) {
    const DisplayValues v = ReadDisplayValues(
        PgBytes(rows.get(), row, 2), PgBytes(rows.get(), row, 3), PgBytes(rows.get(), row, 4));
    Parameters update;
    update.Bytes(PgBytes(rows.get(), row, 0));
    update.Int32(static_cast<std::int32_t>(PgInt(rows.get(), row, 1)));
    update.Int64(v.display_ms);
    update.Real(v.fraction);
    update.Real(v.size_ratio);
    update.Bool(v.valid);
    Result done = update.Run(conn, "quibex_read_again");
    if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
      *error = PgErrorText(conn);
      return false;
    }
  }
  return Run(conn, "DEALLOCATE quibex_read_again", error);
}

// The schema's versions, oldest first: the same as the SQLite database's.
std::vector<MigrationStep> Steps(PGconn* conn) {
  return {
      {1, "report messages and their display entries",
       [conn](std::string* error) { return Run(conn, kVersion1, error); }},
      {2,
       "display times as unsigned 32-bit counts; entries whose numbers are not valid kept out of"
       " the summaries",
       [conn](std::string* error) {
         return Run(conn, kVersion2, error) && ReadAgain(conn, error);
       }},
      {3, "each entry's receive time as a number, indexed alone and by place",
       [conn](std::string* error) { return Run(conn, kVersion3, error); }},
      {4, "hourly roll-ups of the display entries per place and content name, filled from them",
       [conn](std::string* error) {
         const std::string sql = std::string(kVersion4Table) + kRollUpOfDisplaysSql + ") rows";
         return Run(conn, sql.c_str(), error);
       }},
      {5, "the receive time indexes cover the console's sums; the hourly roll-ups indexed by place",
       [conn](std::string* error) { return Run(conn, kVersion5, error); }},
      {6, "campaigns: banner files, zone items, their change log and change counter",
       [conn](std::string* error) { return Run(conn, kVersion6, error); }},
      {7,
       "daily roll-ups of the display entries per place and content name, filled from the hourly",
       [conn](std::string* error) {
         const std::string sql = std::string(kDailyRollUpsTable) + kDayRollUpOfHoursSql + ") rows";
         return Run(conn, sql.c_str(), error);
       }},
      {8,
       "five-minute roll-ups of the display entries per place and content name, filled from them",
       [conn](std::string* error) {
         // In the order of their key, as the writers add them, so that a
         // range's rows lie together in the table.
         const std::string sql =
             std::string(kSlotRollUpsTable) + kSlotRollUpOfDisplaysSql + ") rows ORDER BY 1, 2, 3";
         return Run(conn, sql.c_str(), error);
       }},
  };
}

constexpr int kLatestVersion = 8;

}  // namespace

// The version in schema_version; a database without it is new (version 0).
class PostgresReportDatabase::Schema : public SchemaTarget {
 public:
  explicit Schema(PGconn* conn) : conn_(conn) {}

  bool ReadVersion(int* version, std::string* error) override {
    Result exists = Query(conn_, "SELECT to_regclass('schema_version') IS NOT NULL", error);
    if (exists == nullptr) return false;
    if (PQgetlength(exists.get(), 0, 0) != 1 || PQgetvalue(exists.get(), 0, 0)[0] == 0) {
      *version = 0;
      return true;
    }
    Result read = Query(conn_, "SELECT COALESCE(MAX(version), 0) FROM schema_version", error);
    if (read == nullptr) return false;
    *version = static_cast<int>(PgInt(read.get(), 0, 0));
    return true;
  }
  bool Begin(std::string* error) override {
    return Run(conn_,
               "BEGIN; SET LOCAL statement_timeout = 0; SET LOCAL lock_timeout = 0;"
               " SET LOCAL idle_in_transaction_session_timeout = 0",
               error);
  }
  bool WriteVersion(int version, std::string* error) override {
    const std::string sql =
        "CREATE TABLE IF NOT EXISTS schema_version(version integer NOT NULL);"
        "DELETE FROM schema_version; INSERT INTO schema_version VALUES(" +
        std::to_string(version) + ")";
    return Run(conn_, sql.c_str(), error);
  }
  bool Commit(std::string* error) override { return Run(conn_, "COMMIT", error); }
  void Rollback() override {
    std::string ignored;
    Run(conn_, "ROLLBACK", &ignored);
  }

 private:
  PGconn* const conn_;
};

PostgresReportDatabase::PostgresReportDatabase(std::string uri, bool for_reading,
                                               const PostgresDatabaseOptions& options)
    : uri_(std::move(uri)),
      for_reading_(for_reading),
      options_(options),
      retry_ms_(options.first_retry_ms) {}

PostgresReportDatabase::~PostgresReportDatabase() { PQfinish(conn_); }

int PostgresReportDatabase::LatestVersion() { return kLatestVersion; }

std::unique_ptr<PostgresReportDatabase> PostgresReportDatabase::OpenForWriting(
    const std::string& uri, std::vector<std::string>* applied, std::string* error,
    const PostgresDatabaseOptions& options) {
  if (!CheckPostgresUri(uri, error)) return nullptr;
  std::unique_ptr<PostgresReportDatabase> db(new PostgresReportDatabase(uri, false, options));
  std::string why;
  switch (db->Connect(applied, &why)) {
    case Connection::kMade:
      return db;
    case Connection::kUnreachable:
      db->Drop(why);
      return db;
    case Connection::kUnusable:
      break;
  }
  *error = "the database " + uri + ": " + why;
  return nullptr;
}

std::unique_ptr<PostgresReportDatabase> PostgresReportDatabase::OpenForReading(
    const std::string& uri, std::string* error) {
  if (!CheckPostgresUri(uri, error)) return nullptr;
  std::unique_ptr<PostgresReportDatabase> db(new PostgresReportDatabase(uri, true, {}));
  std::string why;
  if (db->Connect(nullptr, &why) == Connection::kMade) return db;
  *error = "cannot read the database " + uri + ": " + why;
  return nullptr;
}

Connection PostgresReportDatabase::Connect(std::vector<std::string>* applied, std::string* error) {
  conn_ = PgConnect(uri_, options_.connect_timeout_s, for_reading_ ? "" : options_.application_name,
                    error);
  if (conn_ == nullptr) return Connection::kUnreachable;
  PQsetNoticeReceiver(conn_, &PostgresReportDatabase::OnNotice, this);
  Schema schema(conn_);
  bool ok;
  if (for_reading_) {
    int version = 0;
    ok = schema.ReadVersion(&version, error);
    if (ok && version != kLatestVersion) {
      *error =
          "it is at schema version " + std::to_string(version) + ", this program reads version " +
          std::to_string(kLatestVersion) +
          (version < kLatestVersion ? " (quibex-server brings it there when it next serves)" : "");
      ok = false;
    }
  } else {
    std::vector<std::string> ignored;
    ok = Run(conn_, kMigrationLock, error);
    ok = ok && MigrateSchema(&schema, Steps(conn_), applied != nullptr ? applied : &ignored, error);
    std::string unlock_error;
    if (ok) ok = Run(conn_, kMigrationUnlock, &unlock_error) && Bound(error) && Prepare(error);
  }
  if (ok) return Connection::kMade;
  // A connection that broke on the way: away, not unusable.
  const bool lost = PQstatus(conn_) != CONNECTION_OK;
  PQfinish(conn_);
  conn_ = nullptr;
  return lost ? Connection::kUnreachable : Connection::kUnusable;
}

bool PostgresReportDatabase::Bound(std::string* error) {
  const std::string sql =
      "SET idle_in_transaction_session_timeout = " +
      std::to_string(options_.idle_in_transaction_timeout_ms) +
      "; SET lock_timeout = " + std::to_string(options_.lock_timeout_ms) +
      "; SET statement_timeout = " + std::to_string(options_.statement_timeout_ms);
  return Run(conn_, sql.c_str(), error);
}

void PostgresReportDatabase::OnNotice(void* self, const PGresult* result) {
  const auto* db = static_cast<const PostgresReportDatabase*>(self);
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY_NONLOCALIZED);
  // NOTICE ("relation ... already exists, skipping"), INFO, LOG and DEBUG
  // tell an operator nothing to act on.
  if (severity == nullptr || std::strcmp(severity, "WARNING") != 0 || !db->options_.on_notice) {
    return;
  }
  const char* message = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  db->options_.on_notice("WARNING: " + PgOneLine(message != nullptr ? message : ""));
}

bool PostgresReportDatabase::Failed(const PGresult* result, std::string* error) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  sqlstate_ = state != nullptr ? state : "";
  *error = PgErrorText(conn_);
  return false;
}

bool PostgresReportDatabase::TimedOut() const {
  return sqlstate_ == "55P03" ||  // lock_not_available: lock_timeout
         sqlstate_ == "57014";    // query_canceled: statement_timeout
}

bool PostgresReportDatabase::Prepare(std::string* error) {
  Result batch(PQprepare(conn_, kCommitBatch, kCommitBatchSql,
                         static_cast<int>(std::size(kBatchTypes)), kBatchTypes));
  if (PQresultStatus(batch.get()) != PGRES_COMMAND_OK) {
    *error = PgErrorText(conn_);
    return false;
  }
  if (!options_.row_by_row_for_measuring) return true;
  Result message(PQprepare(conn_, kInsertMessage, kInsertMessageSql,
                           static_cast<int>(std::size(kMessageTypes)), kMessageTypes));
  Result display(PQprepare(conn_, kInsertDisplay, kInsertDisplaySql,
                           static_cast<int>(std::size(kDisplayTypes)), kDisplayTypes));
  Result hour(PQprepare(conn_, kAddToHour, kAddToHourSql, static_cast<int>(std::size(kHourTypes)),
                        kHourTypes));
  Result days(PQprepare(conn_, kAddToDays, kAddToDaysSql, static_cast<int>(std::size(kDayTypes)),
                        kDayTypes));
  Result slots(PQprepare(conn_, kAddToSlots, kAddToSlotsSql, static_cast<int>(std::size(kDayTypes)),
                         kDayTypes));
  if (PQresultStatus(message.get()) == PGRES_COMMAND_OK &&
      PQresultStatus(display.get()) == PGRES_COMMAND_OK &&
      PQresultStatus(hour.get()) == PGRES_COMMAND_OK &&
      PQresultStatus(days.get()) == PGRES_COMMAND_OK &&
      PQresultStatus(slots.get()) == PGRES_COMMAND_OK) {
    return true;
  }
  *error = PgErrorText(conn_);
  return false;
}

void PostgresReportDatabase::Drop(const std::string& why) {
  PQfinish(conn_);
  conn_ = nullptr;
  away_reason_ = why;
  next_attempt_ = Clock::now() + std::chrono::milliseconds(retry_ms_);
  retry_ms_ = std::min(2 * retry_ms_, options_.longest_retry_ms);
}

bool PostgresReportDatabase::EnsureConnected(std::string* error) {
  if (conn_ != nullptr) return true;
  if (Clock::now() >= next_attempt_) {
    std::string why;
    if (Connect(nullptr, &why) == Connection::kMade) {
      away_reason_.clear();
      retry_ms_ = options_.first_retry_ms;
      return true;
    }
    Drop(why);
  }
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt_ - Clock::now());
  *error = "the database is away (" + away_reason_ + "); next try in " +
           std::to_string(std::max<long long>(0, wait.count())) + " ms";
  return false;
}

bool PostgresReportDatabase::ConnectionLost() {
  if (conn_ == nullptr || PQstatus(conn_) == CONNECTION_OK) return false;
  Drop(PgErrorText(conn_));
  // The batch that found the connection lost tries a new one at once.
  next_attempt_ = Clock::now();
  return true;
}

bool PostgresReportDatabase::CommitBatch(const std::vector<ReportRecord*>& batch,
                                         std::string* error) {
  std::vector<ReportRecord*> ordered = batch;
  std::sort(ordered.begin(), ordered.end(),
            [](const ReportRecord* a, const ReportRecord* b) { return a->digest < b->digest; });
  // The same bytes twice in one batch: the first is written (or found
  // written before), the others are its duplicates.
  std::vector<ReportRecord*> distinct;
  for (ReportRecord* record : ordered) {
    if (!distinct.empty() && distinct.back()->digest == record->digest) {
      record->result = RecordResult::kDuplicate;
      continue;
    }
    distinct.push_back(record);
  }
  bool lost_before = false;
  for (int attempt = 1;; ++attempt) {
    // A reconnection is no stuck commit: its time is not counted.
    AttemptEnded();
    if (!EnsureConnected(error)) return false;
    AttemptStarted();
    sqlstate_.clear();
    if (Write(distinct, error)) return true;
    if (ConnectionLost()) {
      // Whether the lost commit went through is unknown; on a new
      // connection its reports are found recorded, or written now.
      if (lost_before) return false;
      lost_before = true;
    } else if (!TimedOut() || attempt >= options_.timed_out_attempts) {
      return false;
    }
  }
}

bool PostgresReportDatabase::Write(const std::vector<ReportRecord*>& records, std::string* error) {
  return options_.row_by_row_for_measuring ? WriteRowByRow(records, error)
                                           : WriteInOneStatement(records, error);
}

bool PostgresReportDatabase::WriteInOneStatement(const std::vector<ReportRecord*>& records,
                                                 std::string* error) {
  const std::vector<std::string> arrays = BatchArrays(records);
  std::vector<const char*> values;
  std::vector<int> lengths;
  const std::vector<int> formats(arrays.size(), 1);
  for (const std::string& a : arrays) {
    values.push_back(a.data());
    lengths.push_back(static_cast<int>(a.size()));
  }
  Result fresh(PQexecPrepared(conn_, kCommitBatch, static_cast<int>(arrays.size()), values.data(),
                              lengths.data(), formats.data(), 1));
  if (PQresultStatus(fresh.get()) != PGRES_TUPLES_OK) return Failed(fresh.get(), error);
  std::vector<std::string> written;
  written.reserve(static_cast<std::size_t>(PQntuples(fresh.get())));
  for (int row = 0; row < PQntuples(fresh.get()); ++row) {
    written.push_back(PgBytes(fresh.get(), row, 0));
  }
  std::sort(written.begin(), written.end());
  for (ReportRecord* record : records) {
    const std::string digest(reinterpret_cast<const char*>(record->digest.data()),
                             record->digest.size());
    record->result = std::binary_search(written.begin(), written.end(), digest)
                         ? RecordResult::kRecorded
                         : RecordResult::kDuplicate;
  }
  return true;
}

bool PostgresReportDatabase::WriteRowByRow(const std::vector<ReportRecord*>& records,
                                           std::string* error) {
  return CommitInOneTransaction("BEGIN", records, error);
}

bool PostgresReportDatabase::InsertOne(ReportRecord* record, std::string* error) {
  const ADE::Message& m = *record->message;
  Parameters message;
  message.Bytes(record->digest.data(), record->digest.size());
  message.Bytes(m.reportId);
  message.Bytes(m.sentTime);
  message.Bytes(m.applicationId);
  message.Bytes(*record->peer);
  message.Bytes(record->received_at);
  message.Bytes(m.blob2.data(), m.blob2.size());
  Result inserted = message.Run(conn_, kInsertMessage);
  if (PQresultStatus(inserted.get()) != PGRES_COMMAND_OK) return Failed(inserted.get(), error);
  if (std::strcmp(PQcmdTuples(inserted.get()), "0") == 0) {
    record->result = RecordResult::kDuplicate;
    return true;
  }
  for (std::size_t i = 0; i < m.reports.size(); ++i) {
    const ADE::DisplayReport& r = m.reports[i];
    const DisplayValues& v = record->values[i];
    Parameters display;
    display.Bytes(record->digest.data(), record->digest.size());
    display.Int32(static_cast<std::int32_t>(i));
    display.Bytes(r.placeId);
    display.Bytes(r.contentName);
    display.Bytes(r.averageFraction);
    display.Bytes(r.averageSizeRatio);
    display.Bytes(r.displayTime);
    display.Bytes(r.reportTime);
    display.Bytes(r.applicationId);
    display.Int64(v.display_ms);
    display.Real(v.fraction);
    display.Real(v.size_ratio);
    display.Bool(v.valid);
    display.Int64(record->received_ms);
    Result row = display.Run(conn_, kInsertDisplay);
    if (PQresultStatus(row.get()) != PGRES_COMMAND_OK) return Failed(row.get(), error);
  }
  if (!AddToHours(*record, error)) return false;
  record->result = RecordResult::kRecorded;
  return true;
}

bool PostgresReportDatabase::AddToHours(const ReportRecord& record, std::string* error) {
  // In the order of their keys (RollUpRecord sorts them), and into this
  // connection's own rows: no other writer waits on them.
  for (const HourRollUp& r : RollUpRecord(record)) {
    Parameters add;
    add.Int64(r.hour_ms);
    add.Bytes(*r.place);
    add.Bytes(*r.content);
    add.Int64(r.entries);
    add.Int64(r.valid_entries);
    add.Int64(r.display_ms);
    add.Real(r.fraction_sum);
    add.Real(r.size_ratio_sum);
    add.Int64(r.first_received_ms);
    add.Int64(r.last_received_ms);
    Result done = add.Run(conn_, kAddToHour);
    if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) return Failed(done.get(), error);
  }
  return true;
}

bool PostgresReportDatabase::AddBatchRollUps(const std::vector<ReportRecord*>& batch,
                                             std::string* error) {
  return AddBatchRollUps(kAddToDays, RollUpBatch(batch, kRollUpDayMs), error) &&
         AddBatchRollUps(kAddToSlots, RollUpBatch(batch, kRollUpSlotMs), error);
}

bool PostgresReportDatabase::AddBatchRollUps(const char* statement,
                                             const std::vector<HourRollUp>& rows,
                                             std::string* error) {
  // The batch's periods, pre-summed and in key order, as one array a column.
  if (rows.empty()) return true;
  std::vector<std::string> columns[std::size(kDayTypes)];
  const auto real = [](double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return PgBigEndian(bits, 8);
  };
  const auto int8 = [](std::int64_t value) {
    return PgBigEndian(static_cast<std::uint64_t>(value), 8);
  };
  for (const HourRollUp& r : rows) {
    columns[0].push_back(int8(r.hour_ms));
    columns[1].push_back(*r.place);
    columns[2].push_back(*r.content);
    columns[3].push_back(int8(r.entries));
    columns[4].push_back(int8(r.valid_entries));
    columns[5].push_back(int8(r.display_ms));
    columns[6].push_back(real(r.fraction_sum));
    columns[7].push_back(real(r.size_ratio_sum));
    columns[8].push_back(int8(r.first_received_ms));
    columns[9].push_back(int8(r.last_received_ms));
  }
  Parameters add;
  for (std::size_t i = 0; i < std::size(kDayTypes); ++i) {
    add.Bytes(PgArray(kHourTypes[i], columns[i]));
  }
  Result done = add.Run(conn_, statement);
  if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) return Failed(done.get(), error);
  return true;
}

bool PostgresReportDatabase::RollUpMismatches(std::int64_t* mismatches, std::string* error) {
  if (!EnsureConnected(error)) return false;
  Result count = Query(conn_, kRollUpMismatchesSql, error);
  if (count == nullptr) {
    ConnectionLost();
    return false;
  }
  *mismatches = PgInt(count.get(), 0, 0);
  return true;
}

bool PostgresReportDatabase::Execute(const char* sql, std::string* error) {
  Result result(PQexec(conn_, sql));
  if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) return true;
  return Failed(result.get(), error);
}

bool PostgresReportDatabase::Counts(std::int64_t* messages, std::int64_t* displays,
                                    std::string* error) {
  if (!EnsureConnected(error)) return false;
  Result counts = Query(conn_,
                        "SELECT (SELECT COUNT(*) FROM report_messages),"
                        " (SELECT COUNT(*) FROM displays)",
                        error);
  if (counts == nullptr) {
    ConnectionLost();
    return false;
  }
  *messages = PgInt(counts.get(), 0, 0);
  *displays = PgInt(counts.get(), 0, 1);
  return true;
}

std::string PostgresReportDatabase::AwayReason() {
  return conn_ != nullptr ? std::string() : away_reason_;
}

}  // namespace AdServer
