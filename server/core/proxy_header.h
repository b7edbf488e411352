// AdServer::ProxyHeader: reads the binary header (version 2) that a load
// balancer puts before a connection's own bytes to say whose connection it
// passes on:
//
//   12 bytes  the signature "\r\n\r\n\0\r\nQUIT\n"
//   1 byte    version (high four bits, 2) and command (low four: 0 LOCAL,
//             1 PROXY)
//   1 byte    address family (high four: 0 unspecified, 1 IPv4, 2 IPv6,
//             3 Unix) and transport (low four)
//   2 bytes   the length of what follows, most significant first
//   then      the addresses (IPv4: source, destination, source port,
//             destination port: 12 bytes), then type-length-value entries
//
// PROXY with IPv4 gives the client's address; LOCAL (the balancer's own
// health check) and the other families give none, and the connection keeps
// its socket's address. The entries after the addresses are skipped unread.
// Bytes are taken as they come, in pieces of any size: at most the 16 fixed
// bytes and the 12 of an IPv4 address block are kept, whatever the length
// says, so a header costs no memory of its own.
//
// Thread safety: none; one per connection. Failures: kBad, and no address.
#ifndef QUIBEX_SERVER_CORE_PROXY_HEADER_H_
#define QUIBEX_SERVER_CORE_PROXY_HEADER_H_

#include <cstddef>
#include <cstdint>

namespace AdServer {

class ProxyHeader {
 public:
  enum class Result {
    kNeedMore,  // all taken, the header not complete yet
    kDone,      // complete: what follows in `*data` is the connection's own
    kBad,       // not a version 2 header, or one that contradicts itself
  };

  static constexpr std::size_t kSignatureBytes = 12;
  static const char kSignature[kSignatureBytes];

  // Takes bytes from `*data` (`*size` of them), moving both past what it
  // used; once kDone or kBad, takes nothing more.
  Result Feed(const char** data, std::size_t* size);

  // After kDone: whether the header gave the client's IPv4 address, and
  // that address (host byte order).
  bool has_address() const { return has_address_; }
  std::uint32_t address() const { return address_; }

  // Whether `data` (`size` bytes) could be the start of a header: its
  // first bytes are the signature's (all twelve, or as many as there are).
  static bool LooksLikeOne(const char* data, std::size_t size);

 private:
  Result Check();

  unsigned char fixed_[16] = {};
  std::size_t fixed_got_ = 0;
  unsigned char ipv4_[12] = {};
  std::size_t ipv4_got_ = 0;
  std::size_t ipv4_want_ = 0;  // 12 for PROXY over IPv4, else 0
  std::size_t rest_ = 0;       // bytes still to skip after the fixed part
  Result state_ = Result::kNeedMore;
  bool has_address_ = false;
  std::uint32_t address_ = 0;
};

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CORE_PROXY_HEADER_H_
