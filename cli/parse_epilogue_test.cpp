#include "cli/parse_epilogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/version.h"

namespace Cli {
namespace {

std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += static_cast<char>(c);
  return text;
}

struct EpilogueCase {
  ParseResult result;
  int status;
  const char* out;  // "VERSION": the version text
  const char* err;
};

TEST(ParseEpilogueTest, EachResultPrintsItsTextOnItsStreamAndGivesItsStatus) {
  const EpilogueCase cases[] = {
      {ParseResult::kHelp, 0, "USAGE\n", ""},
      {ParseResult::kVersion, 0, "VERSION", ""},
      {ParseResult::kError, 2, "", "prog: unknown option: --x\nUSAGE\n"},
      {ParseResult::kRun, kRunLine, "", ""},
  };
  for (const EpilogueCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(FinishParse(c.result, "prog", "unknown option: --x", "USAGE\n", out, err), c.status);
    const std::string expected_out = std::string(c.out) == "VERSION" ? VersionText("prog") : c.out;
    EXPECT_EQ(Contents(out), expected_out);
    EXPECT_EQ(Contents(err), c.err);
    std::fclose(out);
    std::fclose(err);
  }
}

}  // namespace
}  // namespace Cli
