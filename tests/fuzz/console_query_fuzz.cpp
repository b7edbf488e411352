// libFuzzer harness for the console's query parameters and client texts
// (server/console/console_query.h, console_text.h).
//
// The input is a query text: pairs split at '&', name and value at the first
// '=' (the HTTP library decodes percent escapes before the console sees
// them, so the bytes here stand for decoded ones). Properties:
//  - ParseConsoleQuery never crashes; when it accepts, the range is not
//    empty, the paging is within its bounds and the time chart has at most
//    1000 bars; when it refuses, it says why;
//  - every name and value escaped for HTML is well-formed UTF-8 without
//    < > & " ' other than in character references, and as a JSON string
//    without raw control characters or < > &.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/console/console_query.h"
#include "server/console/console_text.h"

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "console_query_fuzz: %s (%zu bytes)\n", what, text.size());
  std::abort();
}

bool WellFormedUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || s.size() - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

void CheckEscapes(const std::string& text) {
  const std::string html = AdServer::HtmlText(text);
  if (!WellFormedUtf8(html)) Fail("HtmlText made bad UTF-8", text);
  if (html.find_first_of("<>\"'") != std::string::npos) Fail("HtmlText left markup", text);
  for (std::size_t at = html.find('&'); at != std::string::npos; at = html.find('&', at + 1)) {
    const std::size_t end = html.find(';', at);
    if (end == std::string::npos || end - at > 5) Fail("HtmlText left a bare &", text);
  }
  std::string json;
  AdServer::AppendJsonString(&json, text);
  if (!WellFormedUtf8(json)) Fail("AppendJsonString made bad UTF-8", text);
  for (std::size_t i = 1; i + 1 < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c < 0x20 || c == '<' || c == '>' || c == '&') Fail("a raw byte in JSON", text);
    if (c == '"' && json[i - 1] != '\\') Fail("an unescaped quote in JSON", text);
  }
  if (!WellFormedUtf8(AdServer::ShortText(text, 8))) Fail("ShortText made bad UTF-8", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  AdServer::QueryParameters parameters;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    const std::string name = pair.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    CheckEscapes(name);
    CheckEscapes(value);
    parameters.emplace(name, value);
    start = end + 1;
  }
  const unsigned all = AdServer::kQueryRange | AdServer::kQueryPlace | AdServer::kQueryBucket |
                       AdServer::kQueryPaging | AdServer::kQueryFormat;
  AdServer::ConsoleQuery query;
  std::string error;
  // 2026-12-23T14:25:00Z
  if (AdServer::ParseConsoleQuery(parameters, all, 1798035900000, &query, &error)) {
    if (query.range.from_ms >= query.range.to_ms) Fail("an empty range accepted", text);
    const std::int64_t bars =
        (query.range.to_ms - 1) / query.bucket_ms - query.range.from_ms / query.bucket_ms + 1;
    if (bars > 1000) Fail("more than 1000 bars accepted", text);
    if (query.offset < 0 || query.offset > 1000000000 || query.limit < 1 || query.limit > 1000) {
      Fail("paging out of bounds accepted", text);
    }
    if (query.place.size() > 1024) Fail("a long place accepted", text);
    if (query.has_after) {
      // The key's text, as an answer gives it, reads back as the same key.
      AdServer::ConsoleQuery again;
      const bool read = AdServer::ParseConsoleQuery(
          {{"after", AdServer::EntryKeyText(query.after)}}, all, 1798035900000, &again, &error);
      if (query.after.digest.size() != 32 || !read || again.after.digest != query.after.digest ||
          again.after.receivedMs != query.after.receivedMs ||
          again.after.position != query.after.position) {
        Fail("an entry key that does not read back", text);
      }
    }
  } else if (error.empty()) {
    Fail("refused without a reason", text);
  }
  return 0;
}
