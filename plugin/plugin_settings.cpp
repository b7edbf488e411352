/*
 * Turns the INI file's texts and the environment into the values the plug-in runs with.
 * ReadIniSettings only collects texts, the Parse functions give them meaning, and the Resolve
 * functions choose a source for each setting. ParsePort and ParseServer write their outputs only
 * on success, so a refused text leaves the caller's values in place.
 */
#include "plugin/plugin_settings.h"

#include <cstdlib>

#include "host/quibex_host_functions.h"
#include "platform/environment.h"
#include "platform/storage_folder.h"

namespace QUIBEX {
namespace {

constexpr char kIniFile[] = "quibex.ini";
constexpr char kSection[] = "quibex";
constexpr int kLargestSeconds = 100;
constexpr int kLongestBannerTime = 100000;  // ms, for any value above 100

// The variable's value; empty when unset. Read on the host's thread; the
// system itself never changes the environment.
std::string Environment(const char* name) { return platform::EnvironmentVariable(name); }

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A whole text of digits that is a TCP port.
bool ParsePort(const std::string& text, int* port) {
  // Five digits give at most 99999, so the sum below cannot overflow an int.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

}  // namespace

IniSettings ReadIniSettings() {
  IniSettings settings;
  INIFile ini(kIniFile);
  settings.onStart = ini.get(kSection, "onstart");
  settings.onExit = ini.get(kSection, "onexit");
  settings.bannerTime = ini.get(kSection, "bannertime");
  settings.server = ini.get(kSection, "server");
  settings.passPhrase = ini.get(kSection, "passphrase");
  return settings;
}

bool ParseShowFlag(const std::string& value) { return value != "0"; }

int ParseBannerTime(const std::string& value, int current) {
  std::size_t i = 0;
  while (i < value.size() && IsSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  // Saturate instead of overflowing: every value above 100 means the same.
  int seconds = 0;
  for (; i < value.size() && IsDigit(value[i]); ++i) {
    // The last digit added can bring this to at most 100 * 10 + 9 = 1009; later digits are passed
    // over. Leading zeros keep it at 0 and cost nothing.
    if (seconds <= kLargestSeconds) seconds = seconds * 10 + (value[i] - '0');
  }
  // Also covers a text without digits: "abc" leaves seconds at 0.
  if (negative || seconds <= 0) return current;
  if (seconds > kLargestSeconds) return kLongestBannerTime;
  return seconds * 1000;
}

bool ParseServer(const std::string& value, std::string* host, int* port) {
  // The last colon splits the text: "a:b:80" gives host "a:b" and port 80.
  const std::size_t colon = value.rfind(':');
  if (colon == std::string::npos) {
    *host = value;
    *port = 9901;
    return true;
  }
  int parsed = 0;
  if (!ParsePort(value.substr(colon + 1), &parsed)) return false;
  *host = value.substr(0, colon);
  *port = parsed;
  return true;
}

ServiceSettings ResolveServiceSettings(const IniSettings& ini, bool* badServer) {
  ServiceSettings settings;
  *badServer = false;
  std::string server = Environment("QUIBEX_SERVER");
  if (server.empty()) server = ini.server;
  // An empty setting skips the parser, so having no server is not reported as a bad one.
  if (!server.empty() && !ParseServer(server, &settings.remoteHost, &settings.remotePort)) {
    settings.remoteHost.clear();
    *badServer = true;
  }
  int localPort = 0;
  // On failure localPort keeps the default that ServiceSettings gave it.
  if (ParsePort(Environment("QUIBEX_LOCAL_PORT"), &localPort)) settings.localPort = localPort;
  settings.folder = Environment("QUIBEX_DATA_DIR");
  if (settings.folder.empty()) settings.folder = platform::DefaultStorageFolder();
  return settings;
}

std::string ResolvePassPhrase(const IniSettings& ini) {
  std::string passPhrase = Environment("QUIBEX_PASSPHRASE");
  if (passPhrase.empty()) passPhrase = ini.passPhrase;
  return passPhrase;
}

}  // namespace QUIBEX
