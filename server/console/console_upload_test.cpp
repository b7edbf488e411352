/*
 * Runs ParseUpload on whole multipart bodies and BannerTypeOf on leading bytes. Part and Body
 * build their texts around the boundary that kType names, so the literals must change together:
 * lines in a body show six dashes, two for the delimiter and four from the boundary itself. One
 * intact body serves as the base for several refusals and for the test that cuts it at successive
 * lengths.
 */
#include "server/console/console_upload.h"

#include <gtest/gtest.h>

#include <string>

namespace AdServer {
namespace {

const char kType[] = "multipart/form-data; boundary=----XyZ";
// The length is given because the literal holds zero bytes, at the first of which a plain
// conversion would stop.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// The line break after `data` is the start of the next boundary, so the result needs another Part
// or a closing line behind it.
std::string Part(const std::string& disposition, const std::string& data) {
  return "------XyZ\r\nContent-Disposition: form-data; " + disposition +
         "\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
}

std::string Body(const std::string& file) {
  return Part("name=\"csrf\"", "abc") + Part("name=\"file\"; filename=\"a.png\"", file) +
         "------XyZ--\r\n";
}

TEST(ParseUploadTest, ReadsTheFieldsAndTheFileOfABrowsersForm) {
  UploadedForm form;
  std::string error;
  // Bytes that look like a boundary but are not one stay in the file.
  const std::string file = kPng + "\r\n------XyY\r\n--";
  // The limit equals the file's size, which shows that a file exactly at the limit is accepted.
  ASSERT_EQ(ParseUpload(kType, Body(file), file.size(), &form, &error), UploadFault::kNone)
      << error;
  EXPECT_EQ(form.fields.find("csrf")->second, "abc");
  EXPECT_TRUE(form.has_file);
  EXPECT_EQ(form.file_field, "file");
  EXPECT_EQ(form.file_name, "a.png");
  EXPECT_EQ(form.file_bytes, file);
  // A quoted boundary and an escaped quote in the file name.
  ASSERT_EQ(ParseUpload("Multipart/Form-Data; charset=utf-8; boundary=\"----XyZ\"",
                        Part("name=\"f\"; filename=\"a\\\"b.gif\"", "GIF89a") + "------XyZ--", 10,
                        &form, &error),
            UploadFault::kNone)
      << error;
  // `form` still held the first upload; success replaces it whole. This body also ends right after
  // the closing dashes, without a line break.
  EXPECT_EQ(form.file_name, "a\"b.gif");
}

TEST(ParseUploadTest, RefusesBadBodiesWithTheirFault) {
  const std::string good = Body(kPng);
  // The closing line of `good` is 13 bytes long. Cutting 13 leaves the file part with no boundary
  // after it; cutting 20 also takes the line break before that line and the last five bytes of the
  // file.
  const struct {
    const char* what;
    std::string type;
    std::string body;
    UploadFault fault;
  } cases[] = {
      {"a urlencoded form", "application/x-www-form-urlencoded", "a=b", UploadFault::kNotMultipart},
      {"no Content-Type", "", good, UploadFault::kNotMultipart},
      {"missing boundary", "multipart/form-data", good, UploadFault::kMalformed},
      {"empty boundary", "multipart/form-data; boundary=", good, UploadFault::kMalformed},
      {"unclosed quoted boundary", "multipart/form-data; boundary=\"----XyZ", good,
       UploadFault::kMalformed},
      {"boundary too long", "multipart/form-data; boundary=" + std::string(71, 'a'), good,
       UploadFault::kMalformed},
      {"another boundary", "multipart/form-data; boundary=----Other", good,
       UploadFault::kMalformed},
      {"empty body", kType, "", UploadFault::kMalformed},
      {"truncated part", kType, good.substr(0, good.size() - 20), UploadFault::kMalformed},
      {"no closing boundary", kType, good.substr(0, good.size() - 13), UploadFault::kMalformed},
      {"part without header end", kType, "------XyZ\r\nContent-Disposition: form-data; name=\"a\"",
       UploadFault::kMalformed},
      {"part without a name", kType, Part("filename=\"a.png\"", kPng) + "------XyZ--",
       UploadFault::kMalformed},
      {"not form-data", kType,
       "------XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n------XyZ--",
       UploadFault::kMalformed},
      {"part header block too long", kType,
       "------XyZ\r\nX: " + std::string(kMaxPartHeaderBytes, 'a') +
           "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nx\r\n------XyZ--",
       UploadFault::kMalformed},
      {"two files", kType,
       Part("name=\"a\"; filename=\"a.png\"", kPng) + Part("name=\"b\"; filename=\"b.png\"", kPng) +
           "------XyZ--",
       UploadFault::kMalformed},
      {"oversize file", kType, Body(kPng + "x"), UploadFault::kTooLarge},
      {"oversize field", kType,
       Part("name=\"a\"", std::string(kMaxUploadFieldBytes + 1, 'a')) + "------XyZ--",
       UploadFault::kTooLarge},
  };
  for (const auto& c : cases) {
    UploadedForm form;
    std::string error;
    // With the limit at kPng.size(), the intact file just fits, so the oversize case exceeds it by
    // a single byte and the other cases fail for their own reason.
    EXPECT_EQ(ParseUpload(c.type, c.body, kPng.size(), &form, &error), c.fault) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(ParseUploadTest, EveryCutOfAGoodBodyIsRefusedWithinItsBytes) {
  // Each prefix in a buffer of its own size, so a sanitizer sees an overread.
  const std::string good = Body(kPng);
  // Stops short of the cut that loses just the final line break, because a body ending in the
  // closing dashes is complete. The longest cut tried ends in a single dash.
  for (std::size_t size = 0; size + 2 < good.size(); ++size) {
    const std::string cut = good.substr(0, size);
    UploadedForm form;
    std::string error;
    EXPECT_NE(ParseUpload(kType, cut, kPng.size(), &form, &error), UploadFault::kNone) << size;
  }
}

TEST(BannerTypeOfTest, KnowsTheFourImageTypesByTheirFirstBytes) {
  // 18 bytes, the fewest that can pass as BMP: the mark, 12 bytes of file header and a size of
  // 0x28, which is 40. The 0x29 case below differs in that size alone and must be refused.
  std::string bmp = "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
  const struct {
    std::string bytes;
    const char* type;
  } cases[] = {
      {"GIF89a\x01\x00", "GIF"},
      {"GIF87a", "GIF"},
      {kPng, "PNG"},
      {"\xff\xd8\xff\xe0", "JPEG"},
      {bmp, "BMP"},
      {"", ""},
      {"GIF88a", ""},
      {kPng.substr(0, 7), ""},
      {"\xff\xd8", ""},
      {"BM", ""},
      {"BM" + std::string(12, '\0') + std::string("\x29\0\0\0", 4), ""},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", ""},
      {"%PDF-1.7", ""},
      {"\x7f"
       "ELF",
       ""},
  };
  // A failure prints the length, as many of these inputs are not printable.
  for (const auto& c : cases) EXPECT_EQ(BannerTypeOf(c.bytes), c.type) << c.bytes.size();
}

}  // namespace
}  // namespace AdServer
