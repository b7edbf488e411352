/*
 * Splits a multipart/form-data body into text fields and at most one file, and names an image type
 * from leading bytes. ParseUpload takes the boundary from the Content-Type through
 * HeaderParameter, then walks the body with one index that stands just past a boundary at the top
 * of each turn; ReadPartHeaders tells it whether the part is a field or a file. Results gather in
 * a local form that reaches the caller only after the closing boundary, so a refused upload leaves
 * `*form` as it was. BannerTypeOf is separate and is not called by ParseUpload.
 */
#include "server/console/console_upload.h"

#include <cctype>
#include <cstring>

#include "server/console/console_strings.h"

namespace AdServer {
namespace {

// The characters a boundary may hold (RFC 2046 bchars).
bool BoundaryCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
         std::strchr("'()+_,-./:=? ", c) != nullptr;
}

// The value of parameter `name` of a header value "type; a=b; c=\"d\"";
// false when it is not there or its quotes do not close.
bool HeaderParameter(const std::string& value, const std::string& name, std::string* out) {
  // Starts at the first semicolon, so the leading type is never taken for a parameter. `name` must
  // be given in lower case, because only the key read from the header is lowered.
  std::size_t at = value.find(';');
  while (at != std::string::npos && at < value.size()) {
    ++at;
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
    const std::size_t equals = value.find('=', at);
    if (equals == std::string::npos) return false;
    const std::string key = LowerText(TrimText(value.substr(at, equals - at)));
    std::size_t pos = equals + 1;
    std::string text;
    if (pos < value.size() && value[pos] == '"') {
      ++pos;
      for (;; ++pos) {
        if (pos >= value.size()) return false;
        if (value[pos] == '"') break;
        // The backslash is dropped and the character after it is taken literally, so an escaped
        // quote does not end the value: a\"b.gif reads as a"b.gif.
        if (value[pos] == '\\' && pos + 1 < value.size()) ++pos;
        text += value[pos];
      }
      ++pos;
      // The search resumes after the closing quote, so a semicolon inside the quotes stays part of
      // the value.
      at = value.find(';', pos);
    } else {
      at = value.find(';', pos);
      text = TrimText(value.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
    }
    // The first parameter with this name wins; later ones are not looked at.
    if (key == name) {
      *out = text;
      return true;
    }
  }
  return false;
}

struct PartHeaders {
  std::string name;
  std::string file_name;
  bool has_file_name = false;
};

bool ReadPartHeaders(const std::string& block, PartHeaders* part) {
  bool disposition = false;
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find("\r\n", at);
    // The caller cuts the block off before the blank line, so its last header has no line break of
    // its own. `at` then goes past the end, which stops the loop.
    if (end == std::string::npos) end = block.size();
    const std::string line = block.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    // Other headers, such as Content-Type, are ignored, but each line must still have a colon.
    if (LowerText(TrimText(line.substr(0, colon))) != "content-disposition") continue;
    // A second Content-Disposition is refused, so a part cannot carry two names.
    if (disposition) return false;
    disposition = true;
    const std::string value = TrimText(line.substr(colon + 1));
    if (LowerText(TrimText(value.substr(0, value.find(';')))) != "form-data") return false;
    if (!HeaderParameter(value, "name", &part->name) || part->name.empty()) return false;
    part->has_file_name = HeaderParameter(value, "filename", &part->file_name);
  }
  // Still false when the block had no Content-Disposition, which refuses the part.
  return disposition;
}

UploadFault Fault(UploadFault fault, const std::string& why, std::string* error) {
  *error = why;
  return fault;
}

}  // namespace

UploadFault ParseUpload(const std::string& content_type, const std::string& body,
                        std::size_t max_file_bytes, UploadedForm* form, std::string* error) {
  const std::string type = LowerText(TrimText(content_type.substr(0, content_type.find(';'))));
  if (type != "multipart/form-data") {
    return Fault(UploadFault::kNotMultipart, "the upload is not sent as multipart/form-data",
                 error);
  }
  std::string boundary;
  if (!HeaderParameter(content_type, "boundary", &boundary) || boundary.empty() ||
      boundary.size() > 70 || boundary.back() == ' ') {
    return Fault(UploadFault::kMalformed, "the upload's Content-Type names no valid boundary",
                 error);
  }
  for (char c : boundary) {
    if (!BoundaryCharacter(c)) {
      return Fault(UploadFault::kMalformed, "the upload's boundary holds a character it may not",
                   error);
    }
  }
  const std::string delimiter = "--" + boundary;
  // The line break before a boundary belongs to the boundary, not to the data. Searching for both
  // together keeps it out of the file, and boundary text inside a file without that line break
  // does not end the part.
  const std::string separator = "\r\n" + delimiter;
  // The body must open with the boundary at its first byte; text ahead of it is refused.
  if (body.compare(0, delimiter.size(), delimiter) != 0) {
    return Fault(UploadFault::kMalformed, "the upload does not begin with its boundary", error);
  }
  UploadedForm read;
  std::size_t parts = 0;
  std::size_t at = delimiter.size();
  for (;;) {
    // `at` is the end of a match and so at most body.size(), where compare sees an empty text
    // instead of throwing. Bytes after the closing boundary are not looked at.
    if (body.compare(at, 2, "--") == 0) break;  // the closing boundary
    if (body.compare(at, 2, "\r\n") != 0) {
      return Fault(UploadFault::kMalformed, "a boundary line of the upload is cut short", error);
    }
    at += 2;
    // Counted before the part is read, so the 17th part is refused whatever it holds.
    if (++parts > kMaxUploadParts) {
      return Fault(UploadFault::kTooLarge, "the upload has too many parts", error);
    }
    const std::size_t block_end = body.find("\r\n\r\n", at);
    if (block_end == std::string::npos || block_end - at > kMaxPartHeaderBytes) {
      return Fault(UploadFault::kMalformed, "a part of the upload has no whole header block",
                   error);
    }
    PartHeaders headers;
    if (!ReadPartHeaders(body.substr(at, block_end - at), &headers)) {
      return Fault(UploadFault::kMalformed,
                   "a part of the upload has no form-data Content-Disposition with a name", error);
    }
    const std::size_t data = block_end + 4;
    // An empty part is found too: its separator begins right at `data`, which gives a size of 0.
    const std::size_t data_end = body.find(separator, data);
    if (data_end == std::string::npos) {
      return Fault(UploadFault::kMalformed, "the upload is cut short: its last part does not end",
                   error);
    }
    const std::size_t size = data_end - data;
    // Three cases: the first file, a text field, and any further file, which is refused. Sizes are
    // compared before substr, so data over its limit is never copied.
    if (headers.has_file_name && !read.has_file) {
      if (size > max_file_bytes) {
        return Fault(UploadFault::kTooLarge,
                     "the file is larger than " + std::to_string(max_file_bytes) + " bytes", error);
      }
      read.has_file = true;
      read.file_field = headers.name;
      read.file_name = headers.file_name;
      read.file_bytes = body.substr(data, size);
    } else if (!headers.has_file_name) {
      if (size > kMaxUploadFieldBytes) {
        return Fault(UploadFault::kTooLarge, "a field of the upload is too long", error);
      }
      read.fields.emplace(headers.name, body.substr(data, size));
    } else {
      return Fault(UploadFault::kMalformed, "the upload holds more than one file", error);
    }
    // Moves to just behind the boundary, where the next turn expects either the closing dashes or
    // a line break.
    at = data_end + separator.size();
  }
  *form = std::move(read);
  return UploadFault::kNone;
}

std::string BannerTypeOf(const std::string& bytes) {
  const auto starts = [&bytes](const char* magic, std::size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
  };
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return "GIF";
  if (starts("\x89PNG\r\n\x1a\n", 8)) return "PNG";
  if (starts("\xff\xd8\xff", 3)) return "JPEG";
  // "BM", then the file header's 12 bytes and the size of the bitmap header
  // that follows: one of the sizes its versions have.
  if (starts("BM", 2) && bytes.size() >= 18) {
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Reads the size least significant byte first: 28 00 00 00 is 40. The upper two bytes are
    // widened before the shift, since a byte promotes to int and a high bit moved by 24 would not
    // fit a 32-bit one.
    const unsigned long info = byte(14) | byte(15) << 8 |
                               static_cast<unsigned long>(byte(16)) << 16 |
                               static_cast<unsigned long>(byte(17)) << 24;
    for (unsigned long known : {12ul, 40ul, 52ul, 56ul, 64ul, 108ul, 124ul}) {
      if (info == known) return "BMP";
    }
  }
  return std::string();
}

}  // namespace AdServer
