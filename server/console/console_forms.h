// The fields of the console's campaign forms read into what the campaign
// store keeps, and the UTC times the forms show.
//
// Every field is trimmed of blanks at both ends. A zone name is 1 to 128
// letters, digits and . _ -; a place id 1 to 128 printable ASCII characters
// without blanks; a content name a plain file name; a threshold a plain
// decimal (digits, then at most one point and digits), empty meaning 0; a
// carried text at most kMaxCarriedText bytes without control characters;
// a time "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (a "T" in place of the
// blank, as a browser's date-time field sends it), UTC.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_FORMS_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_FORMS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/console/console_query.h"
#include "server/store/campaign_store.h"

namespace AdServer {

constexpr std::size_t kMaxCarriedText = 1024;

// The first value of `name` in `fields`, trimmed; empty when absent.
std::string FormField(const QueryParameters& fields, const std::string& name);

bool IsZoneName(const std::string& text);
// A plain file name (ADE::IsPlainFileName) of at most 255 bytes without
// control characters.
bool IsBannerName(const std::string& text);

// Reads the item fields (place, content, min_fraction, min_size_ratio,
// text3, text4, text7, start, end). False, with `*error` naming the field,
// when one is missing or bad, or the end is before the start; `*item` is
// then untouched.
bool ItemFromForm(const QueryParameters& fields, StoredItem* item, std::string* error);

// A time in one of the forms above as ms since 1970 UTC; false for
// anything else or a date that does not exist.
bool ParseUtcTime(const std::string& text, std::int64_t* ms);
// "YYYY-MM-DD HH:MM:SS" of `ms` (whole seconds, rounded down).
std::string UtcTimeText(std::int64_t ms);

// A decimal count below `limit`; false for anything else.
bool ParseIndex(const std::string& text, std::size_t limit, std::size_t* index);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_FORMS_H_
