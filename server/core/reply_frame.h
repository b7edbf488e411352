// Replies as they go on the wire: a 4-byte little-endian length, then the
// message encrypted with the current pass phrase (the transport layer's
// frame). Null when the cipher fails (no pass phrase set).
//
// Thread safety: stateless; any thread.
#ifndef QUIBEX_SERVER_REPLY_FRAME_H_
#define QUIBEX_SERVER_REPLY_FRAME_H_

#include <memory>
#include <string>

namespace AdServer {

// The frame of the serialized message `message`.
std::shared_ptr<const std::string> ReplyFrame(const std::string& message);

// The frame of the file reply for banner `name` holding `bytes`.
std::shared_ptr<const std::string> FileReplyFrame(const std::string& name, std::string bytes);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_REPLY_FRAME_H_
