// Whole-file reads and writes and the paths of stored files.
//
// Files are opened untranslated (a line feed stays one byte) with sharing
// allowed, so other handles may read and write the same file meanwhile. A
// write without the append flag replaces the file atomically: the bytes go to
// a temporary file in the same folder, which is then moved over the old one,
// so a reader (or a restart after a crash) sees the old file or the new one,
// never a mixture or a truncated file. Nothing here makes folders or logs.
//
// Thread safety: every function is stateless and may run on any thread. They
// do not coordinate access to one file: callers that append to and rewrite
// the same file from several threads hold a lock of their own.
#ifndef QUIBEX_ADE_FILE_UTILITIES_H_
#define QUIBEX_ADE_FILE_UTILITIES_H_

#include <string>

#include "platform/malloc_buffer.h"

namespace ADE {

// True when `name` names a file directly inside a folder and nothing else:
// not empty, no "\", "/", ":" or NUL byte, not made of dots and spaces only
// ("." and ".." among them), and not a Windows device name such as "NUL" or
// "com1.txt", which would not name a file of the folder.
bool IsPlainFileName(const std::string& name);

// folder + separator + prefix + name. Empty (no file) when the folder is empty
// (no storage configured) or name or prefix + name is not a plain file name.
std::string StoredFilePath(const std::string& folder, const std::string& name,
                           const std::string& prefix);

// The whole file in a new malloc'd buffer (one byte allocated for an empty
// file, so the result is not null), its size in `length`. Null, with `length`
// 0, when the file cannot be opened or read whole, or is larger than an int.
platform::MallocBuffer ReadWholeFile(const std::string& path, int& length);

// Writes `length` bytes. With `append`, adds them at the end of the file,
// creating it if needed. Without, replaces the file atomically
// (WriteTemporaryFile then CommitTemporaryFile), and `length` 0 leaves an
// empty file. False when nothing could be written (bad arguments, the file or
// folder not writable); a failed replacement leaves the old file as it was.
bool WriteWholeFile(const std::string& path, const void* data, int length, bool append);

// First step of a replacement: writes the bytes to a new temporary file in the
// folder of `path` and returns its path, or an empty text on failure (nothing
// is then left behind). Each call uses a name of its own, so that concurrent
// writers of one path never share a temporary file.
std::string WriteTemporaryFile(const std::string& path, const void* data, int length);

// Second step: moves the temporary file over `path` in one step. On failure
// the temporary file is removed, `path` is unchanged, and the result is false.
bool CommitTemporaryFile(const std::string& temporary, const std::string& path);

// Appends line + suffix to the file StoredFilePath(folder, name, prefix).
// Writes nothing, and returns false, when there is no such path (no storage
// folder, or not a plain name) or the write fails; true when it was written.
bool AppendStoredText(const std::string& line, const std::string& folder, const std::string& name,
                      const std::string& prefix, const std::string& suffix);

}  // namespace ADE

#endif  // QUIBEX_ADE_FILE_UTILITIES_H_
