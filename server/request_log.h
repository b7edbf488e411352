// AdServer::RequestLog: one line per request on a stream (standard error
// for the server): UTC time, peer, kind, zone or content name, result.
//
//   2026-12-23T01:14:00.123Z 127.0.0.1 kind=2 name="DUNVIKCOMMON_MAINZONE" items=4
//
// Names come from the network: bytes outside printable ASCII are written as
// \xHH and long names are cut, so a line stays one line. The pass phrase is
// never given to it.
//
// Thread safety: Write may be called from any thread; lines never mix.
#ifndef QUIBEX_SERVER_REQUEST_LOG_H_
#define QUIBEX_SERVER_REQUEST_LOG_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/mutex.h"

namespace AdServer {

class RequestLog {
 public:
  // Writes to `out` (not owned); null writes nothing.
  explicit RequestLog(std::FILE* out) : out_(out) {}

  // `kind` below 0 writes "kind=-" (no request was read).
  void Write(const std::string& peer, std::int32_t kind, const std::string& name,
             const std::string& result);
  // A line of the server itself ("listening on port 9901").
  void Note(const std::string& text);

  // The text of an IPv4 address in host byte order.
  static std::string PeerText(std::uint32_t address);
  // `name` made safe for one line.
  static std::string Escape(const std::string& name);

 private:
  void Line(const std::string& text);

  platform::Mutex mutex_;
  std::FILE* const out_ GUARDED_BY(mutex_);
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_REQUEST_LOG_H_
