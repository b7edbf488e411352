// libFuzzer harness for the reading of the report list (ADE::ReportListLines)
// and the file names its lines become (ADE::StoredFilePath).
//
// Checks that the lines are the non-empty pieces between line feeds, in
// order, and that a line only ever names a file directly inside the storage
// folder: a line that is not a plain file name yields no path at all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ade/file_utilities.h"
#include "ade/report_handler.h"
#include "platform/files.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "report_list_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = ADE::ReportListLines(content);
  std::vector<std::string> expected;
  std::string piece;
  for (char c : content) {
    if (c != '\n') {
      piece += c;
      continue;
    }
    if (!piece.empty()) expected.push_back(piece);
    piece.clear();
  }
  if (!piece.empty()) expected.push_back(piece);
  if (lines != expected) Fail("the lines differ from the pieces between line feeds");

  const std::string folder = "store";
  for (const std::string& line : lines) {
    const std::string path = ADE::StoredFilePath(folder, line, "");
    if (path.empty()) continue;
    if (path != folder + platform::kPathSeparator + line) Fail("a path is not folder + name");
    if (line.find_first_of("/\\:") != std::string::npos || line.find('\0') != std::string::npos) {
      Fail("a name with a separator was taken as a file of the folder");
    }
    if (line.find_first_not_of(". ") == std::string::npos) Fail("a dots-only name was taken");
  }
  return 0;
}
