/*
 * Wraps libpq for the stores: checks and opens connections, and converts between C++ values and
 * PostgreSQL's binary format. PgBigEndian encodes parameters; the getters decode single fields of
 * a result and expect rows requested in binary form. They check the field's length but not its
 * type, and a NULL reads as empty, 0 or false.
 */
#include "server/store/postgres_connection.h"

#include <cstring>

namespace AdServer {
namespace {

// The unsigned cast keeps a byte such as 0xFF from spreading its sign over the higher bits. Bytes
// 1 and 2 give 258.
std::uint64_t BigEndianAt(const char* bytes, int length) {
  std::uint64_t value = 0;
  for (int i = 0; i < length; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

bool CheckPostgresUri(const std::string& uri, std::string* error) {
  char* why = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &why);
  if (options == nullptr) {
    *error = "not a PostgreSQL URI libpq can read: " + std::string(why != nullptr ? why : "");
    while (!error->empty() && error->back() == '\n') error->pop_back();
    PQfreemem(why);
    return false;
  }
  bool ok = true;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    // PQconninfoParse fills in only what the URI itself says, so a password set through PGPASSWORD
    // does not count here.
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) ok = false;
  }
  PQconninfoFree(options);
  if (!ok) {
    *error =
        "the database URI carries a password: leave it out and give it in PGPASSFILE or "
        "PGPASSWORD";
  }
  return ok;
}

PGconn* PgConnect(const std::string& uri, int connect_timeout_s,
                  const std::string& application_name, std::string* error) {
  // The URI's own settings, given after the defaults, win; an empty value is
  // no setting.
  const std::string timeout = std::to_string(connect_timeout_s);
  // The final argument 1 below lets libpq expand dbname as a whole URI. Later entries override
  // earlier ones, so dbname must stay last.
  const char* const keywords[] = {"connect_timeout", "fallback_application_name", "dbname",
                                  nullptr};
  const char* const values[] = {timeout.c_str(), application_name.c_str(), uri.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  if (PQstatus(conn) == CONNECTION_OK) return conn;
  *error = PgErrorText(conn);
  // The message belongs to the connection, so it is copied before this frees it.
  PQfinish(conn);
  return nullptr;
}

std::string PgErrorText(PGconn* conn) {
  std::string text = conn != nullptr ? PQerrorMessage(conn) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string PgBigEndian(std::uint64_t value, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) {
    out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
  }
  return out;
}

// The length comes from libpq because a byte string may contain zero bytes.
std::string PgBytes(const PGresult* result, int row, int column) {
  return std::string(PQgetvalue(result, row, column),
                     static_cast<std::size_t>(PQgetlength(result, row, column)));
}

std::int64_t PgInt(const PGresult* result, int row, int column) {
  const int length = PQgetlength(result, row, column);
  if (length != 4 && length != 8) return 0;
  const std::uint64_t bits = BigEndianAt(PQgetvalue(result, row, column), length);
  // Four bytes go through int32_t to keep the sign: 0xFFFFFFFF becomes -1, not 4294967295.
  return length == 4 ? static_cast<std::int32_t>(bits) : static_cast<std::int64_t>(bits);
}

double PgReal(const PGresult* result, int row, int column) {
  if (PQgetlength(result, row, column) != 8) return 0;
  const std::uint64_t bits = BigEndianAt(PQgetvalue(result, row, column), 8);
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool PgBool(const PGresult* result, int row, int column) {
  return PQgetlength(result, row, column) == 1 && PQgetvalue(result, row, column)[0] != 0;
}

}  // namespace AdServer
