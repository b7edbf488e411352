// Whole-file reads and writes and the paths of stored files.
//
// Files are opened untranslated (a line feed stays one byte) with read, write
// and delete sharing, so other handles may read, write and replace the same
// file meanwhile.
//
// What a write promises. A write without the append flag replaces the file
// atomically and durably: the bytes go to a temporary file in the same folder,
// which is put on the storage device and then moved over the old file, and the
// folder's entry is synced after the move. A reader, or a restart after a
// crash or a power loss, sees the old file or the new one whole, never a
// mixture or a truncated file; after a power loss just after the call
// returned, it may still be the old one. An append has reached the storage
// device when the call returns true; a crash during the call may leave part
// of the appended bytes at the end of the file.
//
// Temporary files are named "~qx" + 8 hex digits + ".tmp" in the folder of
// the file they replace. The first write of a process into a folder removes
// the temporary files there that are older than kStaleTemporaryAge: crashed
// writers leave them, and the age keeps the live writers of other processes
// sharing the folder safe. Nothing here makes folders or logs.
//
// Thread safety: every function may run on any thread. Their state is the set
// of folders already swept and one lock of the process that reads, appends
// and the move of a replacement take in turn (Windows refuses to replace a
// file that is open), both internal. Beyond that they do not coordinate
// access to one file: callers that append to and rewrite the same file from
// several threads hold a lock of their own.
#ifndef QUIBEX_ADE_FILE_UTILITIES_H_
#define QUIBEX_ADE_FILE_UTILITIES_H_

#include <chrono>
#include <string>

#include "platform/malloc_buffer.h"

namespace ADE {

// A temporary file untouched for this long belongs to no live writer: one
// write, sync and move take well under a second, seconds on a slow disk. A
// writer stalled for longer (a suspended machine) finds its temporary file
// gone and fails its write, leaving the old file as it was.
constexpr std::chrono::seconds kStaleTemporaryAge{10 * 60};

// True when `name` names a file directly inside a folder and nothing else:
// not empty, no "\", "/", ":" or NUL byte, not made of dots and spaces only
// ("." and ".." among them), and not a Windows device name such as "NUL" or
// "com1.txt", which would not name a file of the folder.
bool IsPlainFileName(const std::string& name);

// True when `text` is valid UTF-8 (no overlong form, surrogate or point
// beyond U+10FFFF).
bool IsValidUtf8(const std::string& text);

// folder + separator + prefix + name. Empty (no file) when the folder is empty
// (no storage configured) or name or prefix + name is not a plain file name.
std::string StoredFilePath(const std::string& folder, const std::string& name,
                           const std::string& prefix);

// The whole file in a new malloc'd buffer (one byte allocated for an empty
// file, so the result is not null), its size in `length`. Null, with `length`
// 0, when the file cannot be opened or read whole, is a folder, or is larger
// than an int.
platform::MallocBuffer ReadWholeFile(const std::string& path, int& length);

// Writes `length` bytes. With `append`, adds them at the end of the file,
// creating it if needed, and syncs them. Without, replaces the file
// atomically and durably (WriteTemporaryFile then CommitTemporaryFile), and
// `length` 0 leaves an empty file. False when the bytes could not be written
// or synced (bad arguments, the file or folder not writable, the device
// full); a failed replacement leaves the old file as it was.
bool WriteWholeFile(const std::string& path, const void* data, int length, bool append);

// First step of a replacement: writes the bytes to a new temporary file in the
// folder of `path`, puts them on the storage device, and returns its path, or
// an empty text on failure (nothing is then left behind). Each call creates a
// file of its own (never an existing one), so that concurrent writers of one
// path, in this process or another, never share a temporary file.
std::string WriteTemporaryFile(const std::string& path, const void* data, int length);

// Second step: moves the temporary file over `path` in one step and syncs the
// folder's entry. On failure the temporary file is removed, `path` is
// unchanged, and the result is false.
bool CommitTemporaryFile(const std::string& temporary, const std::string& path);

// Appends line + suffix to the file StoredFilePath(folder, name, prefix).
// Writes nothing, and returns false, when there is no such path (no storage
// folder, or not a plain name) or the write fails; true when it was written.
bool AppendStoredText(const std::string& line, const std::string& folder, const std::string& name,
                      const std::string& prefix, const std::string& suffix);

}  // namespace ADE

#endif  // QUIBEX_ADE_FILE_UTILITIES_H_
