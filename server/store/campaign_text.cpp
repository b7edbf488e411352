/*
 * Converts campaign items between their stored form, the form served to clients and the text kept
 * in the change log, and checks that they can make those trips. Times are milliseconds in storage
 * and day-first text elsewhere; CampaignDayFirst and CampaignMsOfDayFirst are the two directions,
 * and ServedItem and StoredItemOf build on them. CheckCampaignItem must pass before ZoneText's
 * output can be relied on, because it keeps line breaks out of values and times within four-digit
 * years. The functions share no mutable state.
 */
#include "server/store/campaign_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "ade/file_utilities.h"
#include "platform/calendar.h"

namespace AdServer {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;

// A position past the end is simply no digit, so the scanners need no bounds checks of their own.
// The cast matters because isdigit is undefined for negative char values.
bool IsDigitAt(const std::string& text, std::size_t pos) {
  return pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]));
}

// Skips the digits at `*pos`; how many there were.
std::size_t SkipDigits(const std::string& text, std::size_t* pos) {
  const std::size_t start = *pos;
  while (IsDigitAt(text, *pos)) ++*pos;
  return *pos - start;
}

// The `digits` decimal digits at `pos`; -1 when any of them is none.
std::int64_t FixedNumber(const std::string& text, std::size_t pos, std::size_t digits) {
  // The -1 cannot be mistaken for a number, as a sign is not accepted; callers catch it with their
  // lower range checks.
  std::int64_t value = 0;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    if (!IsDigitAt(text, i)) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A text a zone file gives back as it was written: no control byte, no
// space at either end.
bool IsLineText(const std::string& text) {
  // A newline inside a value would start a line of its own in ZoneText's output. Bytes from 0x80
  // up pass this loop, so UTF-8 text is not refused by it.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return text.empty() || (!std::isspace(static_cast<unsigned char>(text.front())) &&
                          !std::isspace(static_cast<unsigned char>(text.back())));
}

// Returns false so that a check can set the reason and fail in one return statement.
bool Refuse(std::string* why, const std::string& reason) {
  *why = reason;
  return false;
}

void Line(std::string* text, const char* key, const std::string& value) {
  *text += key;
  *text += " = ";
  *text += value;
  *text += '\n';
}

}  // namespace

const std::int64_t kFirstCampaignMs = platform::DaysFromCivil(1, 1, 1) * kMsPerDay;
// Midnight of the last day, plus a day, less one second: 31.12.9999 23:59:59, the last whole
// second that fits a four-digit year.
const std::int64_t kLastCampaignMs =
    platform::DaysFromCivil(9999, 12, 31) * kMsPerDay + kMsPerDay - 1000;

// Years 1 to 9999 give the 19 characters that CampaignMsOfDayFirst reads, with year 1 padded to
// "0001". Milliseconds below a second have no place in the text and are lost.
std::string CampaignDayFirst(std::int64_t ms) {
  const platform::CivilTime t = platform::CivilFromMs(ms);
  char text[48];
  std::snprintf(text, sizeof text, "%02u.%02u.%04lld %02u:%02u:%02u", t.date.day, t.date.month,
                static_cast<long long>(t.date.year), t.hour, t.minute, t.second);
  return text;
}

bool CampaignMsOfDayFirst(const std::string& text, std::int64_t* ms) {
  // "DD.MM.YYYY HH:MM:SS"
  if (text.size() != 19 || text[2] != '.' || text[5] != '.' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':') {
    return false;
  }
  const std::int64_t day = FixedNumber(text, 0, 2);
  const std::int64_t month = FixedNumber(text, 3, 2);
  const std::int64_t year = FixedNumber(text, 6, 4);
  const std::int64_t hour = FixedNumber(text, 11, 2);
  const std::int64_t minute = FixedNumber(text, 14, 2);
  const std::int64_t second = FixedNumber(text, 17, 2);
  // A field that was not all digits is -1 here and fails its lower bound. The month is tested
  // before DaysInMonth is called with it, so that call gets 1 to 12.
  if (year < 1 || month < 1 || month > 12 || day < 1 ||
      day > platform::DaysInMonth(year, static_cast<unsigned>(month)) || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  const std::int64_t days =
      platform::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  *ms = days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * 1000;
  return true;
}

ADE::BannerItem ServedItem(const StoredItem& item) {
  ADE::BannerItem served;
  served.contentName = item.content;
  served.placeId = item.place;
  served.text3 = item.text3;
  served.text4 = item.text4;
  served.minFraction = item.min_fraction;
  served.minSizeRatio = item.min_size_ratio;
  served.text7 = item.text7;
  served.startTime = CampaignDayFirst(item.start_ms);
  served.endTime = CampaignDayFirst(item.end_ms);
  return served;
}

// Undoes ServedItem. It fails only on an unreadable time, leaving `*item` untouched; the other
// fields are copied unchecked, which is CheckCampaignItem's job.
bool StoredItemOf(const ADE::BannerItem& served, StoredItem* item) {
  StoredItem read;
  read.content = served.contentName;
  read.place = served.placeId;
  read.text3 = served.text3;
  read.text4 = served.text4;
  read.min_fraction = served.minFraction;
  read.min_size_ratio = served.minSizeRatio;
  read.text7 = served.text7;
  if (!CampaignMsOfDayFirst(served.startTime, &read.start_ms) ||
      !CampaignMsOfDayFirst(served.endTime, &read.end_ms)) {
    return false;
  }
  *item = std::move(read);
  return true;
}

// Digits on both sides of the point are counted together, so "5." and ".5" pass while "." does
// not. An exponent needs a digit of its own: "1.5e3" passes, "1.5e" fails.
bool IsDecimalText(const std::string& text) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  std::size_t digits = SkipDigits(text, &pos);
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    digits += SkipDigits(text, &pos);
  }
  if (digits == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (SkipDigits(text, &pos) == 0) return false;
  }
  return pos == text.size();
}

bool FitsClientReal(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  // from_chars accepts no leading plus, so the sign is stepped over; it has no bearing on whether
  // the magnitude fits.
  if (p != end && (*p == '+' || *p == '-')) ++p;
  float value = 0.0f;
  const auto result = std::from_chars(p, end, value, std::chars_format::general);
  // "1e50" is out of range for a float, and "1.5x" stops before the end. isfinite is needed as
  // well because from_chars reads "inf" and "nan" without an error.
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool CheckZoneName(const std::string& zone, std::string* why) {
  if (zone.empty()) return Refuse(why, "a zone needs a name");
  if (!IsLineText(zone)) {
    return Refuse(why, "zone \"" + zone + "\": a control character or a space at an end");
  }
  return true;
}

bool CheckCampaignItem(const std::string& zone, const StoredItem& item, std::string* why) {
  if (!CheckZoneName(zone, why)) return false;
  const std::string of = "an item of zone \"" + zone + "\": ";
  if (item.place.empty()) return Refuse(why, of + "no place");
  if (!ADE::IsPlainFileName(item.content)) {
    return Refuse(why, of + "content \"" + item.content + "\" is not a plain file name");
  }
  const std::pair<const char*, const std::string*> texts[] = {{"place", &item.place},
                                                              {"content", &item.content},
                                                              {"text3", &item.text3},
                                                              {"text4", &item.text4},
                                                              {"text7", &item.text7}};
  for (const auto& text : texts) {
    if (!IsLineText(*text.second)) {
      return Refuse(why, of + text.first + ": a control character or a space at an end");
    }
  }
  for (const std::string* threshold : {&item.min_fraction, &item.min_size_ratio}) {
    if (!IsThresholdText(*threshold)) {
      return Refuse(why, of + "threshold \"" + *threshold + "\" is not a finite 32-bit real");
    }
  }
  for (const std::int64_t ms : {item.start_ms, item.end_ms}) {
    // The remainder test also holds before 1970: -1000 passes and -1500 does not. A part of a
    // second would be lost in the day-first text.
    if (ms % 1000 != 0 || ms < kFirstCampaignMs || ms > kLastCampaignMs) {
      return Refuse(
          why, of + "time " + std::to_string(ms) + " ms is no whole second of the years 1 to 9999");
    }
  }
  // An end equal to the start is allowed: with both ends inclusive, the item is valid for that one
  // second.
  if (item.end_ms < item.start_ms) {
    return Refuse(why, of + "its end " + CampaignDayFirst(item.end_ms) + " is before its start " +
                           CampaignDayFirst(item.start_ms));
  }
  return true;
}

std::string ZoneText(const std::string& zone, const std::vector<StoredItem>& items) {
  std::string text;
  for (const StoredItem& item : items) {
    // The blank line goes between items, not after the last, so no items give an empty text.
    // SetZone relies on that to compare an absent zone with an empty list.
    if (!text.empty()) text += '\n';
    text += "[banner]\n";
    Line(&text, "zone", zone);
    Line(&text, "place", item.place);
    Line(&text, "content", item.content);
    Line(&text, "min_fraction", item.min_fraction);
    Line(&text, "min_size_ratio", item.min_size_ratio);
    Line(&text, "start", CampaignDayFirst(item.start_ms));
    Line(&text, "end", CampaignDayFirst(item.end_ms));
    // The carried texts are left out when empty, whereas the fields above are written regardless.
    if (!item.text3.empty()) Line(&text, "text3", item.text3);
    if (!item.text4.empty()) Line(&text, "text4", item.text4);
    if (!item.text7.empty()) Line(&text, "text7", item.text7);
  }
  return text;
}

std::string ZonesText(const StoredZones& zones) {
  std::string text;
  for (const auto& zone : zones) {
    const std::string one = ZoneText(zone.first, zone.second);
    // A zone without items adds neither text nor a separator, so it compares equal to a zone that
    // is not there.
    if (one.empty()) continue;
    if (!text.empty()) text += '\n';
    text += one;
  }
  return text;
}

std::string BannerText(const StoredBanner& banner) {
  return "# banner " + banner.content + ": " + std::to_string(banner.size) + " bytes, SHA-256 " +
         banner.digest_hex + "\n";
}

}  // namespace AdServer
