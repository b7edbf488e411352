// A PostgreSQL server of its own for the tests and the load run: a new
// cluster (initdb) in a fresh folder under the temporary folder, started
// with pg_ctl on a free port on 127.0.0.1, its Unix socket in the same
// folder. Connections over TCP need the superuser "postgres"'s password,
// which is made up for each cluster and kept in a password file there
// (PGPASSFILE), never on a command line.
//
// PostgreSQL refuses to run as root: when this process is root, the
// cluster's folder belongs to the "postgres" system user and every server
// command runs as that user through runuser; the temporary folder and each
// of its parents must then be reachable by that user.
//
// The server programs are taken from QUIBEX_POSTGRES_BIN, else the newest
// /usr/lib/postgresql/*/bin, else PATH.
//
// Thread safety: one thread at a time. Ownership: the destructor stops the
// server and removes the folder.
#ifndef QUIBEX_SERVER_STORE_TESTING_POSTGRES_PROCESS_H_
#define QUIBEX_SERVER_STORE_TESTING_POSTGRES_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace AdServer {
namespace test {

class PostgresProcess {
 public:
  PostgresProcess() = default;
  ~PostgresProcess();
  PostgresProcess(const PostgresProcess&) = delete;
  PostgresProcess& operator=(const PostgresProcess&) = delete;

  // Makes the cluster and starts it. False, with `*error` (the command's
  // output included), when a step fails.
  bool Start(std::string* error);
  // Stops the server (fast shutdown: open connections are cut) and starts
  // it again on the same port. False, with `*error`, when it does not.
  bool Stop(std::string* error);
  bool Resume(std::string* error);

  std::uint16_t port() const { return port_; }
  const std::string& folder() const { return folder_; }
  // The password file for the clients of this server (set PGPASSFILE).
  std::string password_file() const { return folder_ + "/pgpass"; }
  // "PGPASSFILE=...", for a child's environment.
  std::string PasswordFileSetting() const { return "PGPASSFILE=" + password_file(); }
  // The URI of `database` on this server, without a password.
  std::string Uri(const std::string& database) const;

  // Runs `sql` in `database` with psql; its unaligned output (one row a
  // line, columns split by '|') in `*output` when given. False, with the
  // output as `*output`, when psql fails.
  bool Sql(const std::string& database, const std::string& sql, std::string* output);
  bool CreateDatabase(const std::string& name, std::string* error);

 private:
  bool Run(const std::vector<std::string>& argv, std::string* output, int timeout_ms);
  bool StartOnPort(std::uint16_t port, std::string* error);

  std::string folder_;
  std::string bin_;
  bool as_postgres_ = false;  // this process is root: commands run as "postgres"
  bool running_ = false;
  std::uint16_t port_ = 0;
};

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_STORE_TESTING_POSTGRES_PROCESS_H_
