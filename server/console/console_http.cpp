/*
 * Decodes urlencoded text into parameters and finds headers whatever the case of their names. A
 * request's header names are stored lowered, so a lookup lowers just the name asked for; a
 * response keeps names as they were set and lowers both sides to compare.
 */
#include "server/console/console_http.h"

#include <cctype>

namespace AdServer {
namespace {

std::string Lowered(std::string text) {
  // tolower is undefined for negative values, which a plain char above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // "%2F" gives 2 * 16 + 15 = 47, a slash.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Steps over both digits, so decoded text is not decoded again: "%2541" becomes "%41".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

bool ConsoleRequest::has_header(const std::string& name) const {
  return headers.count(Lowered(name)) != 0;
}

std::string ConsoleRequest::get_header_value(const std::string& name) const {
  const auto it = headers.find(Lowered(name));
  return it == headers.end() ? std::string() : it->second;
}

std::string ConsoleRequest::get_param_value(const std::string& name) const {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

void ConsoleResponse::set_header(const std::string& name, const std::string& value) {
  for (auto& header : headers) {
    // A second set replaces the value and keeps the first spelling of the name.
    if (Lowered(header.first) == Lowered(name)) {
      header.second = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

std::string ConsoleResponse::get_header_value(const std::string& name) const {
  for (const auto& header : headers) {
    if (Lowered(header.first) == Lowered(name)) return header.second;
  }
  return std::string();
}

QueryParameters FormParameters(const std::string& body) {
  QueryParameters parameters;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    if (!pair.empty()) {
      // Splits before decoding, so an escaped "=" or "&" stays data. Only the first "=" counts:
      // "a=b=c" is the name a with the value "b=c".
      const std::size_t equals = pair.find('=');
      parameters.emplace(
          FormDecoded(pair.substr(0, equals)),
          equals == std::string::npos ? std::string() : FormDecoded(pair.substr(equals + 1)));
    }
    // After the last pair this is one past the size, which ends the loop.
    start = end + 1;
  }
  return parameters;
}

}  // namespace AdServer
