/*
 * Keeps one PostgreSQL server for the whole test program behind a GoogleTest environment that is
 * registered during static initialization. SetUp publishes the server in g_server only after Start
 * succeeds, so a null g_server after SetUp goes with a reason in g_start_error.
 * FreshPostgresDatabase builds on that and creates a separately numbered database for each call.
 */
#include "server/store/testing/postgres_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>

namespace AdServer {
namespace test {
namespace {

std::unique_ptr<test::PostgresProcess> g_server;
std::string g_start_error;

class PostgresEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    auto server = std::make_unique<test::PostgresProcess>();
    // Returning here fails no test by itself; FreshPostgresDatabase reports the reason in the case
    // that asks for a database.
    if (!server->Start(&g_start_error)) return;
    // Before any case starts a thread.
    setenv("PGPASSFILE", server->password_file().c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    // libpq prefers PGPASSWORD to the password file, so an inherited value would hide this
    // cluster's password.
    unsetenv("PGPASSWORD");                                    // NOLINT(concurrency-mt-unsafe)
    g_server = std::move(server);
  }
  void TearDown() override { g_server.reset(); }
};

const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);  // owned by GoogleTest

}  // namespace

test::PostgresProcess* PostgresForTesting() {
  static_cast<void>(g_environment);
  return g_server.get();
}

const std::string& PostgresStartErrorForTesting() { return g_start_error; }

std::string FreshPostgresDatabase() {
  static std::atomic<int> count{0};
  test::PostgresProcess* server = PostgresForTesting();
  if (server == nullptr) {
    ADD_FAILURE() << "no PostgreSQL server: " << g_start_error;
    return std::string();
  }
  const std::string name = "quibex_case_" + std::to_string(count++);
  std::string error;
  if (!server->CreateDatabase(name, &error)) {
    ADD_FAILURE() << "cannot create a database: " << error;
    return std::string();
  }
  return server->Uri(name);
}

std::string DatabaseOf(const std::string& uri) { return uri.substr(uri.rfind('/') + 1); }

}  // namespace test
}  // namespace AdServer
