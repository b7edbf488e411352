/*
 * Turns a banner's place id into a plain file name and writes the banner's bytes under that name.
 * BannerFileName maps the id to a stem, guards against device names, adds an extension and then
 * numbers the name until it is new to the caller's set. WriteBannerFile checks the name again for
 * itself, so it does not depend on where the name came from.
 */
#include "tools/sample_host/banner_files.h"

#include <cstddef>
#include <filesystem>
#include <fstream>

namespace SampleHost {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxStem = 100;

// Explicit ranges keep the result independent of the locale, and make the later cast to char
// lossless.
bool Plain(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'_' || c == L'-';
}

// Windows opens these names, with any extension, as devices.
bool DeviceName(const std::string& stem) {
  std::string upper;
  for (char c : stem) upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 &&
         (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// The file extension that the first bytes of a banner file suggest.
std::string ExtensionOf(const std::string& bytes) {
  // compare clips to the bytes present, so empty or shorter input simply fails to match and ends
  // as ".bin".
  if (bytes.compare(0, 2, "BM") == 0) return ".bmp";
  if (bytes.compare(0, 4, "GIF8") == 0) return ".gif";
  if (bytes.compare(0, 4, "\x89PNG") == 0) return ".png";
  if (bytes.compare(0, 3, "\xff\xd8\xff") == 0) return ".jpg";
  return ".bin";
}

}  // namespace

std::string BannerFileName(const std::wstring& place, const std::string& bytes,
                           std::set<std::string>* taken) {
  std::string stem;
  for (std::size_t i = 0; i < place.size() && stem.size() < kMaxStem; ++i) {
    stem.push_back(Plain(place[i]) ? static_cast<char>(place[i]) : '_');
  }
  if (stem.empty() || DeviceName(stem)) stem.insert(stem.begin(), '_');
  const std::string extension = ExtensionOf(bytes);
  std::string name = stem + extension;
  // The whole name is tested, extension included: with "a_b.gif" taken the next is "a_b-2.gif",
  // while "a_b.png" is still free.
  for (int n = 2; taken->count(name) != 0; ++n) {
    name = stem;
    name += "-" + std::to_string(n);
    name += extension;
  }
  taken->insert(name);
  return name;
}

bool WriteBannerFile(const std::string& folder, const std::string& name, const std::string& bytes,
                     std::string* path) {
  const fs::path file = fs::path(folder) / name;
  *path = file.string();
  const fs::path plain(name);
  // Backslash and colon are searched for explicitly because a POSIX path treats them as ordinary
  // characters.
  if (name.empty() || name == "." || name == ".." || plain.has_root_path() ||
      plain.has_parent_path() || name.find_first_of("/\\:") != std::string::npos) {
    return false;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so a late write error still shows in the returned state.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace SampleHost
