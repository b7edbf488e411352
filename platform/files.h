// File-system operations that differ between the platforms.
//
// Files are opened with sharing: while one handle has a file open, others may
// read it, write it, rename it and remove it (on Windows a plain fopen would
// lock every other writer, renamer and remover out). One thing Windows still
// refuses: moving another file over a file that any handle holds open. Nothing
// here makes folders.
//
// Thread safety: all functions may be called from any thread; they keep no
// state. They do not coordinate access to one file.
#ifndef QUIBEX_PLATFORM_FILES_H_
#define QUIBEX_PLATFORM_FILES_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The separator between the storage folder and a file name: "\" on Windows,
// "/" elsewhere.
extern const char kPathSeparator[];

enum class FileOpenMode {
  kRead,       // an existing file, for reading from its start
  kCreateNew,  // a file that must not exist yet, for writing; fails if it does
  kAppend,     // for writing at its end, created if missing
};

// Opens `path` untranslated (a line feed stays one byte) with read, write and
// delete sharing, and without handing the descriptor to child processes. The
// caller owns the stream and closes it with fclose. Null on failure (a folder
// included).
std::FILE* OpenSharedFile(const std::string& path, FileOpenMode mode);

// Writes the stream's buffer to the system and waits until the system has put
// the file's bytes on the storage device, so that they survive a power loss.
// False when either step fails. The stream stays open.
bool SyncFile(std::FILE* file);

// Puts the folder's entries (names created, replaced or removed in it) on the
// storage device. `folder` may end in a separator; empty is the current
// folder. On Windows the file system journals its names itself and
// ReplaceFileAtomically writes through, so there it does nothing and returns
// true. False when the folder cannot be opened or synced.
bool SyncFolder(const std::string& folder);

// The index at which the file name of `path` begins: one past its last
// separator, 0 when it has none. path.substr(0, FileNameStart(path)) is the
// folder as SyncFolder and FilesOlderThan take it.
std::size_t FileNameStart(const std::string& path);

// Moves `from` over `to` in one step: a reader sees either the old or the new
// file, never a part. Both must be in the same folder. On Windows the move
// fails while any handle holds `to` open (a reader, a scanner, an indexer), so
// a move so blocked is tried again for up to about half a second. False on
// failure, and `to` is then unchanged.
bool ReplaceFileAtomically(const std::string& from, const std::string& to);

// Removes a file; false if it could not be removed (or did not exist).
bool RemoveFile(const std::string& path);

// Sets the file's modification time to now (a file in use then never looks
// old to FilesOlderThan). False when it cannot be set: a missing file, a
// folder, or no right to change it.
bool TouchFile(const std::string& path);

// The names of the plain files (no folders) directly in `folder` (as for
// SyncFolder). Empty when the folder cannot be listed.
std::vector<std::string> PlainFileNames(const std::string& folder);

// The names of the plain files (no folders) directly in `folder` (as for
// SyncFolder) that were last modified at least `age` ago. Empty when the
// folder cannot be listed.
// std::fopen with a UTF-8 path on every platform (on Windows the wide path,
// so that a name outside the ANSI code page opens its own file); `mode` as
// for std::fopen. Null on failure, also for a path that is not UTF-8 on
// Windows.
std::FILE* OpenFile(const std::string& path, const char* mode);

// Makes the folder and those above it that are missing; true when it is a
// folder afterwards.
bool CreateFolders(const std::string& path);
// The file's size; false when there is no such file.
bool FileSize(const std::string& path, std::uint64_t* size);
// Cuts or extends the file to `size` bytes; false on failure.
bool ResizeFile(const std::string& path, std::uint64_t size);

// This process's id, for file names that no other running process makes.
unsigned long CurrentProcessId();

std::vector<std::string> FilesOlderThan(const std::string& folder, std::chrono::seconds age);

}  // namespace platform

#endif  // QUIBEX_PLATFORM_FILES_H_
