// What the report database and the console's queries share of libpq:
// the URI check, connecting, the outcome of a connection attempt, ownership
// of a result, the connection's error as one line, and the binary forms of
// the values they exchange (numbers in network byte order).
//
// Thread safety: stateless.
#ifndef QUIBEX_SERVER_STORE_POSTGRES_CONNECTION_H_
#define QUIBEX_SERVER_STORE_POSTGRES_CONNECTION_H_

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>

namespace AdServer {

// False, with `*error`, for a URI that libpq cannot read or that carries a
// password.
bool CheckPostgresUri(const std::string& uri, std::string* error);

// What an attempt to connect and set the connection up came to.
enum class Connection {
  kMade,
  kUnreachable,  // no connection, or one that broke on the way: try again later
  kUnusable,     // the database answered but cannot serve (schema, statements)
};

// Connects to the database at `uri` with libpq: `connect_timeout_s` and the
// `application_name` (none when empty) unless the URI gives its own. The
// connection, or null with `*error`.
PGconn* PgConnect(const std::string& uri, int connect_timeout_s,
                  const std::string& application_name, std::string* error);

struct PgResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// The connection's last error without its trailing line end; "out of
// memory" for a null connection.
std::string PgErrorText(PGconn* conn);

// The low `bytes` bytes of `value`, most significant first: a binary int4
// (4) or int8 or float8 bit pattern (8) parameter.
std::string PgBigEndian(std::uint64_t value, int bytes);

// Cells of a binary result. NULL has length 0 and reads as empty or 0; a
// number of an unexpected width reads as 0.
std::string PgBytes(const PGresult* result, int row, int column);
std::int64_t PgInt(const PGresult* result, int row, int column);  // int4 or int8
double PgReal(const PGresult* result, int row, int column);       // float8
bool PgBool(const PGresult* result, int row, int column);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_POSTGRES_CONNECTION_H_
