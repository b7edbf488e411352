#include "server/console/testing/console_process.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "cipher/passphrase_cipher.h"
#include "platform/socket.h"

namespace AdServer {
namespace test {
namespace {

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

}  // namespace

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

ConsoleProcess::ConsoleProcess() {
  Transport::SetPassPhrase(kPhrase);
  platform::SocketStartup();
  std::filesystem::create_directory(folder_.File("banners"));
  std::ofstream(folder_.File("banners") + "/a.gif", std::ios::binary) << "GIF89a a's bytes";
  std::ofstream(folder_.File("banners") + "/b.gif", std::ios::binary) << "GIF89a b";
  std::ofstream(folder_.File("zone.ini"), std::ios::binary) << kZoneFile;
}

ConsoleProcess::~ConsoleProcess() {
  if (server_.Running()) server_.StopWith(SIGTERM);
  platform::SocketCleanup();
  Transport::ClearPassPhrase();
}

const char* ConsoleProcess::Program() { return QUIBEX_SERVER_PATH; }

std::vector<std::string> ConsoleProcess::Args(const std::string& http) const {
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
  return Exchange(server_.port(), request, &reply);
}

int ConsoleProcess::Stop() { return server_.StopWith(SIGTERM); }

}  // namespace test
}  // namespace AdServer
