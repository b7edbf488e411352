// The built quibex-server with its console, started as a process for the
// console's process and browser tests, and the ad protocol requests that
// fill it.
#ifndef QUIBEX_SERVER_CONSOLE_TESTING_CONSOLE_PROCESS_H_
#define QUIBEX_SERVER_CONSOLE_TESTING_CONSOLE_PROCESS_H_

#include <string>
#include <vector>

#include "ade/message.h"
#include "server/testing/server_process.h"
#include "tests/support/test_folder.h"

namespace AdServer {
namespace test {

// The serialized requests of the ad protocol.
std::string ZoneRequestBytes();
std::string FileRequestBytes(const std::string& name);
std::string ReportBytes(const std::string& report_id,
                        const std::vector<ADE::DisplayReport>& entries);
ADE::DisplayReport ReportEntry(const std::string& place, const std::string& content,
                               const std::string& display_ms, const std::string& fraction);

// Empty when the console's summary (the JSON of /api/v1/summary) has the
// rows of "quibex-server reports --csv" (`reports_csv`), the same counts,
// sums and averages in the same order; otherwise what differs.
std::string SummaryDifference(const std::string& summary_json, const std::string& reports_csv);

// A zone file, banners a.gif and b.gif and a database in a folder of its
// own (or the store at `db` when given); the server started on them with its
// console. Sets the pass phrase of this process for Send.
class ConsoleProcess {
 public:
  static constexpr const char* kPhrase = "console process test phrase";

  explicit ConsoleProcess(std::string db = std::string());
  // Stops a server still running (SIGTERM).
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  // The built quibex-server.
  static const char* Program();
  // The server's command line with its console on `http`.
  std::vector<std::string> Args(const std::string& http) const;
  // From the next Start on, the server is started without the zone file and
  // the banner folder: it serves the zones and banners of its database.
  void ServeTheStore() { zone_file_ = false; }
  // Starts the server with Args(http) and `extra`; false, with `*error`,
  // when it did not start or named no console port.
  bool Start(const std::string& http, const std::vector<std::string>& extra, std::string* error);
  // One ad protocol request; true when it was answered.
  bool Send(const std::string& request) const;
  // The exit status of a SIGTERM (0 for a clean stop: a sanitizer's finding
  // makes it non-zero); -1 when it did not stop in time.
  int Stop();
  bool Running() { return server_.Running(); }
  long PeakResidentKiB() const { return server_.PeakResidentKiB(); }

  int http_port() const { return http_port_; }
  // The ad port, once started.
  int ad_port() const { return server_.port(); }
  const std::string& Db() const { return db_; }
  std::string File(const std::string& name) const { return folder_.File(name); }
  std::string Log() const { return server_.Log(); }

 private:
  QuibexTest::TestFolder folder_;
  const std::string db_;
  ServerProcess server_;
  int http_port_ = 0;
  bool zone_file_ = true;
};

}  // namespace test
}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_TESTING_CONSOLE_PROCESS_H_
