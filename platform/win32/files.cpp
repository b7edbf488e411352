// clang-format off
#include "platform/windows_prelude.h"
#include <windows.h>
// clang-format on

#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/win32/wide_text.h"

namespace platform {

const char kPathSeparator[] = "\\";

namespace {

// How often, and how long at most, a blocked move is tried again.
constexpr int kReplaceAttempts = 12;
constexpr DWORD kFirstReplaceDelayMs = 1;
constexpr DWORD kLongestReplaceDelayMs = 100;

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The folder with a separator after it, ready for a file name to be added.
std::string FolderPrefix(const std::string& folder) {
  if (folder.empty() || IsSeparator(folder.back())) return folder;
  return folder + kPathSeparator;
}

struct OpenParameters {
  DWORD access;
  DWORD disposition;
  int descriptor_flags;
  const char* stream_mode;
};

OpenParameters ParametersFor(FileOpenMode mode) {
  switch (mode) {
    case FileOpenMode::kCreateNew:
      return {GENERIC_WRITE, CREATE_NEW, _O_BINARY, "wb"};
    case FileOpenMode::kAppend:
      // _O_APPEND makes the runtime seek to the end before every write.
      return {GENERIC_WRITE, OPEN_ALWAYS, _O_APPEND | _O_BINARY, "ab"};
    case FileOpenMode::kRead:
    default:
      return {GENERIC_READ, OPEN_EXISTING, _O_RDONLY | _O_BINARY, "rb"};
  }
}

// Errors that another handle on `to` (or on `from`) causes for as long as it
// is open: a handle without delete sharing blocks the move ("sharing
// violation"), and replacing a file that any handle holds open is refused
// ("access denied").
bool IsPassingBlock(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// The path as Windows takes it; false for one that is not UTF-8.
bool WidePath(const std::string& path, std::wstring* wide) {
  return Widen(path, wide) && !wide->empty();
}

bool IsFolder(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::uint64_t AsNumber(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Calls `take` with the name and last write time of each plain file directly
// in `folder`; false when the folder cannot be listed.
template <typename Take>
bool ForEachPlainFile(const std::string& folder, Take take) {
  std::wstring pattern;
  if (!WidePath(FolderPrefix(folder) + "*", &pattern)) return false;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      // A name that is not valid UTF-16 has no UTF-8 form: left out.
      const std::string name = Narrow(entry.cFileName);
      if (!name.empty()) take(name.c_str(), AsNumber(entry.ftLastWriteTime));
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return true;
}

}  // namespace

std::FILE* OpenSharedFile(const std::string& path, FileOpenMode mode) {
  const OpenParameters p = ParametersFor(mode);
  std::wstring wide;
  if (!WidePath(path, &wide)) return nullptr;
  // CreateFileW gives a handle that child processes do not inherit. Without
  // FILE_FLAG_BACKUP_SEMANTICS it refuses to open a folder.
  HANDLE handle =
      CreateFileW(wide.c_str(), p.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, p.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), p.descriptor_flags);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  // From here the descriptor owns the handle, and then the stream owns both.
  std::FILE* file = _fdopen(fd, p.stream_mode);
  if (file == nullptr) _close(fd);
  return file;
}

bool SyncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  const std::intptr_t handle = _get_osfhandle(_fileno(file));
  if (handle == -1) return false;
  return FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
}

bool SyncFolder(const std::string& /*folder*/) { return true; }

std::size_t FileNameStart(const std::string& path) {
  std::size_t start = path.size();
  while (start > 0 && !IsSeparator(path[start - 1])) --start;
  return start;
}

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  std::wstring wide_from;
  std::wstring wide_to;
  if (!WidePath(from, &wide_from) || !WidePath(to, &wide_to)) return false;
  DWORD delay = kFirstReplaceDelayMs;
  for (int attempt = 1;; ++attempt) {
    // Unlike rename(), MoveFileEx replaces an existing target.
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    // A folder in the way gives "access denied" too, and for good.
    if (attempt == kReplaceAttempts || !IsPassingBlock(GetLastError()) || IsFolder(to)) {
      return false;
    }
    Sleep(delay);
    delay = delay * 2 < kLongestReplaceDelayMs ? delay * 2 : kLongestReplaceDelayMs;
  }
}

bool RemoveFile(const std::string& path) {
  std::wstring wide;
  return WidePath(path, &wide) && DeleteFileW(wide.c_str()) != 0;
}

bool TouchFile(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder is not opened.
  HANDLE handle = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const bool set = SetFileTime(handle, nullptr, nullptr, &now) != 0;
  CloseHandle(handle);
  return set;
}

std::vector<std::string> PlainFileNames(const std::string& folder) {
  std::vector<std::string> names;
  ForEachPlainFile(folder, [&](const char* name, std::uint64_t) { names.push_back(name); });
  return names;
}

std::vector<std::string> FilesOlderThan(const std::string& folder, std::chrono::seconds age) {
  std::vector<std::string> names;
  FILETIME now_time;
  GetSystemTimeAsFileTime(&now_time);
  const std::uint64_t now = AsNumber(now_time);
  const std::uint64_t ticks = static_cast<std::uint64_t>(age.count()) * 10000000u;  // 100 ns
  ForEachPlainFile(folder, [&](const char* name, std::uint64_t written) {
    // A time in the future (a clock set back) counts as new.
    if (written <= now && now - written >= ticks) names.push_back(name);
  });
  return names;
}

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

bool CreateFolders(const std::string& path) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(wide), error);
  return std::filesystem::is_directory(std::filesystem::path(wide), error);
}

bool FileSize(const std::string& path, std::uint64_t* size) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  std::error_code error;
  const std::uintmax_t found = std::filesystem::file_size(std::filesystem::path(wide), error);
  if (error) return false;
  *size = found;
  return true;
}

bool ResizeFile(const std::string& path, std::uint64_t size) {
  std::wstring wide;
  if (!WidePath(path, &wide)) return false;
  std::error_code error;
  std::filesystem::resize_file(std::filesystem::path(wide), size, error);
  return !error;
}

}  // namespace platform
