// libFuzzer harness for the fields of the console's campaign forms
// (server/console/console_forms.h): an application/x-www-form-urlencoded
// body read into its fields, and those read as a zone item.
//
// Properties:
//  - nothing crashes or reads past its input;
//  - an item read has a place without blanks or control bytes, a plain
//    banner name, decimal thresholds, carried texts without control bytes
//    and no end before its start;
//  - its times, shown and read again, are the same times.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/console/console_forms.h"
#include "server/console/console_http.h"

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "console_form_fuzz: %s (%zu bytes)\n", what, text.size());
  std::abort();
}

bool Plain(const std::string& text, bool blanks) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F || (!blanks && c == ' ')) return false;
  }
  return true;
}

bool Decimal(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos &&
         text.front() != '.' && text.back() != '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const AdServer::QueryParameters fields = AdServer::FormParameters(body);
  AdServer::StoredItem item;
  std::string error;
  if (AdServer::ItemFromForm(fields, &item, &error)) {
    if (item.place.empty() || !Plain(item.place, false)) Fail("a bad place read", body);
    if (!AdServer::IsBannerName(item.content)) Fail("a bad banner name read", body);
    if (!Decimal(item.min_fraction) || !Decimal(item.min_size_ratio)) {
      Fail("a threshold that is not a decimal", body);
    }
    for (const std::string* text : {&item.text3, &item.text4, &item.text7}) {
      if (!Plain(*text, true)) Fail("a control byte in a carried text", body);
    }
    if (item.end_ms < item.start_ms) Fail("an end before its start", body);
    for (std::int64_t ms : {item.start_ms, item.end_ms}) {
      std::int64_t again = -1;
      if (!AdServer::ParseUtcTime(AdServer::UtcTimeText(ms), &again) || again != ms) {
        Fail("a time that does not read back", body);
      }
    }
  } else if (error.empty()) {
    Fail("a refusal without a reason", body);
  }
  AdServer::IsZoneName(AdServer::FormField(fields, "zone"));
  std::size_t index = 0;
  AdServer::ParseIndex(AdServer::FormField(fields, "index"), 1000, &index);
  return 0;
}
