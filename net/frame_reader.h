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

class FrameReader {
 public:
  enum class Read { kDone, kStopped, kLost };
  // Reads exactly `length` bytes into `into`: kDone, or why it could not.
  using Source = std::function<Read(char* into, std::uint32_t length)>;
  // Takes one body; it is valid during the call only.
  using Sink = std::function<void(const char* body, int length)>;

  FrameReader() = default;
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Reads frames from `source` and gives each body to `sink` (empty frames,
  // the peer's keep-alive probes, are skipped) until the source fails
  // (its kStopped or kLost), the buffer cannot grow, or a frame announces
  // more than kMaxFrameLength (both kLost). Never returns kDone.
  Read Run(const Source& source, const Sink& sink);
  // The receive buffer's size now (0 before the first Run).
  std::uint32_t Capacity() const { return capacity_; }

 private:
  // Reads the `length` bytes of a body into the buffer, growing it as the
  // bytes come.
  Read ReadBody(const Source& source, std::uint32_t length);

  std::atomic<std::uint32_t> capacity_{0};
  char* buffer_ = nullptr;  // touched only by the thread in Run
};

}  // namespace NET

#endif  // QUIBEX_NET_FRAME_READER_H_
