#include "server/core/frame_assembler.h"

#include <algorithm>

namespace AdServer {

void FrameAssembler::Reserve(std::size_t need) {
  if (need <= body_.capacity()) return;
  // A frame of up to one step gets its whole length at once; a longer one
  // grows a step beyond what has arrived at a time. So the buffer never
  // holds more than one step beyond what arrived (the memory budget counts
  // what peers sent), and no string of ever larger buffers is left behind
  // in the heap.
  const std::size_t grown = length_ <= kGrowthStep ? length_ : need + kGrowthStep;
  body_.reserve(std::min<std::size_t>(grown, length_));
}

void FrameAssembler::Release() {
  std::vector<char>().swap(body_);
  complete_ = false;
}

FrameAssembler::Result FrameAssembler::Feed(const char** data, std::size_t* size) {
  if (complete_) {
    body_.clear();
    complete_ = false;
  }
  if (header_got_ == 4 && length_ > max_length_) return Result::kTooLong;
  while (*size > 0) {
    if (header_got_ < 4) {
      const std::size_t take = std::min<std::size_t>(4 - header_got_, *size);
      for (std::size_t i = 0; i < take; ++i) {
        header_[header_got_ + i] = static_cast<unsigned char>((*data)[i]);
      }
      header_got_ += take;
      *data += take;
      *size -= take;
      if (header_got_ < 4) return Result::kNeedMore;
      length_ = static_cast<std::uint32_t>(header_[0]) |
                static_cast<std::uint32_t>(header_[1]) << 8 |
                static_cast<std::uint32_t>(header_[2]) << 16 |
                static_cast<std::uint32_t>(header_[3]) << 24;
      if (length_ > max_length_) return Result::kTooLong;
      if (length_ == 0) {
        header_got_ = 0;  // a probe
        continue;
      }
    }
    const std::size_t take = std::min<std::size_t>(length_ - body_.size(), *size);
    Reserve(body_.size() + take);
    body_.insert(body_.end(), *data, *data + take);
    *data += take;
    *size -= take;
    if (body_.size() == length_) {
      header_got_ = 0;
      complete_ = true;
      return Result::kFrame;
    }
  }
  return Result::kNeedMore;
}

}  // namespace AdServer
