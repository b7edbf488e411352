// The server's zone file: which banners each zone holds.
//
// Format (plain text, one setting per line):
//
//   # A comment; so is a line that starts with ";". Blank lines are ignored.
//   [banner]                       opens one banner item
//   zone = DUNVIKCOMMON_MAINZONE   the zone it belongs to (required)
//   place = DUNVIK_MAINZONE_PAIDGAME_BEFORE   its place id (required)
//   content = paid_before.gif      its file in the banner folder (required,
//                                  a plain file name)
//   min_fraction = 0.5             thresholds, decimal reals (default 0)
//   min_size_ratio = 0.25
//   start = now                    validity, both ends inclusive (defaults:
//   end = +365d                    "now" and "+365d")
//   text3 = ...  text4 = ...  text7 = ...   carried to the client unread
//
// Spaces around "=" and at the line ends are dropped. A validity time is
// either absolute, in the day-first form "31.12.2009 23:59:59" (or just
// "31.12.2009" for midnight), UTC, or relative to the moment the file is
// read: "now", "now+1d", "+1d", "-2h", "+30m", "+90s" (units s, m, h, d). So
// a sample zone whose items run from "-1d" to "+365d" never expires. Items are
// sent in file order; every time goes out in the day-first form with leading
// zeros.
//
// Thread safety: the functions are stateless; a ZoneTable is a plain value
// that many threads may read at once.
#ifndef QUIBEX_SERVER_CORE_ZONE_FILE_H_
#define QUIBEX_SERVER_CORE_ZONE_FILE_H_

#include <map>
#include <string>
#include <vector>

#include "ade/message.h"
#include "platform/system_time.h"

namespace AdServer {

// Zone name to its banner items, in file order.
using ZoneTable = std::map<std::string, std::vector<ADE::BannerItem>>;

// Parses the text of a zone file, resolving relative times against `now`.
// False, with `*error` naming the line and the fault, for any unknown key, a
// key outside a [banner] section, a repeated key, a missing required key, a
// content name that is not a plain file name, a threshold that is not a
// number or a time that is not a valid time. `*zones` is replaced only on
// success.
bool ParseZoneFile(const std::string& text, const platform::SystemTime& now, ZoneTable* zones,
                   std::string* error);

// Reads the file and parses it; false also when it cannot be read.
bool ReadZoneFile(const std::string& path, const platform::SystemTime& now, ZoneTable* zones,
                  std::string* error);

// One validity time as the client reads it ("05.03.2009 07:04:09"), from
// the forms above. False for anything else, or a date that does not exist.
bool ResolveValidityTime(const std::string& text, const platform::SystemTime& now,
                         std::string* day_first);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_ZONE_FILE_H_
