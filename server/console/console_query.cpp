/*
 * Turns the request's decoded name/value pairs into a ConsoleQuery, or into a one-sentence error.
 * ParseConsoleQuery first refuses names the endpoint does not take and repeated names, then hands
 * each value to a small strict reader; the time range is read before the bucket width, which
 * depends on it. The readers accept a value only if the whole text fits its form, and a failure
 * travels back as false with the message already set. EntryKeyText writes the paging key that
 * ReadEntryKey reads. Nothing here keeps state between calls.
 */
#include "server/console/console_query.h"

#include <chrono>
#include <cstddef>

#include "platform/calendar.h"

namespace AdServer {
namespace {

// The error messages below spell these limits out as text, so a changed limit needs its message
// changed too. ReadCount takes at most 10 digits, which also bounds how far kMaxOffset can
// usefully grow.
constexpr std::int64_t kMaxBuckets = 1000;
constexpr std::int64_t kWeekMs = 7 * kDayMs;
constexpr std::int64_t kMaxOffset = 1000000000;
constexpr std::int64_t kMaxLimit = 1000;
constexpr std::size_t kMaxPlaceBytes = 1024;

// Reads `count` decimal digits of `text` at `*at` into `*value`.
bool Digits(const std::string& text, std::size_t* at, std::size_t count, int* value) {
  // `*at` must not be past the end, or this unsigned subtraction wraps to a huge number and the
  // check passes. `*at` moves only on success, while `*value` may hold a partial number after a
  // failure.
  if (text.size() - *at < count) return false;
  *value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[*at + i];
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + (c - '0');
  }
  *at += count;
  return true;
}

// Steps over `c` if it is the next character; otherwise leaves `*at` alone, so a caller can also
// use it to probe for an optional character.
bool Expect(const std::string& text, std::size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

// A time in one of the forms of the header; `*date_only` tells whether it
// had no time of day.
bool ReadTime(const std::string& text, std::int64_t* ms, bool* date_only) {
  std::size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
  if (!Digits(text, &at, 4, &year) || !Expect(text, &at, '-') || !Digits(text, &at, 2, &month) ||
      !Expect(text, &at, '-') || !Digits(text, &at, 2, &day)) {
    return false;
  }
  // The month is checked before DaysInMonth is called with it.
  if (year < 1970 || month < 1 || month > 12 || day < 1 ||
      day > static_cast<int>(platform::DaysInMonth(year, static_cast<unsigned>(month)))) {
    return false;
  }
  *date_only = at == text.size();
  // Anything after the date must start with 'T', so "2026-12-23Z" is refused.
  if (!*date_only) {
    if (!Expect(text, &at, 'T') || !Digits(text, &at, 2, &hour) || !Expect(text, &at, ':') ||
        !Digits(text, &at, 2, &minute)) {
      return false;
    }
    if (Expect(text, &at, ':')) {
      if (!Digits(text, &at, 2, &second)) return false;
      // A fraction needs exactly three digits: ".5" fails here, and ".1234" leaves a '4' over that
      // the end check below refuses.
      if (Expect(text, &at, '.') && !Digits(text, &at, 3, &milli)) return false;
    }
    // The result is ignored because the 'Z' is optional; the next line refuses whatever else is
    // left.
    Expect(text, &at, 'Z');
    if (at != text.size() || hour > 23 || minute > 59 || second > 59) return false;
  }
  const std::int64_t days =
      platform::DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  *ms = days * kDayMs + hour * kHourMs + std::int64_t{minute} * 60000 +
        std::int64_t{second} * 1000 + milli;
  return true;
}

bool ReadCount(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t* value) {
  // Ten digits at most keep `n` below 10^10, so the sum cannot overflow before the range check.
  // Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  std::int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

// Uppercase is refused, so a digest has just one accepted spelling, the one EntryKeyText writes.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "RECEIVEDMS.DIGEST.POSITION" (console_query.h).
bool ReadEntryKey(const std::string& text, EntryKey* key) {
  const std::size_t first = text.find('.');
  // At most 15 digits keep the time below 10^15, well inside 64 bits.
  if (first == std::string::npos || first == 0 || first > 15) return false;
  const std::size_t second = first + 1 + 64;
  // With a 13-digit time, `first` is 13 and `second` is 78, so the text needs at least 80
  // characters: the second dot and one digit of the position. This check also keeps the digest
  // loop's reads inside the text.
  if (text.size() < second + 2 || text[second] != '.') return false;
  std::int64_t ms = 0;
  for (std::size_t i = 0; i < first; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    ms = ms * 10 + (text[i] - '0');
  }
  std::string digest;
  for (std::size_t i = first + 1; i < second; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    digest += static_cast<char>(high * 16 + low);
  }
  std::int64_t position = 0;
  if (!ReadCount(text.substr(second + 1), 0, 1000000, &position)) return false;
  *key = EntryKey{ms, digest, position};
  return true;
}

// Which part takes the parameter `name`; 0 for none.
unsigned PartOf(const std::string& name) {
  // A new parameter has to be listed here, or ParseConsoleQuery refuses it as unknown.
  if (name == "from" || name == "to") return kQueryRange;
  if (name == "place") return kQueryPlace;
  if (name == "bucket") return kQueryBucket;
  if (name == "offset" || name == "after" || name == "limit") return kQueryPaging;
  if (name == "format") return kQueryFormat;
  return 0;
}

// A parameter's name as an error message shows it: the name came from the
// request, so it is cut short and shown only as printable ASCII.
std::string Quoted(const std::string& name) {
  std::string out = "'";
  for (std::size_t i = 0; i < name.size() && i < 40; ++i) {
    const char c = name[i];
    // Bytes from 0x80 up become '?' whether char is signed (they are negative and fail the first
    // test) or unsigned (they fail the second).
    out += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return out + (name.size() > 40 ? "...'" : "'");
}

// Returns false so that callers can set the message and fail in one statement.
bool Refuse(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// Null means the parameter is absent, which differs from present but empty. The pointer refers
// into `parameters` and lives no longer than that entry.
const std::string* Find(const QueryParameters& parameters, const char* name) {
  auto it = parameters.find(name);
  return it == parameters.end() ? nullptr : &it->second;
}

bool ReadRange(const QueryParameters& parameters, std::int64_t now_ms, TimeRange* range,
               std::string* error) {
  // Strictly after now: 01:20 gives 02:00, and exactly 01:00 also gives 02:00.
  const std::int64_t hour_end = (now_ms / kHourMs + 1) * kHourMs;
  const std::string* from = Find(parameters, "from");
  const std::string* to = Find(parameters, "to");
  bool date_only = false;
  // `to` is settled first because the default `from` is counted back from it.
  if (to != nullptr && !to->empty()) {
    if (!ReadTime(*to, &range->to_ms, &date_only)) {
      return Refuse(error,
                    "parameter 'to' is not a UTC time such as 2026-12-23 or "
                    "2026-12-23T01:00:00Z");
    }
    // The end is exclusive, so a bare date moves to the next midnight; a bare date as `from` stays
    // at its own midnight.
    if (date_only) range->to_ms += kDayMs;
  } else {
    range->to_ms = hour_end;
  }
  if (from != nullptr && !from->empty()) {
    if (!ReadTime(*from, &range->from_ms, &date_only)) {
      return Refuse(error,
                    "parameter 'from' is not a UTC time such as 2026-12-23 or "
                    "2026-12-23T01:00:00Z");
    }
  } else {
    range->from_ms = range->to_ms - kDayMs;
  }
  if (range->from_ms >= range->to_ms) {
    return Refuse(error, "parameter 'from' must be before 'to'");
  }
  return true;
}

bool ReadBucket(const QueryParameters& parameters, const TimeRange& range, std::int64_t* bucket_ms,
                std::string* error) {
  const std::string* bucket = Find(parameters, "bucket");
  if (bucket == nullptr || bucket->empty()) {
    *bucket_ms = range.to_ms - range.from_ms <= kWeekMs ? kHourMs : kDayMs;
  } else if (*bucket == "hour") {
    *bucket_ms = kHourMs;
  } else if (*bucket == "day") {
    *bucket_ms = kDayMs;
  } else {
    return Refuse(error, "parameter 'bucket' must be 'hour' or 'day'");
  }
  // Bars lie on whole multiples of the width since 1970, so partly covered ones count too. By the
  // hour, 00:30 to 02:30 touches hours 0, 1 and 2, three bars for two hours. The `- 1` keeps an
  // end at exactly 02:00 from adding a bar for hour 2.
  const std::int64_t first = range.from_ms / *bucket_ms;
  const std::int64_t last = (range.to_ms - 1) / *bucket_ms;
  if (last - first + 1 > kMaxBuckets) {
    return Refuse(error, *bucket_ms == kHourMs
                             ? "parameter 'bucket': more than 1000 bars in the range; use "
                               "bucket=day or a shorter range"
                             : "the range from 'from' to 'to' spans more than 1000 days, more "
                               "than the time chart shows");
  }
  return true;
}

}  // namespace

// `*query` is reset first and filled step by step, so after a false return it may be partly filled
// and should not be used.
bool ParseConsoleQuery(const QueryParameters& parameters, unsigned parts, std::int64_t now_ms,
                       ConsoleQuery* query, std::string* error) {
  *query = ConsoleQuery();
  for (auto it = parameters.begin(); it != parameters.end(); ++it) {
    // PartOf gives 0 for a name it does not know, so this one test refuses both unknown names and
    // those belonging to parts the endpoint does not take. The lookups further down can therefore
    // skip testing `parts`.
    if ((PartOf(it->first) & parts) == 0) {
      return Refuse(error, "unknown parameter " + Quoted(it->first));
    }
    if (parameters.count(it->first) > 1) {
      return Refuse(error, "parameter " + Quoted(it->first) + " is given more than once");
    }
  }
  if ((parts & kQueryRange) != 0 && !ReadRange(parameters, now_ms, &query->range, error)) {
    return false;
  }
  if ((parts & kQueryBucket) != 0 &&
      !ReadBucket(parameters, query->range, &query->bucket_ms, error)) {
    return false;
  }
  if (const std::string* place = Find(parameters, "place")) {
    if (place->size() > kMaxPlaceBytes) {
      return Refuse(error, "parameter 'place' is longer than 1024 bytes");
    }
    query->place = *place;
  }
  // Unlike `from`, `to`, `bucket` and `place`, the parameters from here on are refused when
  // present but empty; their defaults apply only when they are absent.
  if (const std::string* offset = Find(parameters, "offset")) {
    if (!ReadCount(*offset, 0, kMaxOffset, &query->offset)) {
      return Refuse(error, "parameter 'offset' must be a whole number from 0 to 1000000000");
    }
  }
  if (const std::string* after = Find(parameters, "after")) {
    // Presence alone conflicts, so even offset=0 is refused beside `after`.
    if (Find(parameters, "offset") != nullptr) {
      return Refuse(error, "parameters 'after' and 'offset' do not go together");
    }
    if (!ReadEntryKey(*after, &query->after)) {
      return Refuse(error, "parameter 'after' must be an entry's key as \"nextAfter\" gives it");
    }
    query->has_after = true;
  }
  if (const std::string* limit = Find(parameters, "limit")) {
    if (!ReadCount(*limit, 1, kMaxLimit, &query->limit)) {
      return Refuse(error, "parameter 'limit' must be a whole number from 1 to 1000");
    }
  }
  if (const std::string* format = Find(parameters, "format")) {
    if (*format == "json") {
      query->format = ConsoleQuery::Format::kJson;
    } else if (*format == "csv") {
      query->format = ConsoleQuery::Format::kCsv;
    } else {
      return Refuse(error, "parameter 'format' must be 'json' or 'csv'");
    }
  }
  return true;
}

// ReadEntryKey takes this text back only for a 32-byte digest, a non-negative time of up to 15
// digits and a position from 0 to 1000000.
std::string EntryKeyText(const EntryKey& key) {
  static const char kHex[] = "0123456789abcdef";
  std::string text = std::to_string(key.receivedMs) + ".";
  for (char c : key.digest) {
    // Without the unsigned cast, a byte such as 0xAF could be negative and index before the start
    // of kHex; with it, the byte gives "af".
    const auto byte = static_cast<unsigned char>(c);
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text + "." + std::to_string(key.position);
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace AdServer
