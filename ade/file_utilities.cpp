#include "ade/file_utilities.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/files.h"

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
// storage folder never pick the same temporary name.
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
  static const char kDigits[] = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 15];
  return text;
}

std::string TemporaryPathFor(const std::string& path) {
  static std::atomic<std::uint32_t> counter{0};
  return path + "." + Hex(ProcessToken()) + Hex(counter.fetch_add(1)) + ".tmp";
}

bool ValidBytes(const void* data, int length) {
  return length >= 0 && (data != nullptr || length == 0);
}

// Writes the bytes to an open file and closes it; false if any step failed.
bool WriteAndClose(std::FILE* file, const void* data, int length) {
  bool ok = length == 0 || std::fwrite(data, 1, static_cast<std::size_t>(length), file) ==
                               static_cast<std::size_t>(length);
  ok = std::fflush(file) == 0 && ok;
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

}  // namespace

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || IsDotsAndSpacesOnly(name)) return false;
  if (name.find_first_of(std::string("\\/:\0", 4)) != std::string::npos) return false;
  return !IsDeviceName(name);
}

std::string StoredFilePath(const std::string& folder, const std::string& name,
                           const std::string& prefix) {
  if (folder.empty() || !IsPlainFileName(name) || !IsPlainFileName(prefix + name)) return "";
  return folder + platform::kPathSeparator + prefix + name;
}

platform::MallocBuffer ReadWholeFile(const std::string& path, int& length) {
  length = 0;
  if (path.empty()) return nullptr;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  const long size = FileSize(file);
  platform::MallocBuffer buffer;
  if (size >= 0) {
    buffer.reset(static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1)));
  }
  bool ok = buffer != nullptr && std::fread(buffer.get(), 1, static_cast<std::size_t>(size),
                                            file) == static_cast<std::size_t>(size);
  // A folder opens like an empty file on some systems; only the read after
  // the end shows the error.
  if (ok) {
    std::fgetc(file);
    ok = !std::ferror(file);
  }
  std::fclose(file);
  if (!ok) return nullptr;
  length = static_cast<int>(size);
  return buffer;
}

std::string WriteTemporaryFile(const std::string& path, const void* data, int length) {
  if (path.empty() || !ValidBytes(data, length)) return "";
  std::string temporary = TemporaryPathFor(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return "";
  if (!WriteAndClose(file, data, length)) {
    platform::RemoveFile(temporary);
    return "";
  }
  return temporary;
}

bool CommitTemporaryFile(const std::string& temporary, const std::string& path) {
  if (temporary.empty() || path.empty()) return false;
  if (platform::ReplaceFileAtomically(temporary, path)) return true;
  platform::RemoveFile(temporary);
  return false;
}

bool WriteWholeFile(const std::string& path, const void* data, int length, bool append) {
  if (path.empty() || !ValidBytes(data, length)) return false;
  if (!append) return CommitTemporaryFile(WriteTemporaryFile(path, data, length), path);
  std::FILE* file = std::fopen(path.c_str(), "ab");
  if (file == nullptr) return false;
  return WriteAndClose(file, data, length);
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
