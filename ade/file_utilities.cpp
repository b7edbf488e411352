#include "ade/file_utilities.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "platform/files.h"
#include "platform/hex_text.h"
#include "platform/mutex.h"

namespace ADE {

namespace {

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Windows resolves these names to devices in every folder, with any
// extension and with trailing spaces before it.
bool IsDeviceName(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = AsciiUpper(c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$") {
    return true;
  }
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '0' && base[3] <= '9';
}

// Windows drops trailing dots and spaces, so "..." or ".. " could name the
// folder itself or its parent.
bool IsDotsAndSpacesOnly(const std::string& name) {
  return name.find_first_not_of(". ") == std::string::npos;
}

// A token that differs between processes, so that two processes sharing a
// storage folder rarely pick the same temporary name (exclusive creation
// settles the rare clash).
std::uint32_t ProcessToken() {
  static const std::uint32_t token = [] {
    std::uint32_t value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&value));
    try {
      std::random_device device;
      value ^= device();
    } catch (...) {
      // No entropy source: the address alone still varies under ASLR.
    }
    return value;
  }();
  return token;
}

std::string Hex(std::uint32_t value) {
  const unsigned char bytes[] = {
      static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return platform::HexBytes(bytes, sizeof bytes);
}

// Temporary files are named "~qx" + 8 hex digits + ".tmp", whatever file they
// will replace: the name is short and of fixed length, so that any name that
// can be stored directly can also be stored through a temporary file, and a
// leftover is told apart from the stored files by its name alone.
const char kTemporaryStart[] = "~qx";
const char kTemporaryEnd[] = ".tmp";
constexpr std::size_t kTemporaryDigits = 8;
constexpr std::size_t kTemporaryNameLength = 3 + kTemporaryDigits + 4;
// Names tried before a temporary file is given up (each clash is a file that
// another writer made under the same name a moment before).
constexpr int kTemporaryNameAttempts = 8;

std::string TemporaryName() {
  static std::atomic<std::uint32_t> counter{0};
  // An odd multiplier spreads consecutive counts over the whole range, so
  // that the names of two processes seldom meet.
  const std::uint32_t mixed = ProcessToken() ^ (counter.fetch_add(1) * 0x9E3779B9u);
  return kTemporaryStart + Hex(mixed) + kTemporaryEnd;
}

bool IsTemporaryName(const std::string& name) {
  if (name.size() != kTemporaryNameLength || name.compare(0, 3, kTemporaryStart) != 0 ||
      name.compare(3 + kTemporaryDigits, 4, kTemporaryEnd) != 0) {
    return false;
  }
  return name.find_first_not_of("0123456789abcdef", 3) == 3 + kTemporaryDigits;
}

// Removes the temporary files that crashed writers left in `folder`, the
// first time this process writes there. Several processes may share the
// folder, so only files untouched for kStaleTemporaryAge go: a live writer
// keeps its temporary file for the time of one write, sync and move.
platform::Mutex swept_mutex;
// Never destroyed, so that a write during the process's exit still finds it.
std::set<std::string>* swept_folders GUARDED_BY(swept_mutex) = nullptr;

void RemoveStaleTemporaryFilesOnce(const std::string& folder) {
  {
    platform::MutexLock lock(&swept_mutex);
    if (swept_folders == nullptr) swept_folders = new std::set<std::string>();
    if (!swept_folders->insert(folder).second) return;
  }
  for (const std::string& name : platform::FilesOlderThan(folder, kStaleTemporaryAge)) {
    if (IsTemporaryName(name)) platform::RemoveFile(folder + name);
  }
}

// Within this process no file is open for reading or appending while a
// replacement moves a file over another: Windows refuses to replace a file
// that any handle holds open, delete sharing or not. Handles of other
// processes are waited out by ReplaceFileAtomically's retries.
platform::Mutex open_or_replace_mutex;

bool ValidBytes(const void* data, int length) {
  return length >= 0 && (data != nullptr || length == 0);
}

// Writes the bytes to an open file, puts them on the storage device and
// closes the file; false if any step failed.
bool WriteSyncAndClose(std::FILE* file, const void* data, int length) {
  bool ok = length == 0 || std::fwrite(data, 1, static_cast<std::size_t>(length), file) ==
                               static_cast<std::size_t>(length);
  ok = platform::SyncFile(file) && ok;
  return std::fclose(file) == 0 && ok;
}

// The size of an open file, or -1 when it cannot be told or exceeds an int.
// The position is left at the beginning.
long FileSize(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long size = std::ftell(file);
  if (size < 0 || size > INT_MAX) return -1;
  if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

std::string FolderOf(const std::string& path) {
  return path.substr(0, platform::FileNameStart(path));
}

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || IsDotsAndSpacesOnly(name)) return false;
  if (name.find_first_of(std::string("\\/:\0", 4)) != std::string::npos) return false;
  return !IsDeviceName(name);
}

bool IsValidUtf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t point = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      point = lead & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      point = (point << 6) | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and points past U+10FFFF.
    if ((extra == 2 && point < 0x800) || (extra == 3 && point < 0x10000) || point > 0x10FFFF ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

std::string StoredFilePath(const std::string& folder, const std::string& name,
                           const std::string& prefix) {
  if (folder.empty() || !IsPlainFileName(name) || !IsPlainFileName(prefix + name)) return "";
  // Names are server bytes: one that is not UTF-8 would be converted
  // lossily, into another file's name perhaps, on Windows.
  if (!IsValidUtf8(name)) return "";
  return folder + platform::kPathSeparator + prefix + name;
}

platform::MallocBuffer ReadWholeFile(const std::string& path, int& length) {
  length = 0;
  if (path.empty()) return nullptr;
  platform::MutexLock lock(&open_or_replace_mutex);
  std::FILE* file = platform::OpenSharedFile(path, platform::FileOpenMode::kRead);
  if (file == nullptr) return nullptr;
  const long size = FileSize(file);
  platform::MallocBuffer buffer;
  if (size >= 0) {
    buffer.reset(static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1)));
  }
  const bool ok = buffer != nullptr && std::fread(buffer.get(), 1, static_cast<std::size_t>(size),
                                                  file) == static_cast<std::size_t>(size);
  std::fclose(file);
  if (!ok) return nullptr;
  length = static_cast<int>(size);
  return buffer;
}

std::string WriteTemporaryFile(const std::string& path, const void* data, int length) {
  if (path.empty() || !ValidBytes(data, length)) return "";
  const std::string folder = FolderOf(path);
  RemoveStaleTemporaryFilesOnce(folder);
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::string temporary = folder + TemporaryName();
    std::FILE* file = platform::OpenSharedFile(temporary, platform::FileOpenMode::kCreateNew);
    if (file == nullptr) continue;  // taken by another writer, or no folder
    if (WriteSyncAndClose(file, data, length)) return temporary;
    platform::RemoveFile(temporary);
    return "";
  }
  return "";
}

bool CommitTemporaryFile(const std::string& temporary, const std::string& path) {
  if (temporary.empty() || path.empty()) return false;
  bool moved;
  {
    platform::MutexLock lock(&open_or_replace_mutex);
    moved = platform::ReplaceFileAtomically(temporary, path);
  }
  if (!moved) {
    platform::RemoveFile(temporary);
    return false;
  }
  // The new name is in place; should its entry not reach the storage device,
  // a power loss brings back the old file whole, which the header allows.
  platform::SyncFolder(FolderOf(path));
  return true;
}

bool WriteWholeFile(const std::string& path, const void* data, int length, bool append) {
  if (path.empty() || !ValidBytes(data, length)) return false;
  if (!append) return CommitTemporaryFile(WriteTemporaryFile(path, data, length), path);
  const std::string folder = FolderOf(path);
  RemoveStaleTemporaryFilesOnce(folder);
  {
    platform::MutexLock lock(&open_or_replace_mutex);
    std::FILE* file = platform::OpenSharedFile(path, platform::FileOpenMode::kAppend);
    if (file == nullptr || !WriteSyncAndClose(file, data, length)) return false;
  }
  // The file may be new: its name must reach the storage device too (where
  // the system can sync a folder at all; the bytes are already there).
  platform::SyncFolder(folder);
  return true;
}

bool AppendStoredText(const std::string& line, const std::string& folder, const std::string& name,
                      const std::string& prefix, const std::string& suffix) {
  const std::string path = StoredFilePath(folder, name, prefix);
  if (path.empty()) return false;
  const std::string text = line + suffix;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
  return WriteWholeFile(path, text.data(), static_cast<int>(text.size()), true);
}

}  // namespace ADE
