// clang-format off
#include "platform/windows_prelude.h"
#include <windows.h>
// clang-format on

#include "platform/file_lock.h"

#include <cstdint>
#include <thread>

#include "platform/win32/wide_text.h"

namespace platform {

namespace {

HANDLE AsHandle(long long value) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

}  // namespace

FileLock::FileLock(const std::string& path, std::chrono::milliseconds wait) {
  std::wstring wide;
  if (!Widen(path, &wide) || wide.empty()) return;
  // Full sharing: the lock, not the open, is what excludes the others.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(file));
  // One byte, locked exclusively, tried without waiting in the call: a
  // waiting LockFileEx could not be given up.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    OVERLAPPED at = {};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0) {
      held_ = true;
      return;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out_ = true;
      return;
    }
    std::this_thread::sleep_for(kStep);
  }
}

FileLock::~FileLock() {
  if (handle_ == -1) return;
  HANDLE file = AsHandle(handle_);
  if (held_) {
    OVERLAPPED at = {};
    UnlockFileEx(file, 0, 1, 0, &at);
  }
  CloseHandle(file);
}

}  // namespace platform
