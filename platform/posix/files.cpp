#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace platform {

const char kPathSeparator[] = "/";

namespace {

std::string FolderOrCurrent(const std::string& folder) { return folder.empty() ? "." : folder; }

// Calls `take` with the name and modification time of each plain file
// directly in `folder`; false when the folder cannot be listed.
template <typename Take>
bool ForEachPlainFile(const std::string& folder, Take take) {
  DIR* dir = opendir(FolderOrCurrent(folder).c_str());
  if (dir == nullptr) return false;
  // readdir is unsafe only on a stream that threads share; this one is ours.
  while (const dirent* entry = readdir(dir)) {  // NOLINT(concurrency-mt-unsafe)
    struct stat info;
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) take(entry->d_name, info.st_mtime);
  }
  closedir(dir);
  return true;
}

}  // namespace

std::FILE* OpenSharedFile(const std::string& path, FileOpenMode mode) {
  // "e" is close-on-exec, "x" exclusive creation (both glibc and POSIX 2024).
  // POSIX files are never locked against sharing.
  const char* flags = "rbe";
  if (mode == FileOpenMode::kCreateNew) flags = "wbxe";
  if (mode == FileOpenMode::kAppend) flags = "abe";
  std::FILE* file = std::fopen(path.c_str(), flags);
  if (file == nullptr) return nullptr;
  // fopen opens a folder for reading; only reads would fail later.
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return nullptr;
  }
  return file;
}

bool SyncFile(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
  int result;
  do {
    result = fsync(fileno(file));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool SyncFolder(const std::string& folder) {
  const int fd = open(FolderOrCurrent(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  close(fd);
  return result == 0;
}

std::size_t FileNameStart(const std::string& path) {
  const std::size_t last = path.rfind('/');
  return last == std::string::npos ? 0 : last + 1;
}

bool ReplaceFileAtomically(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return std::remove(path.c_str()) == 0; }

bool TouchFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // No times given: both become the current time.
  return utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0;
}

std::vector<std::string> PlainFileNames(const std::string& folder) {
  std::vector<std::string> names;
  ForEachPlainFile(folder, [&](const char* name, std::time_t) { names.push_back(name); });
  return names;
}

std::vector<std::string> FilesOlderThan(const std::string& folder, std::chrono::seconds age) {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  ForEachPlainFile(folder, [&](const char* name, std::time_t modified) {
    // A time in the future (a clock set back) counts as new.
    if (now - modified >= age.count()) names.push_back(name);
  });
  return names;
}

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

bool CreateFolders(const std::string& path) {
  if (path.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

bool FileSize(const std::string& path, std::uint64_t* size) {
  std::error_code error;
  const std::uintmax_t found = std::filesystem::file_size(path, error);
  if (error) return false;
  *size = found;
  return true;
}

bool ResizeFile(const std::string& path, std::uint64_t size) {
  std::error_code error;
  std::filesystem::resize_file(path, size, error);
  return !error;
}

}  // namespace platform
