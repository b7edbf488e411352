/*
 * Runs a throwaway PostgreSQL server for tests out of one temporary folder that holds its data,
 * socket, log and password file. Start() makes the folder, runs initdb and then tries ports
 * through StartOnPort(), which Resume() uses again after Stop(). Server programs go through Run(),
 * which changes user when the tests run as root, while Sql() runs psql as the tests' own user. The
 * folder and running_ are the shared state: the destructor stops a server still marked running,
 * then deletes the folder.
 */
#include "server/store/testing/postgres_process.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/child_process.h"

namespace AdServer {
namespace test {
namespace {

constexpr int kCommandMs = 60000;

// The environment setting wins unchecked. With no installation found the result is empty, and
// Program() then gives bare program names.
std::string ServerPrograms() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the tests start threads
  if (const char* given = std::getenv("QUIBEX_POSTGRES_BIN")) return given;
  std::vector<std::string> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/usr/lib/postgresql", error), end;
       !error && it != end; it.increment(error)) {
    if (std::filesystem::exists(it->path() / "bin" / "initdb")) {
      found.push_back((it->path() / "bin").string());
    }
  }
  // Version folders are whole numbers: the longest name, then the greatest.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
    // By length first, since ".../9/bin" sorts after ".../16/bin" as text; the shorter path goes
    // first here, so 16 is taken.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return found.empty() ? std::string() : found.back();
}

std::string Program(const std::string& bin, const char* name) {
  return bin.empty() ? std::string(name) : bin + "/" + name;
}

std::string MadeUpPassword() {
  std::random_device random;
  std::string text;
  // The alphabet has exactly 32 characters, so the remainder favours none, and no ':' or '\' that
  // would need escaping in the password file.
  for (int i = 0; i < 24; ++i) text += "abcdefghijkmnpqrstuvwxyz23456789"[random() % 32];
  return text;
}

bool WritePrivateFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  // The temporary stream is closed by now. libpq ignores a password file that group or others can
  // read.
  return chmod(path.c_str(), 0600) == 0;
}

}  // namespace

PostgresProcess::~PostgresProcess() {
  if (running_) {
    // Immediate mode skips the shutdown checkpoint: the data is deleted next. The stop must come
    // first, as the server works in that folder.
    Run({Program(bin_, "pg_ctl"), "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"},
        nullptr, kCommandMs);
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

bool PostgresProcess::Run(const std::vector<std::string>& argv, std::string* output,
                          int timeout_ms) {
  std::vector<std::string> line;
  // initdb and pg_ctl refuse to run as root, so Start() must set as_postgres_ before its first
  // Run().
  if (as_postgres_) line = {"runuser", "-u", "postgres", "--"};
  line.insert(line.end(), argv.begin(), argv.end());
  return QuibexTest::RunCommand(line, {PasswordFileSetting()}, output, timeout_ms) == 0;
}

bool PostgresProcess::Start(std::string* error) {
  bin_ = ServerPrograms();
  const std::string pattern =
      (std::filesystem::temp_directory_path() / "quibex_pg_XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    *error = "cannot make a folder like " + pattern;
    return false;
  }
  folder_ = name.data();
  as_postgres_ = geteuid() == 0;
  const std::string password = MadeUpPassword();
  const std::string password_once = folder_ + "/password";
  // initdb takes the bare password; libpq takes host:port:database:user:password, with '*' for the
  // port because none is chosen yet.
  if (!WritePrivateFile(password_once, password + "\n") ||
      !WritePrivateFile(password_file(), "127.0.0.1:*:*:postgres:" + password + "\n")) {
    *error = "cannot write the password files in " + folder_;
    return false;
  }
  if (as_postgres_) {
    const struct passwd* user = getpwnam("postgres");  // NOLINT(concurrency-mt-unsafe): one thread
    // mkdtemp's folder is open to its owner only. password_file() is not handed over, since psql
    // reads it as this process's user.
    if (user == nullptr || chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0 ||
        chown(password_once.c_str(), user->pw_uid, user->pw_gid) != 0) {
      *error = "running as root, and there is no \"postgres\" user to run PostgreSQL as";
      return false;
    }
    // Owning the folder is not enough: a parent closed to "postgres" still blocks it, so that user
    // tries the path itself.
    if (!Run({"test", "-w", folder_}, nullptr, kCommandMs)) {
      *error = "the \"postgres\" user cannot reach " + folder_ +
               ": the temporary folder and every parent must be reachable by it";
      return false;
    }
  }
  std::string output;
  // TCP connections, which Uri() describes, need the password; socket ones do not.
  if (!Run({Program(bin_, "initdb"), "-D", folder_ + "/data", "-U", "postgres", "-E", "UTF8",
            "--locale=C", "--auth-local=trust", "--auth-host=scram-sha-256",
            "--pwfile=" + password_once, "--no-sync"},
           &output, kCommandMs)) {
    *error = "initdb failed: " + output;
    return false;
  }
  std::filesystem::remove(password_once);
  // A port found free may be taken before the server binds it: try others.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (StartOnPort(QuibexTest::FreeLoopbackPort(), error)) return true;
  }
  return false;
}

bool PostgresProcess::StartOnPort(std::uint16_t port, std::string* error) {
  std::string output;
  const std::string options =
      "-c listen_addresses=127.0.0.1 -p " + std::to_string(port) + " -k " + folder_;
  // -w returns only once the server is up or has failed, so callers can connect straight after
  // success.
  if (!Run({Program(bin_, "pg_ctl"), "-D", folder_ + "/data", "-l", folder_ + "/postgres.log", "-w",
            "-t", "60", "-o", options, "start"},
           &output, kCommandMs)) {
    *error =
        "pg_ctl start failed: " + output + QuibexTest::ReadWholeFile(folder_ + "/postgres.log");
    return false;
  }
  port_ = port;
  running_ = true;
  return true;
}

bool PostgresProcess::Stop(std::string* error) {
  std::string output;
  // Fast mode disconnects clients and shuts down in order. Folder and port_ are kept for Resume();
  // on failure running_ stays true, so the destructor tries again.
  if (!Run({Program(bin_, "pg_ctl"), "-D", folder_ + "/data", "-m", "fast", "-w", "stop"}, &output,
           kCommandMs)) {
    *error = "pg_ctl stop failed: " + output;
    return false;
  }
  running_ = false;
  return true;
}

// The same port keeps URIs handed out earlier valid.
bool PostgresProcess::Resume(std::string* error) { return StartOnPort(port_, error); }

std::string PostgresProcess::Uri(const std::string& database) const {
  return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

bool PostgresProcess::Sql(const std::string& database, const std::string& sql,
                          std::string* output) {
  // psql runs as this process's user: it reads the password file.
  std::string out;
  // -X skips the user's psqlrc, and -A -t -q leave bare values: "SELECT 1" prints just 1.
  const bool ok = QuibexTest::RunCommand({Program(bin_, "psql"), "-X", "-A", "-t", "-q", "-v",
                                          "ON_ERROR_STOP=1", "-d", Uri(database), "-c", sql},
                                         {PasswordFileSetting()}, &out, kCommandMs) == 0;
  if (output != nullptr) *output = out;
  return ok;
}

bool PostgresProcess::CreateDatabase(const std::string& name, std::string* error) {
  // CREATE DATABASE cannot run inside a transaction, so it goes alone. The name is unquoted and
  // folds to lower case, while Uri() uses it as given: pass a plain lower-case identifier.
  return Sql("postgres", "CREATE DATABASE " + name, error);
}

}  // namespace test
}  // namespace AdServer
