/*
 * Checks the header reader against a table of good and bad headers, each followed by bytes that
 * belong to the connection. Header builds the input, and the parameterized test feeds it in pieces
 * and compares the result, the address and what was left untaken. Two separate tests cover a
 * header that is still incomplete when the input ends and the check of the signature's first
 * bytes.
 */
#include "server/core/proxy_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AdServer {
namespace {

// A version 2 header: `command_byte` and `family_byte` as given, `block`
// after the length, which is block's size plus `extra_length`.
std::string Header(unsigned char command_byte, unsigned char family_byte, const std::string& block,
                   int extra_length = 0) {
  // The size is passed because the signature holds a zero byte, at which a plain C string would
  // end.
  std::string h(ProxyHeader::kSignature, ProxyHeader::kSignatureBytes);
  // A negative extra_length announces less than the block holds: 12 bytes with -1 give a length
  // field of 11.
  const std::size_t length = block.size() + static_cast<std::size_t>(extra_length);
  h += static_cast<char>(command_byte);
  h += static_cast<char>(family_byte);
  h += static_cast<char>(length >> 8);
  h += static_cast<char>(length & 0xFF);
  return h + block;
}

const std::string kIpv4Block("\x0a\x01\x02\x03\x7f\x00\x00\x01\x30\x39\x26\xad", 12);

// One row of the table; has_address is compared only when the expected result is kDone.
struct Case {
  const char* what;
  std::string bytes;
  ProxyHeader::Result result;
  bool has_address;
};

class ProxyHeaderCases : public ::testing::TestWithParam<Case> {};

// Fed one byte at a time and then all at once, with the connection's own
// bytes after it: the header ends exactly where they begin.
TEST_P(ProxyHeaderCases, ReadsTheHeaderInAnyPiecesAndStopsWhereTheConnectionsBytesBegin) {
  const Case& c = GetParam();
  const std::string after = "FRAME";
  const std::string input = c.bytes + after;
  // One byte at a time makes Feed resume inside every field; the whole input at once makes it stop
  // by itself before the trailing bytes.
  for (const std::size_t piece : {std::size_t{1}, input.size()}) {
    ProxyHeader header;
    ProxyHeader::Result r = ProxyHeader::Result::kNeedMore;
    std::size_t at = 0;
    std::string left;
    while (at < input.size() && r == ProxyHeader::Result::kNeedMore) {
      // A buffer of its own for each piece, so that an overread is caught.
      std::vector<char> part(
          input.begin() + static_cast<std::ptrdiff_t>(at),
          input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + piece)));
      const char* p = part.data();
      std::size_t size = part.size();
      r = header.Feed(&p, &size);
      at += part.size();
      // What Feed left of this piece plus what was not fed yet. Once the header is done this has
      // to be exactly "FRAME": a byte too many or too few taken shows here.
      left = std::string(p, size) + input.substr(at);
    }
    EXPECT_EQ(r, c.result) << c.what << " piece " << piece;
    if (c.result == ProxyHeader::Result::kDone) {
      EXPECT_EQ(left, after) << c.what << " piece " << piece;
      EXPECT_EQ(header.has_address(), c.has_address) << c.what;
      if (c.has_address) {
        EXPECT_EQ(header.address(), 0x0a010203u) << c.what;
      }
    }
  }
}

// In the first byte 0x21 is version 2 with PROXY and 0x20 is version 2 with LOCAL; in the second
// 0x11 is IPv4 and 0x21 is IPv6, and the low four bits are not looked at. The inputs are all at
// least 16 bytes long, which the bad ones need, as nothing is judged before the fixed part is
// full.
INSTANTIATE_TEST_SUITE_P(
    Table, ProxyHeaderCases,
    ::testing::Values(
        Case{"PROXY over IPv4", Header(0x21, 0x11, kIpv4Block), ProxyHeader::Result::kDone, true},
        Case{"PROXY over IPv4 with entries after the addresses",
             Header(0x21, 0x11,
                    kIpv4Block + std::string("\x04\x00\x03"
                                             "abc",
                                             6)),
             ProxyHeader::Result::kDone, true},
        Case{"LOCAL, as a health check sends it", Header(0x20, 0x00, ""),
             ProxyHeader::Result::kDone, false},
        Case{"LOCAL with an address block", Header(0x20, 0x11, kIpv4Block),
             ProxyHeader::Result::kDone, false},
        Case{"PROXY over IPv6 keeps the socket's address",
             Header(0x21, 0x21, std::string(36, '\1')), ProxyHeader::Result::kDone, false},
        Case{"PROXY, family unspecified", Header(0x21, 0x00, ""), ProxyHeader::Result::kDone,
             false},
        Case{"version 1 in the version bits", Header(0x11, 0x11, kIpv4Block),
             ProxyHeader::Result::kBad, false},
        Case{"an unknown command", Header(0x22, 0x11, kIpv4Block), ProxyHeader::Result::kBad,
             false},
        Case{"an unknown family", Header(0x21, 0x41, kIpv4Block), ProxyHeader::Result::kBad, false},
        Case{"a length shorter than the IPv4 block", Header(0x21, 0x11, kIpv4Block, -1),
             ProxyHeader::Result::kBad, false},
        Case{"a length shorter than the IPv6 block", Header(0x21, 0x21, std::string(35, '\1')),
             ProxyHeader::Result::kBad, false},
        Case{"a frame, not a header",
             std::string("\x10\x00\x00\x00"
                         "abcdefghijklmnop",
                         20),
             ProxyHeader::Result::kBad, false},
        Case{"the text form of version 1", "PROXY TCP4 10.1.2.3 127.0.0.1 12345 9901\r\n",
             ProxyHeader::Result::kBad, false}));

TEST(ProxyHeaderTest, AHeaderWhoseLengthRunsPastTheInputWaitsForMore) {
  // The length field reads 65535, the most two bytes can say, while only the 12 address bytes
  // follow. Feed takes them all and still has 65523 to skip.
  const std::string h = Header(0x21, 0x11, kIpv4Block, 65535 - 12);
  ProxyHeader header;
  const char* p = h.data();
  std::size_t size = h.size();
  EXPECT_EQ(header.Feed(&p, &size), ProxyHeader::Result::kNeedMore);
  EXPECT_EQ(size, 0u);
}

TEST(ProxyHeaderTest, LooksLikeOneOnlyForTheSignaturesFirstBytes) {
  EXPECT_TRUE(ProxyHeader::LooksLikeOne("\r\n\r\n", 4));
  EXPECT_TRUE(ProxyHeader::LooksLikeOne(ProxyHeader::kSignature, 12));
  // Differs from the signature only in the fourth byte, so each byte given has to count.
  EXPECT_FALSE(ProxyHeader::LooksLikeOne("\r\n\r\r", 4));
  EXPECT_FALSE(ProxyHeader::LooksLikeOne("", 0));
}

}  // namespace
}  // namespace AdServer
