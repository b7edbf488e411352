// Where the tools take the shared pass phrase from: a file named with
// --passphrase-file, or else the environment variable QUIBEX_PASSPHRASE.
// Never from the command line itself, and the value is never printed.
//
// Thread safety: reads the environment; call it before starting threads.
#ifndef QUIBEX_CLI_PASS_PHRASE_SOURCE_H_
#define QUIBEX_CLI_PASS_PHRASE_SOURCE_H_

#include <string>

namespace Cli {

// With a non-empty `file`: its first line (without the line end). Otherwise
// the environment's QUIBEX_PASSPHRASE. False, with `*error` saying why (never
// the value), when the file cannot be read or the pass phrase is empty.
bool ReadPassPhrase(const std::string& file, std::string* pass_phrase, std::string* error);

}  // namespace Cli

#endif  // QUIBEX_CLI_PASS_PHRASE_SOURCE_H_
