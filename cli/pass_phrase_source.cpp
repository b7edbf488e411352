#include "cli/pass_phrase_source.h"

#include <cstdlib>
#include <fstream>

namespace Cli {

bool ReadPassPhrase(const std::string& file, std::string* pass_phrase, std::string* error) {
  pass_phrase->clear();
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      *error = "cannot read the pass phrase file " + file;
      return false;
    }
    std::getline(in, *pass_phrase);
    if (!pass_phrase->empty() && pass_phrase->back() == '\r') pass_phrase->pop_back();
    if (pass_phrase->empty()) {
      *error = "the pass phrase file " + file + " holds no pass phrase on its first line";
      return false;
    }
    return true;
  }
  // Read once, before the tool starts any thread.
  const char* value = std::getenv("QUIBEX_PASSPHRASE");  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr || *value == '\0') {
    *error = "no pass phrase: set QUIBEX_PASSPHRASE or give --passphrase-file FILE";
    return false;
  }
  *pass_phrase = value;
  return true;
}

}  // namespace Cli
