/*
 * Turns the text fields of a posted form into a StoredItem, or into one message about the first
 * field that fails. FormField fetches and trims each value, the small predicates judge its form,
 * and ParseUtcTime reads the two times by walking a shared position through the text with Digits
 * and Expect. The parsers write their result only after every check has passed, so on failure a
 * caller's value stays as it was. UtcTimeText goes the other way, from milliseconds to text.
 */
#include "server/console/console_forms.h"

#include <cctype>
#include <cstdio>

#include "ade/file_utilities.h"
#include "platform/calendar.h"
#include "server/console/console_strings.h"

namespace AdServer {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// `count` digits of `text` from `*at`.
bool Digits(const std::string& text, std::size_t* at, std::size_t count, unsigned* value) {
  // On failure `*at` stays where it was, but `*value` may already hold the digits read so far, so
  // callers must drop it.
  if (*at + count > text.size()) return false;
  *value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsDigit(text[*at + i])) return false;
    *value = *value * 10 + static_cast<unsigned>(text[*at + i] - '0');
  }
  *at += count;
  return true;
}

// Takes one character if it is any of those in `any_of`, and moves `*at` only then; " T" thus
// accepts a blank or a "T", not both.
bool Expect(const std::string& text, std::size_t* at, const char* any_of) {
  if (*at >= text.size()) return false;
  for (const char* c = any_of; *c != '\0'; ++c) {
    if (text[*at] == *c) {
      ++*at;
      return true;
    }
  }
  return false;
}

bool IsPlaceId(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (unsigned char c : text) {
    // Leaves 0x21 to 0x7E. The loop reads unsigned char, so bytes from 0x80 up are refused by the
    // upper bound instead of turning negative where char is signed.
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// Accepts 1 to 9 digits, then optionally a point and 1 to 9 more. Signs, exponents, ".5" and "1."
// are refused.
bool IsDecimal(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && IsDigit(text[at])) ++at;
  if (at == 0 || at > 9) return false;
  if (at == text.size()) return true;
  if (text[at] != '.') return false;
  // `point` is the index of the first digit after the point: for "0.25" it is 2 and `at` ends at
  // 4, so there are two decimals.
  const std::size_t point = ++at;
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at == text.size() && at > point && at - point <= 9;
}

// Empty text passes, and so do bytes from 0x80 up, which lets UTF-8 through; the limit counts
// bytes, not characters.
bool IsCarriedText(const std::string& text) {
  if (text.size() > kMaxCarriedText) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Returns false so that a check can set the message and leave in one statement.
bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

}  // namespace

// A missing field and one of blanks alone both come back empty, so callers cannot tell them apart.
std::string FormField(const QueryParameters& fields, const std::string& name) {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : TrimText(it->second, " \t\r\n");
}

bool IsZoneName(const std::string& text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    // The cast is needed because std::isalnum is undefined for a negative char.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '_' && c != '-') {
      return false;
    }
  }
  return true;
}

bool IsBannerName(const std::string& text) {
  return text.size() <= 255 && IsCarriedText(text) && ADE::IsPlainFileName(text);
}

bool ItemFromForm(const QueryParameters& fields, StoredItem* item, std::string* error) {
  // Everything is read into a local item and moved to `*item` at the end, so a form that fails
  // halfway changes nothing there.
  StoredItem read;
  read.place = FormField(fields, "place");
  if (!IsPlaceId(read.place)) {
    return Fail(error, "the place is 1 to 128 printable characters without blanks");
  }
  read.content = FormField(fields, "content");
  if (!IsBannerName(read.content)) {
    return Fail(error, "the banner is not a plain file name");
  }
  // The pairs point into `read`, so the loop fills its members directly. An empty field is stored
  // as "0"; other values are kept as the text given, not converted to a number.
  for (auto field : {std::make_pair("min_fraction", &read.min_fraction),
                     std::make_pair("min_size_ratio", &read.min_size_ratio)}) {
    const std::string text = FormField(fields, field.first);
    if (!text.empty() && !IsDecimal(text)) {
      return Fail(error, std::string("the ") + field.first + " is not a decimal such as 0.25");
    }
    *field.second = text.empty() ? "0" : text;
  }
  for (auto field : {std::make_pair("text3", &read.text3), std::make_pair("text4", &read.text4),
                     std::make_pair("text7", &read.text7)}) {
    *field.second = FormField(fields, field.first);
    if (!IsCarriedText(*field.second)) {
      return Fail(error, std::string("the ") + field.first + " is longer than " +
                             std::to_string(kMaxCarriedText) +
                             " bytes or holds a control character");
    }
  }
  if (!ParseUtcTime(FormField(fields, "start"), &read.start_ms)) {
    return Fail(error, "the start is not a UTC time such as 2027-01-31 18:00");
  }
  if (!ParseUtcTime(FormField(fields, "end"), &read.end_ms)) {
    return Fail(error, "the end is not a UTC time such as 2027-12-31 23:59:59");
  }
  // An end equal to the start is accepted.
  if (read.end_ms < read.start_ms) return Fail(error, "the end is before the start");
  *item = std::move(read);
  return true;
}

bool ParseUtcTime(const std::string& text, std::int64_t* ms) {
  std::size_t at = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, &at, 4, &year) || !Expect(text, &at, "-") || !Digits(text, &at, 2, &month) ||
      !Expect(text, &at, "-") || !Digits(text, &at, 2, &day) || !Expect(text, &at, " T") ||
      !Digits(text, &at, 2, &hour) || !Expect(text, &at, ":") || !Digits(text, &at, 2, &minute)) {
    return false;
  }
  // Seconds may be left out and then stay 0, but whatever follows the minutes must begin with ":"
  // and two digits.
  if (at < text.size() && (!Expect(text, &at, ":") || !Digits(text, &at, 2, &second))) {
    return false;
  }
  // Text left over, such as a trailing "Z", is refused. The month is tested before DaysInMonth is
  // called with it. "1970-01-02 00:01" passes and gives 86400000 + 60000 = 86460000 ms.
  if (at != text.size() || year < 1970 || month < 1 || month > 12 || day < 1 ||
      day > platform::DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  *ms = platform::DaysFromCivil(year, month, day) * kMsPerDay +
        ((hour * 60 + minute) * 60 + second) * std::int64_t{1000};
  return true;
}

// Writes seconds always and a blank between date and time, a form ParseUtcTime reads back for the
// years 1970 to 9999; a five-digit year would fail there.
std::string UtcTimeText(std::int64_t ms) {
  const platform::CivilTime t = platform::CivilFromMs(ms);
  char text[48];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u",
                static_cast<long long>(t.date.year), t.date.month, t.date.day, t.hour, t.minute,
                t.second);
  return text;
}

bool ParseIndex(const std::string& text, std::size_t limit, std::size_t* index) {
  // Nine digits give at most 999999999, which fits a 32-bit size_t, so the sum below cannot
  // overflow. Leading zeros are allowed: "007" is 7.
  if (text.empty() || text.size() > 9) return false;
  std::size_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  // `limit` itself is out of range, so a limit of 0, as for an empty list, refuses every index.
  if (value >= limit) return false;
  *index = value;
  return true;
}

}  // namespace AdServer
