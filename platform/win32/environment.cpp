#include "platform/environment.h"

#include <vector>

#include "platform/win32/wide_text.h"

namespace platform {

std::string EnvironmentVariable(const char* name) {
  std::wstring wide_name;
  if (!Widen(name != nullptr ? name : "", &wide_name) || wide_name.empty()) return std::string();
  // The size changes only if another thread changes the variable: try twice.
  std::vector<wchar_t> value(256);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD size =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (size == 0) return std::string();
    if (size < value.size()) return Narrow(value.data());
    value.resize(size);
  }
  return std::string();
}

}  // namespace platform
