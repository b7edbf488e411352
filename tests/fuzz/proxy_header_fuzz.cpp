// libFuzzer harness for AdServer::ProxyHeader, the reader of the header a
// load balancer puts before a connection's bytes, fed as the ad port feeds
// it: the input's first byte chooses the size of the pieces the rest
// arrives in.
//
// Besides crashes and out-of-bounds access, it checks that the header never
// takes more bytes than there are, takes nothing once done or refused, and
// ends where a plain reading of the same bytes says it ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/core/proxy_header.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "proxy_header_fuzz: %s\n", what);
  std::abort();
}

// Where a well-formed header in `data` ends; 0 for none complete.
std::size_t ExpectedEnd(const std::uint8_t* data, std::size_t size) {
  if (size < 16 || std::memcmp(data, AdServer::ProxyHeader::kSignature, 12) != 0) return 0;
  return 16 + (static_cast<std::size_t>(data[14]) << 8 | data[15]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] + 1u;
  ++data;
  --size;
  AdServer::ProxyHeader header;
  AdServer::ProxyHeader::Result r = AdServer::ProxyHeader::Result::kNeedMore;
  std::size_t used = 0;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t n = std::min(piece, size - at);
    std::vector<char> part(data + at, data + at + n);
    const char* p = part.data();
    std::size_t left = part.size();
    const AdServer::ProxyHeader::Result before = r;
    r = header.Feed(&p, &left);
    if (left > part.size() || p != part.data() + (part.size() - left)) Fail("bad position");
    if (before != AdServer::ProxyHeader::Result::kNeedMore && left != part.size()) {
      Fail("bytes taken after the end");
    }
    if (before != AdServer::ProxyHeader::Result::kNeedMore && r != before) Fail("result changed");
    used += part.size() - left;
  }
  if (r == AdServer::ProxyHeader::Result::kDone) {
    if (used != ExpectedEnd(data, size)) Fail("the header ended in the wrong place");
    if (header.has_address() && (data[13] >> 4) != 1) Fail("an address without IPv4");
  }
  if (r == AdServer::ProxyHeader::Result::kNeedMore && used != size) Fail("bytes left unread");
  return 0;
}
