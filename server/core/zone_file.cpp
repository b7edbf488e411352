/*
 * Turns zone-file text into a table of banner items. The parser walks the lines and gathers a
 * section's keys as plain strings; the next [banner] line or the end of the text closes the
 * section, and only then are its values checked and made into an item. Validity times, absolute or
 * relative, become seconds since 1970 and are written out again in one day-first form. Items
 * collect in a local table that replaces the caller's at the very end, so a fault anywhere leaves
 * the old table in place.
 */
#include "server/core/zone_file.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "ade/file_utilities.h"
#include "platform/calendar.h"
#include "server/store/campaign_text.h"

namespace AdServer {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Also drops the "\r" that getline leaves on lines ending in "\r\n". The casts matter because
// isspace is undefined for negative char values.
std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// The shared formatter takes milliseconds; callers have already limited the seconds to years 1 to
// 9999, so the product fits easily in 64 bits.
std::string DayFirst(std::int64_t seconds) { return CampaignDayFirst(seconds * 1000); }

// Reads up to `max_digits` decimal digits at `pos` into `*value`.
bool ReadNumber(const std::string& text, std::size_t* pos, std::size_t max_digits,
                std::int64_t* value) {
  const std::size_t start = *pos;
  *value = 0;
  // Stopping at the limit leaves surplus digits for the caller's next check to refuse: in
  // "123.1.2009" the day reads as 12, and the "3" then fails the test for a dot.
  while (*pos < text.size() && *pos - start < max_digits &&
         std::isdigit(static_cast<unsigned char>(text[*pos]))) {
    *value = *value * 10 + (text[*pos] - '0');
    ++*pos;
  }
  // At least one digit is required, so an empty field such as the month in "1..2009" fails.
  return *pos > start;
}

// Moves the position on only when the character matches; at the end of the text it fails without
// reading further.
bool Expect(const std::string& text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) return false;
  ++*pos;
  return true;
}

// "D.M.YYYY" with an optional " H:M:S"; seconds since 1970 in `*seconds`.
bool ParseAbsolute(const std::string& text, std::int64_t* seconds) {
  std::size_t pos = 0;
  // The time of day starts at zero, so a date alone means midnight.
  std::int64_t day, month, year, hour = 0, minute = 0, second = 0;
  if (!ReadNumber(text, &pos, 2, &day) || !Expect(text, &pos, '.') ||
      !ReadNumber(text, &pos, 2, &month) || !Expect(text, &pos, '.') ||
      !ReadNumber(text, &pos, 4, &year)) {
    return false;
  }
  // Whatever follows the year must be one space and a complete time reaching the end of the text:
  // "01.01.2009 1:2" fails for want of seconds, and a five-digit year fails because its last digit
  // is not a space.
  if (pos < text.size()) {
    if (!Expect(text, &pos, ' ') || !ReadNumber(text, &pos, 2, &hour) || !Expect(text, &pos, ':') ||
        !ReadNumber(text, &pos, 2, &minute) || !Expect(text, &pos, ':') ||
        !ReadNumber(text, &pos, 2, &second) || pos != text.size()) {
      return false;
    }
  }
  // The month is checked before DaysInMonth is asked about it. Lower bounds for the time fields
  // are not needed, since ReadNumber yields no negative values.
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      day > platform::DaysInMonth(year, static_cast<unsigned>(month)) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  *seconds =
      platform::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
          kSecondsPerDay +
      hour * 3600 + minute * 60 + second;
  return true;
}

// "+N" or "-N" followed by s, m, h or d.
bool ParseOffset(const std::string& text, std::int64_t* offset) {
  // The shortest valid offset has three characters: a sign, one digit and a unit.
  if (text.size() < 3 || (text[0] != '+' && text[0] != '-')) return false;
  std::size_t pos = 1;
  std::int64_t amount;
  // Nine digits keep any offset far inside 64 bits and the years printable.
  if (!ReadNumber(text, &pos, 9, &amount) || pos + 1 != text.size()) return false;
  std::int64_t unit;
  switch (text[pos]) {
    case 's':
      unit = 1;
      break;
    case 'm':
      unit = 60;
      break;
    case 'h':
      unit = 3600;
      break;
    case 'd':
      unit = kSecondsPerDay;
      break;
    default:
      return false;
  }
  // Limits the offset to 100000 years of 366 days. With nine digits at most, this can only refuse
  // hours and days: "+999999999d" exceeds the limit of 36600000 days. Dividing the limit by the
  // unit keeps the check ahead of the multiplication.
  if (amount > std::int64_t{100000} * 366 * kSecondsPerDay / unit) return false;
  *offset = (text[0] == '-' ? -amount : amount) * unit;
  return true;
}

// Iterating as unsigned char lets bytes from 0x80 up pass; as signed values they would be below
// 0x20 and count as control characters.
bool HasControlBytes(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// One [banner] section being read.
struct Section {
  // Line of the [banner] header, reported for faults that belong to the section as a whole, such
  // as a missing key.
  int line = 0;
  std::map<std::string, std::string> values;
  std::map<std::string, int> lines;  // where each key was given
};

// Returns false so that callers can report and leave in one return statement.
bool Fail(std::string* error, int line, const std::string& what) {
  *error = "line " + std::to_string(line) + ": " + what;
  return false;
}

// Checks a completed section and appends its item as the last step, so a refused section adds
// nothing to the table.
bool FinishSection(const Section& section, const platform::SystemTime& now, ZoneTable* zones,
                   std::string* error) {
  // The fallback applies only to a key that was not given. "start =" with nothing after it stays
  // empty and is refused as a time; it does not become "now".
  auto value = [&section](const char* key, const char* fallback) {
    auto it = section.values.find(key);
    return it == section.values.end() ? std::string(fallback) : it->second;
  };
  for (const char* key : {"zone", "place", "content"}) {
    // A required key given with an empty value counts as missing.
    if (value(key, "").empty()) {
      return Fail(error, section.line, std::string("banner without \"") + key + "\"");
    }
  }
  ADE::BannerItem item;
  item.contentName = value("content", "");
  item.placeId = value("place", "");
  item.text3 = value("text3", "");
  item.text4 = value("text4", "");
  item.text7 = value("text7", "");
  item.minFraction = value("min_fraction", "0");
  item.minSizeRatio = value("min_size_ratio", "0");
  if (!ADE::IsPlainFileName(item.contentName)) {
    return Fail(error, section.line,
                "content \"" + item.contentName + "\" is not a plain file name");
  }
  for (const char* key : {"min_fraction", "min_size_ratio"}) {
    const auto given = section.lines.find(key);
    if (given == section.lines.end()) continue;  // the default "0"
    const std::string& number = section.values.at(key);
    if (!IsDecimalText(number)) {
      return Fail(error, given->second, "threshold \"" + number + "\" is not a number");
    }
    // The check does not alter the number: the item carries the text as written, so "0.50" is not
    // shortened to "0.5".
    if (!FitsClientReal(number)) {
      return Fail(error, given->second, "threshold \"" + number + "\" is not a finite 32-bit real");
    }
  }
  const std::string start = value("start", "now");
  const std::string end = value("end", "+365d");
  if (!ResolveValidityTime(start, now, &item.startTime)) {
    return Fail(error, section.line, "start \"" + start + "\" is not a time");
  }
  if (!ResolveValidityTime(end, now, &item.endTime)) {
    return Fail(error, section.line, "end \"" + end + "\" is not a time");
  }
  (*zones)[value("zone", "")].push_back(item);
  return true;
}

}  // namespace

bool ResolveValidityTime(const std::string& text, const platform::SystemTime& now,
                         std::string* day_first) {
  const std::int64_t now_seconds =
      platform::DaysFromCivil(now.wYear, now.wMonth, now.wDay) * kSecondsPerDay +
      std::int64_t{now.wHour} * 3600 + std::int64_t{now.wMinute} * 60 + now.wSecond;
  std::int64_t seconds = 0;
  // Has to come before text[0] is looked at below.
  if (text.empty()) return false;
  if (text == "now") {
    seconds = now_seconds;
  } else if (text.compare(0, 3, "now") == 0 || text[0] == '+' || text[0] == '-') {
    std::int64_t offset;
    // After the prefix is cut, "now+1d" and "+1d" are the same offset. "now-" leaves a lone sign,
    // which ParseOffset refuses as too short.
    if (!ParseOffset(text.compare(0, 3, "now") == 0 ? text.substr(3) : text, &offset)) return false;
    seconds = now_seconds + offset;
  } else if (!ParseAbsolute(text, &seconds)) {
    return false;
  }
  // The client keeps 16 bits of the year; stay in years it can read.
  const std::int64_t first = platform::DaysFromCivil(1, 1, 1) * kSecondsPerDay;
  // The last second of 31.12.9999, so that whole day is still accepted.
  const std::int64_t last =
      platform::DaysFromCivil(9999, 12, 31) * kSecondsPerDay + kSecondsPerDay - 1;
  // Catches relative times too: "+30000000d" is within ParseOffset's limit but lands far beyond
  // year 9999. `*day_first` is left untouched on failure.
  if (seconds < first || seconds > last) return false;
  *day_first = DayFirst(seconds);
  return true;
}

// Text without any [banner] section is valid and replaces `*zones` with an empty table.
bool ParseZoneFile(const std::string& text, const platform::SystemTime& now, ZoneTable* zones,
                   std::string* error) {
  static const std::set<std::string> kKeys = {"zone",           "place", "content", "min_fraction",
                                              "min_size_ratio", "start", "end",     "text3",
                                              "text4",          "text7"};
  ZoneTable read;
  Section section;
  bool in_section = false;
  std::istringstream lines(text);
  std::string raw;
  int number = 0;
  while (std::getline(lines, raw)) {
    ++number;
    const std::string line = Trim(raw);
    // Comments are recognized only at the start of a line; a "#" after a value is part of that
    // value.
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line == "[banner]") {
      // A new header closes the section before it, so a missing key or bad time there is found
      // only now, though it is reported with the earlier section's own line numbers.
      if (in_section && !FinishSection(section, now, &read, error)) return false;
      section = Section();
      section.line = number;
      in_section = true;
      continue;
    }
    if (line[0] == '[') return Fail(error, number, "unknown section " + line);
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return Fail(error, number, "expected \"key = value\"");
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (!in_section) return Fail(error, number, "\"" + key + "\" before the first [banner]");
    if (kKeys.count(key) == 0) return Fail(error, number, "unknown key \"" + key + "\"");
    if (HasControlBytes(value)) return Fail(error, number, "control character in \"" + key + "\"");
    // emplace does not overwrite an existing key, and its result reveals the repetition.
    if (!section.values.emplace(key, value).second) {
      return Fail(error, number, "\"" + key + "\" given twice");
    }
    section.lines[key] = number;
  }
  // The last section has no header after it to close it.
  if (in_section && !FinishSection(section, now, &read, error)) return false;
  zones->swap(read);
  return true;
}

bool ReadZoneFile(const std::string& path, const platform::SystemTime& now, ZoneTable* zones,
                  std::string* error) {
  // Binary mode passes line endings through unchanged; Trim deals with them.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read the zone file " + path;
    return false;
  }
  std::ostringstream text;
  // An empty file inserts nothing, so the text stays empty and parses to an empty table.
  text << in.rdbuf();
  if (!ParseZoneFile(text.str(), now, zones, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace AdServer
