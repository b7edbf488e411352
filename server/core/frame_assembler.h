// AdServer::FrameAssembler: cuts the bytes a connection receives, in pieces
// of any size, into frames (a 4-byte little-endian body length, then the
// body), for an event loop that is handed whatever the socket had. Empty
// frames (a peer's keep-alive probes) are skipped. The body is kept only as
// far as it has arrived, so a peer that merely announces a long frame costs
// no more memory than it sent.
//
// Thread safety: none; one connection's loop thread uses it.
#ifndef QUIBEX_SERVER_FRAME_ASSEMBLER_H_
#define QUIBEX_SERVER_FRAME_ASSEMBLER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace AdServer {

class FrameAssembler {
 public:
  enum class Result {
    kNeedMore,  // every byte given was taken; no frame is complete
    kFrame,     // a frame is complete: body() holds it
    kTooLong,   // a frame announced more than the limit: nothing more is taken
  };

  // A body buffer holds at most this much beyond what has arrived.
  static constexpr std::size_t kGrowthStep = std::size_t{64} * 1024;

  explicit FrameAssembler(std::uint32_t max_length) : max_length_(max_length) {}

  // Takes bytes from `*data` (`*size` of them), moving both past what it
  // took; stops after the first complete frame. The body of a kFrame stays
  // valid until the next call.
  Result Feed(const char** data, std::size_t* size);
  // vector: its reserve takes exactly what is asked (a string's may double).
  const std::vector<char>& body() const { return body_; }
  // The same, for changing its bytes in place (decrypting them, say).
  std::vector<char>& body() { return body_; }
  // Bytes held of the frame under way (its length field included).
  std::size_t Held() const { return header_got_ + body_.size(); }
  // The capacity of the body buffer (what the frame under way costs).
  std::size_t Capacity() const { return body_.capacity(); }
  // Gives the memory of a completed body back.
  void Release();

 private:
  void Reserve(std::size_t need);

  const std::uint32_t max_length_;
  unsigned char header_[4] = {0, 0, 0, 0};
  std::size_t header_got_ = 0;
  std::uint32_t length_ = 0;  // of the body under way, once header_got_ is 4
  std::vector<char> body_;
  bool complete_ = false;  // body_ holds a frame handed out by the last Feed
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_FRAME_ASSEMBLER_H_
