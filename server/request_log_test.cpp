/*
 * Writes two lines to a temporary file through RequestLog, reads them back and checks the
 * escaping, the cut and the form without a name.
 */
#include "server/request_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace AdServer {
namespace {

std::string Written(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

TEST(RequestLogTest, NameFromTheNetworkStaysOnOneEscapedCutLine) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  RequestLog log(file);
  // The name has 7 + 100 = 107 bytes; the cut at 80 keeps 73 of the z's and adds the dots.
  log.Write(RequestLog::PeerText(0x7F000001), 2,
            std::string("a\nb\"c\\\x01", 7) + std::string(100, 'z'), "items=0");
  log.Write("10.1.2.3", -1, "", "closed: no request within 500 ms");
  const std::string text = Written(file);
  std::fclose(file);
  const std::size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  const std::string first = text.substr(0, first_end);
  EXPECT_NE(first.find(" 127.0.0.1 kind=2 name=\"a\\x0ab\\x22c\\x5c\\x01zzz"), std::string::npos)
      << first;
  EXPECT_NE(first.find("z...\" items=0"), std::string::npos) << first;
  // Offset 24 is the stamp's fixed length: 10 for the date, T, 12 for the time, Z.
  EXPECT_EQ(text.substr(first_end + 1).find(" 10.1.2.3 kind=- closed: no request within 500 ms\n"),
            24u);  // after the time stamp
}

}  // namespace
}  // namespace AdServer
