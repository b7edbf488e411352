// NET::FrameReader: cuts a byte stream into frames (a 4-byte little-endian
// body length, then the body) and hands each body on. The bytes come from a
// source that reads exactly what is asked for, so no byte of the next frame
// is ever taken; the socket pipe feeds it from its socket, a fuzzer from a
// buffer split anywhere.
//
// Thread safety: one thread runs Run; Capacity may be read from any thread.
// Owns its receive buffer, which grows with the bytes that arrive (see
// kInitialReceiveBuffer) and is freed with the reader.
#ifndef QUIBEX_NET_FRAME_READER_H_
#define QUIBEX_NET_FRAME_READER_H_

#include <atomic>
#include <cstdint>
#include <functional>

namespace NET {

// Frame: a 4-byte little-endian body length, then the body. A frame whose
// announced length exceeds kMaxFrameLength is a protocol violation: nothing
// is allocated for it and the connection is reported lost. Send refuses
// longer bodies, so every frame this system sends is accepted by its peer.
// A receiver may hold its peers to a lower limit of its own (a server to
// its longest request).
constexpr std::uint32_t kMaxFrameLength = 64u * 1024u * 1024u;
// The receive buffer starts this large. A longer frame makes it grow with
// the bytes that actually arrive (doubling, up to the frame's length), so
// that a peer which only announces a long frame costs no more memory than it
// sent; it never shrinks.
constexpr std::uint32_t kInitialReceiveBuffer = 10000;

class FrameReader {
 public:
  enum class Read { kDone, kStopped, kLost };
  // Reads exactly `length` bytes into `into`: kDone, or why it could not.
  using Source = std::function<Read(char* into, std::uint32_t length)>;
  // Takes one body; it is valid during the call only.
  using Sink = std::function<void(const char* body, int length)>;

  // Frames that announce more than `max_length` (at most kMaxFrameLength)
  // end the reading.
  explicit FrameReader(std::uint32_t max_length = kMaxFrameLength);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Reads frames from `source` and gives each body to `sink` (empty frames,
  // the peer's keep-alive probes, are skipped) until the source fails
  // (its kStopped or kLost), the buffer cannot grow, or a frame announces
  // more than the maximum length (both kLost). Never returns kDone.
  Read Run(const Source& source, const Sink& sink);
  // The receive buffer's size now (0 before the first Run).
  std::uint32_t Capacity() const { return capacity_; }

 private:
  // Reads the `length` bytes of a body into the buffer, growing it as the
  // bytes come.
  Read ReadBody(const Source& source, std::uint32_t length);

  const std::uint32_t max_length_;
  std::atomic<std::uint32_t> capacity_{0};
  char* buffer_ = nullptr;  // touched only by the thread in Run
};

}  // namespace NET

#endif  // QUIBEX_NET_FRAME_READER_H_
