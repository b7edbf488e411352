// The plug-in's configuration: the keys of section "quibex" of "quibex.ini"
// (read through the host's INIFile) and the environment, which wins over the
// file for the settings it can give.
//
// Thread safety: the parsing functions are stateless. ReadIniSettings and
// ResolveServiceSettings run on the host's thread.
#ifndef QUIBEX_PLUGIN_PLUGIN_SETTINGS_H_
#define QUIBEX_PLUGIN_PLUGIN_SETTINGS_H_

#include <string>

#include "service/iquibex_service.h"

namespace QUIBEX {

// What one reading of the INI file found. Empty texts are values not given.
struct IniSettings {
  std::string onStart;
  std::string onExit;
  std::string bannerTime;
  std::string server;
  std::string passPhrase;  // never logged or written anywhere
};

// Reads "quibex.ini", section "quibex", keys "onstart", "onexit",
// "bannertime", "server" and "passphrase". A missing file gives empty texts.
IniSettings ReadIniSettings();

// "onstart" and "onexit": false only for exactly "0".
bool ParseShowFlag(const std::string& value);

// "bannertime" in seconds to milliseconds: the leading decimal integer
// (leading white space, an optional sign, digits; 0 without digits). Above
// 100, however many digits, gives 100000; 1 to 100 gives value x 1000; 0 or
// less, and an empty text, keep `current`.
int ParseBannerTime(const std::string& value, int current);

// "host" or "host:port" (port 1 to 65535, 9901 when none is given). False
// when a port is given but is not such a number; `host` and `port` are then
// untouched.
bool ParseServer(const std::string& value, std::string* host, int* port);

// The settings the service starts with: the ad server from QUIBEX_SERVER or
// the INI's "server", the local endpoint's port from QUIBEX_LOCAL_PORT (9091
// when unset or not a port), the storage folder from QUIBEX_DATA_DIR or the
// platform's default. An environment variable set to the empty text counts
// as unset. `badServer` is set when the server setting was not usable; the
// ad server is then left out.
ServiceSettings ResolveServiceSettings(const IniSettings& ini, bool* badServer);

// QUIBEX_PASSPHRASE, else the INI's "passphrase"; empty when neither is set.
std::string ResolvePassPhrase(const IniSettings& ini);

}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_PLUGIN_SETTINGS_H_
