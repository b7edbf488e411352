// One HTTP request and its answer as the console's routes see them, apart
// from the HTTP library underneath (console_server.cpp fills and sends
// them).
//
// Thread safety: plain values; each belongs to one request.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_HTTP_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_HTTP_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/console/console_query.h"

namespace AdServer {

struct ConsoleRequest {
  std::string method;
  std::string path;         // without the query
  std::string remote_addr;  // the peer's dotted address
  std::string body;         // a form's, at most the body bound
  QueryParameters params;   // of the query, or of a posted form
  // Header names lowered; of a header given twice, the first.
  std::map<std::string, std::string> headers;

  bool has_header(const std::string& name) const;
  // Empty when absent.
  std::string get_header_value(const std::string& name) const;
  bool has_param(const std::string& name) const { return params.count(name) != 0; }
  std::string get_param_value(const std::string& name) const;
};

struct ConsoleResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string type;  // Content-Type; empty: none

  void set_header(const std::string& name, const std::string& value);
  std::string get_header_value(const std::string& name) const;
  void set_content(std::string content, const std::string& content_type) {
    body = std::move(content);
    type = content_type;
  }
};

// The name=value pairs of an application/x-www-form-urlencoded body (or a
// query text): '+' is a blank and %HH a byte; a bad escape stays as it is.
QueryParameters FormParameters(const std::string& body);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_HTTP_H_
