/*
 * Runs the statements on the campaign tables through libpq, over the single connection conn_. Open
 * migrates the schema and connects; BeginRead or BeginChange starts a transaction, the read and
 * write methods work in it, and Commit or Rollback ends it. The two Begin methods and
 * WaitForChange make a lost connection again, while the others use the connection as they find it.
 * Parameters travel as PgCall's binary values, and Succeeded turns a failed result into false and
 * an error text.
 */
#include "server/store/postgres_campaign_database.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "server/store/postgres_report_database.h"

namespace AdServer {
namespace {

// Type numbers of the parameters (pg_type's oids).
constexpr Oid kByteaType = 17;
constexpr Oid kInt8Type = 20;
constexpr Oid kTextType = 25;

// One statement's parameters, all in binary form (byte strings as they
// are, numbers in network byte order), run with its rows in binary form.
class PgCall {
 public:
  // Keeps the pointer and not a copy, so the text must outlive the call; the callers here pass
  // string literals.
  explicit PgCall(const char* sql) : sql_(sql) {}
  PgCall& Bytes(const std::string& bytes) { return Add(kByteaType, bytes); }
  PgCall& Text(const std::string& text) { return Add(kTextType, text); }
  // A negative number passes through unsigned as two's complement, which is int8's wire form: -1
  // goes out as eight 0xFF bytes.
  PgCall& Int(std::int64_t value) {
    return Add(kInt8Type, PgBigEndian(static_cast<std::uint64_t>(value), 8));
  }
  // A byte string, or NULL for none.
  PgCall& BytesOrNull(const std::string* bytes) {
    if (bytes != nullptr) return Bytes(*bytes);
    // All three vectors grow here as in Add, because Run reads them with one index.
    types_.push_back(kByteaType);
    values_.emplace_back();
    present_.push_back(false);
    return *this;
  }

  // Sends the statement and waits for its result. The pointers lead into values_, which stays
  // unchanged until PQexecParams returns. A failure shows only in the result, so callers pass it
  // to Succeeded.
  PgResult Run(PGconn* conn) const {
    std::vector<const char*> pointers;
    std::vector<int> lengths;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      // libpq takes a null pointer as SQL NULL. An empty byte string still has a non-null data()
      // and so arrives as an empty value, not as NULL.
      pointers.push_back(present_[i] ? values_[i].data() : nullptr);
      lengths.push_back(static_cast<int>(values_[i].size()));
    }
    // Format 1 means binary, for each parameter here and for the rows through the last argument
    // below; PgInt and PgBool can decode no other form.
    const std::vector<int> formats(values_.size(), 1);
    return PgResult(PQexecParams(conn, sql_, static_cast<int>(values_.size()), types_.data(),
                                 pointers.data(), lengths.data(), formats.data(), 1));
  }

 private:
  PgCall& Add(Oid type, std::string value) {
    types_.push_back(type);
    values_.push_back(std::move(value));
    present_.push_back(true);
    return *this;
  }

  const char* const sql_;
  std::vector<Oid> types_;
  std::vector<std::string> values_;
  // False marks a NULL, whose entry in values_ is an empty filler.
  std::vector<bool> present_;
};

// True for a result of rows or a command done; otherwise false, with the
// connection's reason.
bool Succeeded(PGconn* conn, const PgResult& result, std::string* error) {
  // PQresultStatus reports a null result as a fatal error, so a statement that gave no result at
  // all also ends in the false branch.
  const ExecStatusType status = PQresultStatus(result.get());
  if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return true;
  *error = PgErrorText(conn);
  return false;
}

// The one number a statement returned.
bool OneNumber(PGconn* conn, const PgResult& result, std::int64_t* number, std::string* error) {
  if (!Succeeded(conn, result, error)) return false;
  if (PQntuples(result.get()) != 1) {
    *error = "the change counter has no row";
    return false;
  }
  *number = PgInt(result.get(), 0, 0);
  return true;
}

}  // namespace

// Migrates through the report store first, so that the campaign tables exist before this class
// uses them. OpenForWriting can return a store that has not reached its database, hence the
// separate question to AwayReason. The migrating store is closed before this class opens its own
// connection.
std::unique_ptr<PostgresCampaignDatabase> PostgresCampaignDatabase::Open(const std::string& uri,
                                                                         std::string* error) {
  std::vector<std::string> applied;
  auto migrated = PostgresReportDatabase::OpenForWriting(uri, &applied, error);
  if (migrated == nullptr) return nullptr;
  const std::string away = migrated->AwayReason();
  if (!away.empty()) {
    *error = "cannot reach the database " + uri + ": " + away;
    return nullptr;
  }
  migrated.reset();
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<PostgresCampaignDatabase> db(new PostgresCampaignDatabase(uri));
  std::string why;
  if (!db->Connect(&why)) {
    *error = "the database " + uri + ": " + why;
    return nullptr;
  }
  return db;
}

// PQfinish does nothing for null, which conn_ is after a failed Connect.
PostgresCampaignDatabase::~PostgresCampaignDatabase() { PQfinish(conn_); }

bool PostgresCampaignDatabase::Connect(std::string* error) {
  PQfinish(conn_);
  const PostgresDatabaseOptions bounds;
  conn_ = PgConnect(uri_, bounds.connect_timeout_s, "quibex-server campaigns", error);
  if (conn_ == nullptr) return false;
  // PQexec sends the statements as one string, which the server runs as one transaction: the
  // session gets all the settings and the LISTEN, or none. The channel is pasted in because LISTEN
  // takes no parameters.
  const std::string session =
      "SET idle_in_transaction_session_timeout = " +
      std::to_string(bounds.idle_in_transaction_timeout_ms) +
      "; SET lock_timeout = " + std::to_string(bounds.lock_timeout_ms) +
      "; SET statement_timeout = " + std::to_string(bounds.statement_timeout_ms) + "; LISTEN " +
      kCampaignChannel;
  if (Run(session.c_str(), error)) return true;
  // A session without its time bounds or its LISTEN must not serve. The null left in conn_ makes
  // the next Reconnected try again.
  PQfinish(conn_);
  conn_ = nullptr;
  return false;
}

// The two answers are separate: the return value tells whether a new connection was needed, *ok
// whether there is a usable one now.
bool PostgresCampaignDatabase::Reconnected(std::string* error, bool* ok) {
  *ok = true;
  // PQstatus reads libpq's own state and does not ask the server, so a connection that broke
  // unnoticed still looks fine here. The Begin methods find that out when their BEGIN fails.
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return false;
  *ok = Connect(error);
  return true;
}

bool PostgresCampaignDatabase::Run(const char* sql, std::string* error) {
  return Succeeded(conn_, PgResult(PQexec(conn_, sql)), error);
}

// PQnotifies reads nothing from the socket, so PQconsumeInput has to come first for new notices.
// The payload is ignored: a notice only says that the counter is worth reading. PostgreSQL also
// notifies the sending session, so this connection's own committed changes count too.
bool PostgresCampaignDatabase::TakeNotices() {
  bool any = false;
  while (PGnotify* notice = PQnotifies(conn_)) {
    any = true;
    PQfreemem(notice);
  }
  return any;
}

// REPEATABLE READ gives the whole transaction one snapshot, so the counter, banners and zones read
// in it belong together even if a change commits in between.
bool PostgresCampaignDatabase::BeginRead(std::string* error) {
  const char kBegin[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
  bool ok = true;
  Reconnected(error, &ok);
  if (!ok) return false;
  if (Run(kBegin, error)) return true;
  // A connection found lost here is made again once.
  return Reconnected(error, &ok) && ok && Run(kBegin, error);
}

// The row lock taken here lasts until Commit or Rollback. The second try is for a lost connection
// only, when nothing of the transaction has been done yet. A lock wait that runs out leaves the
// connection up, so Reconnected returns false and the call fails; the server then keeps the failed
// transaction open until Rollback.
bool PostgresCampaignDatabase::BeginChange(std::string* error) {
  const char kBegin[] = "BEGIN; SELECT version FROM campaign_version FOR UPDATE";
  bool ok = true;
  Reconnected(error, &ok);
  if (!ok) return false;
  if (Run(kBegin, error)) return true;
  return Reconnected(error, &ok) && ok && Run(kBegin, error);
}

bool PostgresCampaignDatabase::Commit(std::string* error) { return Run("COMMIT", error); }

// The error is dropped because a lost connection needs no ROLLBACK: the server ends the
// transaction of a session that is gone.
void PostgresCampaignDatabase::Rollback() {
  std::string ignored;
  if (conn_ != nullptr) Run("ROLLBACK", &ignored);
}

bool PostgresCampaignDatabase::ReadVersion(std::int64_t* version, std::string* error) {
  return OneNumber(conn_, PgCall("SELECT version FROM campaign_version").Run(conn_), version,
                   error);
}

// RETURNING gives the counter after the update, so the number and the notice agree: from 4,
// *version becomes 5 and the payload is "5".
bool PostgresCampaignDatabase::RaiseVersion(std::int64_t* version, std::string* error) {
  if (!OneNumber(
          conn_,
          PgCall("UPDATE campaign_version SET version = version + 1 RETURNING version").Run(conn_),
          version, error)) {
    return false;
  }
  return Succeeded(conn_,
                   PgCall("SELECT pg_notify($1, $2)")
                       .Text(kCampaignChannel)
                       .Text(std::to_string(*version))
                       .Run(conn_),
                   error);
}

// A null `only` is sent as NULL and selects every banner; otherwise at most the named one is
// wanted. Without with_bytes, the bytes of each result stay empty while size still holds the
// stored number.
bool PostgresCampaignDatabase::ReadBanners(const std::string* only, bool with_bytes,
                                           std::vector<StoredBanner>* banners, std::string* error) {
  // The bytes are read only when asked for: a list of the banners reads none.
  const PgResult rows =
      PgCall(with_bytes ? "SELECT content_name, digest, size, added_ms, bytes FROM banner_files"
                          " WHERE $1::bytea IS NULL OR content_name = $1 ORDER BY content_name"
                        : "SELECT content_name, digest, size, added_ms FROM banner_files"
                          " WHERE $1::bytea IS NULL OR content_name = $1 ORDER BY content_name")
          .BytesOrNull(only)
          .Run(conn_);
  if (!Succeeded(conn_, rows, error)) return false;
  // Cleared only once the statement has succeeded, so a failed read leaves the caller's list as it
  // was.
  banners->clear();
  for (int row = 0; row < PQntuples(rows.get()); ++row) {
    StoredBanner banner;
    banner.content = PgBytes(rows.get(), row, 0);
    banner.digest_hex = PgBytes(rows.get(), row, 1);
    banner.size = PgInt(rows.get(), row, 2);
    banner.added_ms = PgInt(rows.get(), row, 3);
    if (with_bytes) banner.bytes = PgBytes(rows.get(), row, 4);
    banners->push_back(std::move(banner));
  }
  return true;
}

// The INSERT names no columns, so the parameters must follow the table's column order, in which
// the bytes come second and not last as in ReadBanners.
bool PostgresCampaignDatabase::InsertBanner(const StoredBanner& banner, std::string* error) {
  return Succeeded(conn_,
                   PgCall("INSERT INTO banner_files VALUES($1, $2, $3, $4, $5)")
                       .Bytes(banner.content)
                       .Bytes(banner.bytes)
                       .Text(banner.digest_hex)
                       .Int(banner.size)
                       .Int(banner.added_ms)
                       .Run(conn_),
                   error);
}

// A name that is not stored deletes no rows and still counts as success.
bool PostgresCampaignDatabase::DeleteBanner(const std::string& content, std::string* error) {
  return Succeeded(
      conn_, PgCall("DELETE FROM banner_files WHERE content_name = $1").Bytes(content).Run(conn_),
      error);
}

// Rows come ordered by position within a zone, so push_back alone restores the item order. Column
// 0 is the key of the map; a zone without items gets no entry.
bool PostgresCampaignDatabase::ReadZones(const std::string* only, StoredZones* zones,
                                         std::string* error) {
  const PgResult rows =
      PgCall(
          "SELECT zone, place_id, content_name, min_fraction, min_size_ratio, text3, text4,"
          " text7, start_ms, end_ms FROM zone_items WHERE $1::bytea IS NULL OR zone = $1"
          " ORDER BY zone, position")
          .BytesOrNull(only)
          .Run(conn_);
  if (!Succeeded(conn_, rows, error)) return false;
  zones->clear();
  for (int row = 0; row < PQntuples(rows.get()); ++row) {
    StoredItem item;
    item.place = PgBytes(rows.get(), row, 1);
    item.content = PgBytes(rows.get(), row, 2);
    item.min_fraction = PgBytes(rows.get(), row, 3);
    item.min_size_ratio = PgBytes(rows.get(), row, 4);
    item.text3 = PgBytes(rows.get(), row, 5);
    item.text4 = PgBytes(rows.get(), row, 6);
    item.text7 = PgBytes(rows.get(), row, 7);
    item.start_ms = PgInt(rows.get(), row, 8);
    item.end_ms = PgInt(rows.get(), row, 9);
    (*zones)[PgBytes(rows.get(), row, 0)].push_back(std::move(item));
  }
  return true;
}

bool PostgresCampaignDatabase::HasItems(bool* any, std::string* error) {
  const PgResult rows = PgCall("SELECT EXISTS(SELECT 1 FROM zone_items)").Run(conn_);
  if (!Succeeded(conn_, rows, error)) return false;
  *any = PgBool(rows.get(), 0, 0);
  return true;
}

// A null `only` empties the table, since the NULL test then holds for every row.
bool PostgresCampaignDatabase::DeleteZones(const std::string* only, std::string* error) {
  return Succeeded(conn_,
                   PgCall("DELETE FROM zone_items WHERE $1::bytea IS NULL OR zone = $1")
                       .BytesOrNull(only)
                       .Run(conn_),
                   error);
}

// The position is what ReadZones later sorts by within the zone. As in InsertBanner, the
// parameters follow the table's column order.
bool PostgresCampaignDatabase::InsertItem(const std::string& zone, int position,
                                          const StoredItem& item, std::string* error) {
  return Succeeded(conn_,
                   PgCall("INSERT INTO zone_items VALUES($1, $2::bigint, $3, $4, $5, $6, $7, $8,"
                          " $9, $10, $11)")
                       .Bytes(zone)
                       .Int(position)
                       .Bytes(item.place)
                       .Bytes(item.content)
                       .Bytes(item.min_fraction)
                       .Bytes(item.min_size_ratio)
                       .Bytes(item.text3)
                       .Bytes(item.text4)
                       .Bytes(item.text7)
                       .Int(item.start_ms)
                       .Int(item.end_ms)
                       .Run(conn_),
                   error);
}

bool PostgresCampaignDatabase::AppendChange(const CampaignChange& change, std::string* error) {
  return Succeeded(conn_,
                   PgCall("INSERT INTO campaign_changes VALUES($1, $2, $3, $4, $5, $6)")
                       .Int(change.id)
                       .Int(change.at_ms)
                       .Bytes(change.who)
                       .Bytes(change.what)
                       .Bytes(change.before)
                       .Bytes(change.after)
                       .Run(conn_),
                   error);
}

// Newest first, in pages: with ids 1 to 5 and a limit of 2, before_id 0 gives 5 and 4, and
// before_id 4 then gives 3 and 2.
bool PostgresCampaignDatabase::ReadChanges(std::int64_t before_id, std::size_t limit,
                                           std::vector<CampaignChange>* changes,
                                           std::string* error) {
  // The limit is capped before the cast because a larger size_t would turn negative, and
  // PostgreSQL refuses a negative LIMIT.
  const PgResult rows =
      PgCall(
          "SELECT id, at_ms, who, what, before_text, after_text FROM campaign_changes"
          " WHERE $1 = 0 OR id < $1 ORDER BY id DESC LIMIT $2")
          .Int(before_id)
          .Int(static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)))
          .Run(conn_);
  if (!Succeeded(conn_, rows, error)) return false;
  changes->clear();
  for (int row = 0; row < PQntuples(rows.get()); ++row) {
    changes->push_back(CampaignChange{PgInt(rows.get(), row, 0), PgInt(rows.get(), row, 1),
                                      PgBytes(rows.get(), row, 2), PgBytes(rows.get(), row, 3),
                                      PgBytes(rows.get(), row, 4), PgBytes(rows.get(), row, 5)});
  }
  return true;
}

// True means "look at the counter now", not "something changed": a notice, the end of the wait and
// a new connection all return it. Call it outside a transaction, since the server holds notices
// back during one.
bool PostgresCampaignDatabase::WaitForChange(std::chrono::milliseconds wait, std::string* error) {
  bool ok = true;
  // Notices sent while the connection was away were missed: the caller
  // reads the counter at once.
  if (Reconnected(error, &ok)) return ok;
  // Notices that came with the replies of earlier calls wait in libpq's
  // queue; ones that came since, on the socket.
  if (PQconsumeInput(conn_) == 0) {
    *error = PgErrorText(conn_);
    return false;
  }
  // Must come before poll: notices already taken off the socket would not wake it, and the wait
  // would run its full time.
  if (TakeNotices()) return true;
  pollfd socket{PQsocket(conn_), POLLIN, 0};
  // poll waits forever on a negative timeout, so a negative wait becomes 0. A result of 0 (time
  // over) or -1 (such as a signal) falls through to true.
  const int ready = poll(&socket, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
  if (ready > 0) {
    // A connection closed by the server also makes the socket readable, and this call is where
    // that shows.
    if (PQconsumeInput(conn_) == 0) {
      *error = PgErrorText(conn_);
      return false;
    }
    TakeNotices();
  }
  return true;
}

}  // namespace AdServer
