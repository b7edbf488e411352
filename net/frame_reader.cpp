/*
 * Run takes a 4-byte header from the source, decodes the length, lets ReadBody fill the one
 * buffer, then lends that buffer to the sink. The buffer is kept between frames and calls, so each
 * body overwrites the last. A source failure in header or body ends the loop with the source's own
 * result.
 */
#include "net/frame_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace NET {

namespace {

// Shifting bytes makes host byte order and alignment irrelevant: 10 27 00 00 (hex) gives 10000.
std::uint32_t GetLittleEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

FrameReader::FrameReader(std::uint32_t max_length)
    : max_length_(max_length < kMaxFrameLength ? max_length : kMaxFrameLength) {}

FrameReader::~FrameReader() { delete[] buffer_; }

FrameReader::Read FrameReader::Run(const Source& source, const Sink& sink) {
  if (buffer_ == nullptr) {
    buffer_ = new (std::nothrow) char[kInitialReceiveBuffer];
    if (buffer_ == nullptr) return Read::kLost;
    capacity_ = kInitialReceiveBuffer;
  }
  for (;;) {
    unsigned char header[4];
    Read read = source(reinterpret_cast<char*>(header), 4);
    if (read != Read::kDone) return read;
    const std::uint32_t length = GetLittleEndian32(header);
    if (length == 0) continue;  // the peer's keep-alive probe
    // Nothing can be read past a frame above the limit without taking it:
    // the connection is given up.
    if (length > max_length_) return Read::kLost;
    read = ReadBody(source, length);
    if (read != Read::kDone) return read;
    // The cast cannot overflow: max_length_ is at most 64 MiB.
    sink(buffer_, static_cast<int>(length));
  }
}

FrameReader::Read FrameReader::ReadBody(const Source& source, std::uint32_t length) {
  std::uint32_t got = 0;
  while (got < length) {
    std::uint32_t capacity = capacity_;
    if (got == capacity) {
      // Full: grow with what has arrived, keeping it.
      const std::uint32_t grown = capacity >= length / 2 ? length : capacity * 2;
      // For a 25000-byte body, capacity goes 10000, 20000, 25000. If allocation fails, buffer_ and
      // capacity_ still match.
      char* bigger = new (std::nothrow) char[grown];
      if (bigger == nullptr) return Read::kLost;
      std::memcpy(bigger, buffer_, got);
      delete[] buffer_;
      buffer_ = bigger;
      capacity_ = capacity = grown;
    }
    // Stops at the buffer's end; growth above keeps this nonzero.
    const std::uint32_t want = std::min(length, capacity) - got;
    const Read read = source(buffer_ + got, want);
    if (read != Read::kDone) return read;
    got += want;
  }
  return Read::kDone;
}

}  // namespace NET
