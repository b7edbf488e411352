// The PostgreSQL server of a test program: started once, before the first
// case, by a GoogleTest environment, on a free port on 127.0.0.1, and
// stopped after the last. PGPASSFILE points at its password file, so that
// the stores and the server processes of the cases find the password there.
#ifndef QUIBEX_SERVER_STORE_TESTING_POSTGRES_SERVER_H_
#define QUIBEX_SERVER_STORE_TESTING_POSTGRES_SERVER_H_

#include <string>

#include "server/store/testing/postgres_process.h"

namespace AdServer {
namespace test {

// The running server; null before the environment is set up or when it
// failed to start (every case then fails with the reason).
test::PostgresProcess* PostgresForTesting();
const std::string& PostgresStartErrorForTesting();

// A new empty database on it; its URI, or empty (with a test failure).
std::string FreshPostgresDatabase();
// The database name at the end of a URI of that server.
std::string DatabaseOf(const std::string& uri);

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_TESTING_POSTGRES_SERVER_H_
