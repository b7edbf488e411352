// The console's banner upload: a multipart/form-data body read whole
// (bounded by the console before it gets here) into its text fields and
// one file, and the file types a banner may have.
//
// The reader takes only what a browser's form sends: a boundary of 1 to 70
// characters in the Content-Type, parts that each begin with the boundary
// line and a header block of at most kMaxPartHeaderBytes, a
// Content-Disposition of "form-data" with a name, and a closing boundary.
// Anything else, a part cut short included, is refused; nothing is read
// beyond the body.
//
// Thread safety: pure functions.
#ifndef QUIBEX_SERVER_CONSOLE_CONSOLE_UPLOAD_H_
#define QUIBEX_SERVER_CONSOLE_CONSOLE_UPLOAD_H_

#include <cstddef>
#include <string>

#include "server/console/console_query.h"

namespace AdServer {

constexpr std::size_t kMaxPartHeaderBytes = 2048;
constexpr std::size_t kMaxUploadParts = 16;
constexpr std::size_t kMaxUploadFieldBytes = 4096;
// What a form's body may hold besides its file: boundaries, part headers
// and text fields.
constexpr std::size_t kUploadOverheadBytes = std::size_t{64} * 1024;

struct UploadedForm {
  QueryParameters fields;  // the text parts, by name
  bool has_file = false;   // a part with a filename (the first one)
  std::string file_field;  // its field name
  std::string file_name;   // the filename as sent (not yet checked)
  std::string file_bytes;
};

enum class UploadFault {
  kNone,
  kNotMultipart,  // another Content-Type: 415
  kMalformed,     // no boundary, a part cut short, a bad part header: 400
  kTooLarge,      // a file above the limit, or too many or too long fields: 413
};

// Reads `body` sent with `content_type`. kNone fills `*form`; otherwise
// `*error` says what is wrong in one sentence.
UploadFault ParseUpload(const std::string& content_type, const std::string& body,
                        std::size_t max_file_bytes, UploadedForm* form, std::string* error);

// The type that the first bytes of `bytes` mark: "GIF", "PNG", "JPEG" or
// "BMP"; empty for anything else.
std::string BannerTypeOf(const std::string& bytes);

}  // namespace AdServer

#endif  // QUIBEX_SERVER_CONSOLE_CONSOLE_UPLOAD_H_
