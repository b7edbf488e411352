/*
 * Runs the built server as a child process and compares what it reports in two ways. The
 * constructor lays out the files and the pass phrase, Start launches the server and reads the
 * console's port from its log, and Send then delivers the requests built by the functions here.
 * SummaryDifference checks the console's JSON against the CSV of the reports command, which Csv
 * first takes apart into rows keyed by column name.
 */
#include "server/console/testing/console_process.h"

#include <signal.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <utility>

#include "cipher/passphrase_cipher.h"
#include "platform/socket.h"

namespace AdServer {
namespace test {
namespace {

// The wide dates keep a.gif within its period whenever the tests run. b.gif lies in the banner
// folder but belongs to no zone here.
const char kZoneFile[] =
    "[banner]\n"
    "zone = DUNVIKCOMMON_MAINZONE\n"
    "place = P1\n"
    "content = a.gif\n"
    "start = 01.01.2009\n"
    "end = 31.12.2099\n";

ADE::Message Request(std::int32_t kind) {
  return ADE::Message(kind, "", "DUNVIKCOMMON", ADE::kProtocolVersion);
}

std::string Bytes(const ADE::Message& m) {
  std::string bytes;
  m.SerializeTo(bytes);
  return bytes;
}

// The CSV of "quibex-server reports --csv", one map per row.
std::vector<std::map<std::string, std::string>> Csv(const std::string& text) {
  // Reads character by character; inside quotes, commas and line breaks are plain text and a
  // doubled quote stands for one. So `"a,""b""",3` gives the two fields `a,"b"` and `3`.
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == '\n') {
      // A line is kept only when its line break comes, which the CSV writer puts after each line,
      // the last included.
      lines.push_back(fields);
      // Leaves one empty field, because fields.back() is used before anything is added.
      fields.assign(1, std::string());
    } else {
      fields.back() += c;
    }
  }
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    std::map<std::string, std::string> row;
    for (std::size_t i = 0; i < lines[0].size() && i < lines[r].size(); ++i) {
      row[lines[0][i]] = lines[r][i];
    }
    rows.push_back(row);
  }
  return rows;
}

// What differs between one summary row and one table row, or empty.
std::string RowDifference(const nlohmann::json& row, std::map<std::string, std::string> line) {
  // `line` is a copy because operator[] adds an empty text for a missing column. For a number
  // column std::stoll or std::stod then throws, which SummaryDifference reports as an unreadable
  // row.
  std::ostringstream out;
  auto text = [&](const char* field, const char* column) {
    if (row[field].get<std::string>() != line[column]) out << field << " differs; ";
  };
  auto integer = [&](const char* field, const char* column) {
    if (row[field].get<std::int64_t>() != std::stoll(line[column])) out << field << " differs; ";
  };
  // The table prints averages rounded.
  auto real = [&](const char* field, const char* column) {
    // The table has six significant digits: 1/3 is printed as 0.333333, about 3e-7 off and well
    // within the tolerance.
    if (std::fabs(row[field].get<double>() - std::stod(line[column])) > 1e-5) {
      out << field << " differs; ";
    }
  };
  text("place", "place");
  text("content", "content");
  integer("count", "count");
  integer("totalDisplayMs", "total_display_ms");
  real("averageFraction", "average_fraction");
  real("averageSizeRatio", "average_size_ratio");
  integer("leftOut", "left_out");
  return out.str();
}

}  // namespace

std::string SummaryDifference(const std::string& summary_json, const std::string& reports_csv) {
  // With false as the last argument, bad JSON gives a discarded value instead of an exception.
  const nlohmann::json body = nlohmann::json::parse(summary_json, nullptr, false);
  if (body.is_discarded() || !body.contains("rows") || !body["rows"].is_array()) {
    return "the summary is no JSON with rows: " + summary_json;
  }
  const auto table = Csv(reports_csv);
  // Equal sizes are settled first, since the loop uses one index for both. Rows are compared by
  // position, so the same rows in another order count as a difference.
  if (body["rows"].size() != table.size()) {
    return std::to_string(body["rows"].size()) + " summary rows, " + std::to_string(table.size()) +
           " table rows:\n" + summary_json + "\n" + reports_csv;
  }
  for (std::size_t i = 0; i < table.size(); ++i) {
    // A field of the wrong JSON type or a text that is no number throws; the catch turns this into
    // a message that names the row.
    try {
      const std::string difference = RowDifference(body["rows"][i], table[i]);
      if (!difference.empty()) return "row " + std::to_string(i) + ": " + difference;
    } catch (const std::exception& e) {
      return "row " + std::to_string(i) + " unreadable: " + e.what();
    }
  }
  return std::string();
}

std::string ZoneRequestBytes() {
  ADE::Message m = Request(ADE::kZoneKind);
  m.zone = "DUNVIKCOMMON_MAINZONE";
  return Bytes(m);
}

std::string FileRequestBytes(const std::string& name) {
  ADE::Message m = Request(ADE::kFileKind);
  m.placeId = "P1";
  m.contentName = name;
  return Bytes(m);
}

std::string ReportBytes(const std::string& report_id,
                        const std::vector<ADE::DisplayReport>& entries) {
  ADE::Message m = Request(ADE::kReportKind);
  m.reportId = report_id;
  m.sentTime = "2026.12.23 1:2:3";
  for (const ADE::DisplayReport& e : entries) m.AppendDisplayReport(e);
  return Bytes(m);
}

ADE::DisplayReport ReportEntry(const std::string& place, const std::string& content,
                               const std::string& display_ms, const std::string& fraction) {
  ADE::DisplayReport e;
  e.placeId = place;
  e.contentName = content;
  e.averageFraction = fraction;
  e.averageSizeRatio = "0.5";
  e.displayTime = display_ms;
  e.reportTime = "2026.12.23 1:2:3";
  e.applicationId = "DUNVIKCOMMON";
  return e;
}

// folder_ is declared before db_ and so is already built when its File is called here.
ConsoleProcess::ConsoleProcess(std::string db)
    : db_(db.empty() ? folder_.File("reports.db") : std::move(db)) {
  // The same phrase goes to the server in Start, so both ends use one key for the requests that
  // Send makes.
  Transport::SetPassPhrase(kPhrase);
  platform::SocketStartup();
  std::filesystem::create_directory(folder_.File("banners"));
  // The temporary stream closes at the end of its statement, so the file is complete before a
  // server can read it.
  std::ofstream(folder_.File("banners") + "/a.gif", std::ios::binary) << "GIF89a a's bytes";
  std::ofstream(folder_.File("banners") + "/b.gif", std::ios::binary) << "GIF89a b";
  std::ofstream(folder_.File("zone.ini"), std::ios::binary) << kZoneFile;
}

ConsoleProcess::~ConsoleProcess() {
  // The server is stopped first, while sockets and pass phrase are still in place. The folder goes
  // last of all, since server_ is declared after it.
  if (server_.Running()) server_.StopWith(SIGTERM);
  platform::SocketCleanup();
  Transport::ClearPassPhrase();
}

const char* ConsoleProcess::Program() { return QUIBEX_SERVER_PATH; }

std::vector<std::string> ConsoleProcess::Args(const std::string& http) const {
  // Port 0 lets the system choose a free ad port, so tests can run side by side; ad_port() tells
  // which one it became.
  if (!zone_file_) return {"--port", "0", "--db", Db(), "--http", http};
  return {"--port",    "0",
          "--zone",    folder_.File("zone.ini"),
          "--banners", folder_.File("banners"),
          "--db",      Db(),
          "--http",    http};
}

bool ConsoleProcess::Start(const std::string& http, const std::vector<std::string>& extra,
                           std::string* error) {
  std::vector<std::string> args = Args(http);
  args.insert(args.end(), extra.begin(), extra.end());
  if (!server_.Start(Program(), args, kPhrase, folder_.File("server.log"), error)) {
    *error += "\n" + server_.Log();
    return false;
  }
  std::smatch match;
  const std::string log = server_.Log();
  if (!std::regex_search(log, match, std::regex("console on http://[0-9.]+:([0-9]+)/"))) {
    *error = "no console line in\n" + log;
    return false;
  }
  http_port_ = std::stoi(match[1]);
  return true;
}

bool ConsoleProcess::Send(const std::string& request) const {
  std::string reply;
  // Only whether an answer came matters; its content is dropped.
  return Exchange(server_.port(), request, &reply);
}

int ConsoleProcess::Stop() { return server_.StopWith(SIGTERM); }

}  // namespace test
}  // namespace AdServer
