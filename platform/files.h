// File-system operations that differ between the platforms.
//
// Thread safety: all functions may be called from any thread.
#ifndef QUIBEX_PLATFORM_FILES_H_
#define QUIBEX_PLATFORM_FILES_H_

#include <string>

namespace platform {

// The separator between the storage folder and a file name: "\" on Windows,
// "/" elsewhere.
extern const char kPathSeparator[];

// Moves `from` over `to` in one step: a reader sees either the old or the new
// file, never a part. Both must be in the same folder. False on failure, and
// `to` is then unchanged.
bool ReplaceFileAtomically(const std::string& from, const std::string& to);

// Removes a file; false if it could not be removed (or did not exist).
bool RemoveFile(const std::string& path);

}  // namespace platform

#endif  // QUIBEX_PLATFORM_FILES_H_
