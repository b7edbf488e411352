// libFuzzer harness for the console's banner upload
// (server/console/console_upload.h): a multipart/form-data body, and the
// type check of the file's first bytes.
//
// The input's first line is the Content-Type; the rest is the body.
// Properties:
//  - nothing crashes or reads past its input;
//  - a body read gives a file no larger than the limit, at most
//    kMaxUploadParts parts, and fields and file that are parts of the body;
//  - a file taken as an image begins with its type's mark.
// fuzz-max-len: 8192
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/console/console_upload.h"

namespace {

void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "console_upload_fuzz: %s (%zu bytes)\n", what, text.size());
  std::abort();
}

constexpr std::size_t kLimit = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::size_t line = text.find('\n');
  const std::string type = text.substr(0, line);
  const std::string body = line == std::string::npos ? std::string() : text.substr(line + 1);
  AdServer::UploadedForm form;
  std::string error;
  const AdServer::UploadFault fault = AdServer::ParseUpload(type, body, kLimit, &form, &error);
  if (fault != AdServer::UploadFault::kNone) {
    if (error.empty()) Fail("a refusal without a reason", text);
    return 0;
  }
  if (form.file_bytes.size() > kLimit) Fail("a file above the limit", text);
  if (form.fields.size() + (form.has_file ? 1 : 0) > AdServer::kMaxUploadParts) {
    Fail("more parts than allowed", text);
  }
  if (body.find(form.file_bytes) == std::string::npos) Fail("a file not in the body", text);
  for (const auto& field : form.fields) {
    if (body.find(field.second) == std::string::npos ||
        field.second.size() > AdServer::kMaxUploadFieldBytes) {
      Fail("a field not in the body", text);
    }
  }
  const std::string kind = AdServer::BannerTypeOf(form.file_bytes);
  const std::string& bytes = form.file_bytes;
  if ((kind == "GIF" && bytes.compare(0, 3, "GIF") != 0) ||
      (kind == "PNG" && bytes.compare(0, 4, "\x89PNG") != 0) ||
      (kind == "JPEG" && bytes.compare(0, 2, "\xff\xd8") != 0) ||
      (kind == "BMP" && bytes.compare(0, 2, "BM") != 0)) {
    Fail("an image without its type's mark", text);
  }
  return 0;
}
