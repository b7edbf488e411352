/*
 * Parses the header as a state machine that can stop and resume at any byte. Feed first fills the
 * 16 fixed bytes, has Check judge them and set how much follows, then keeps the IPv4 address block
 * if one is due and counts off the rest. The first kDone or kBad stays for good, so one object
 * serves one header.
 */
#include "server/core/proxy_header.h"

#include <algorithm>
#include <cstring>

namespace AdServer {
namespace {

constexpr unsigned kVersion2 = 0x2;
constexpr unsigned kLocal = 0x0;
constexpr unsigned kProxy = 0x1;
constexpr unsigned kUnspecified = 0x0;
constexpr unsigned kIpv4 = 0x1;
constexpr unsigned kIpv6 = 0x2;
constexpr unsigned kUnix = 0x3;
// The address block's size for each family: a PROXY header whose length is
// shorter contradicts itself.
constexpr std::size_t kIpv4Block = 12;
constexpr std::size_t kIpv6Block = 36;
constexpr std::size_t kUnixBlock = 216;

}  // namespace

const char ProxyHeader::kSignature[kSignatureBytes] = {'\r', '\n', '\r', '\n', '\0', '\r',
                                                       '\n', 'Q',  'U',  'I',  'T',  '\n'};

bool ProxyHeader::LooksLikeOne(const char* data, std::size_t size) {
  // Without the size test an empty input would match, since memcmp over zero bytes reports
  // equality.
  return size > 0 && std::memcmp(data, kSignature, std::min(size, kSignatureBytes)) == 0;
}

ProxyHeader::Result ProxyHeader::Feed(const char** data, std::size_t* size) {
  while (state_ == Result::kNeedMore) {
    // Tested before the check for empty input, so the header is done on the very call that brings
    // its last byte; with a length of 0 that is right after the fixed part.
    if (fixed_got_ == sizeof fixed_ && ipv4_got_ == ipv4_want_ && rest_ == 0) {
      state_ = Result::kDone;
      break;
    }
    if (*size == 0) break;
    std::size_t take = 0;
    if (fixed_got_ < sizeof fixed_) {
      take = std::min(*size, sizeof fixed_ - fixed_got_);
      std::memcpy(fixed_ + fixed_got_, *data, take);
      fixed_got_ += take;
      if (fixed_got_ == sizeof fixed_) state_ = Check();
    } else if (ipv4_got_ < ipv4_want_) {
      take = std::min(*size, ipv4_want_ - ipv4_got_);
      std::memcpy(ipv4_ + ipv4_got_, *data, take);
      ipv4_got_ += take;
      // The address block counts towards the announced length: of 18 bytes, 12 are kept here and 6
      // are left to skip.
      rest_ -= take;
    } else {
      take = std::min(*size, rest_);  // entries after the addresses: skipped
      rest_ -= take;
    }
    *data += take;
    *size -= take;
  }
  if (state_ == Result::kDone && ipv4_want_ > 0 && !has_address_) {
    has_address_ = true;
    address_ = static_cast<std::uint32_t>(ipv4_[0]) << 24 |
               static_cast<std::uint32_t>(ipv4_[1]) << 16 |
               static_cast<std::uint32_t>(ipv4_[2]) << 8 | static_cast<std::uint32_t>(ipv4_[3]);
  }
  return state_;
}

// Reads the fixed 16 bytes once they are all there.
ProxyHeader::Result ProxyHeader::Check() {
  if (std::memcmp(fixed_, kSignature, kSignatureBytes) != 0) return Result::kBad;
  const unsigned version = fixed_[12] >> 4;
  const unsigned command = fixed_[12] & 0x0F;
  const unsigned family = fixed_[13] >> 4;
  rest_ = static_cast<std::size_t>(fixed_[14]) << 8 | fixed_[15];
  if (version != kVersion2 || (command != kLocal && command != kProxy)) return Result::kBad;
  if (command == kProxy) {
    std::size_t block = 0;
    switch (family) {
      case kUnspecified:
        break;
      case kIpv4:
        block = kIpv4Block;
        break;
      case kIpv6:
        block = kIpv6Block;
        break;
      case kUnix:
        block = kUnixBlock;
        break;
      default:
        return Result::kBad;
    }
    // Besides refusing a contradiction, this keeps rest_ from wrapping below zero when Feed takes
    // the 12 address bytes off it.
    if (rest_ < block) return Result::kBad;
    if (family == kIpv4) ipv4_want_ = kIpv4Block;
  }
  return Result::kNeedMore;
}

}  // namespace AdServer
