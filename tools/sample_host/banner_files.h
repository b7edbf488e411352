// Files for the banners of the memory store (--save-banners). A banner's key
// is its place id, which the ad server chooses: it is never used as a path.
//
// Thread safety: stateless.
#ifndef QUIBEX_TOOLS_SAMPLE_HOST_BANNER_FILES_H_
#define QUIBEX_TOOLS_SAMPLE_HOST_BANNER_FILES_H_

#include <set>
#include <string>

namespace SampleHost {

// The file name for the banner under `place` with the first bytes `bytes`:
// the place id with every character other than an ASCII letter, digit, '_'
// or '-' made '_' (so no separator, drive, dot or dot-dot is left), cut to
// 100 characters, '_' before a name that Windows keeps for a device (CON,
// NUL, COM1, ...), then an extension that the bytes suggest. A name already
// in `taken` gets "-2", "-3", ... before the extension; the result is added
// to `taken`.
std::string BannerFileName(const std::wstring& place, const std::string& bytes,
                           std::set<std::string>* taken);

// Writes `bytes` into `folder` as `name`, which must be a plain file name
// (no separator, not "." or ".."). False, and nothing written, for any other
// name, or when the write fails; `*path` is the file's path either way.
bool WriteBannerFile(const std::string& folder, const std::string& name, const std::string& bytes,
                     std::string* path);

}  // namespace SampleHost

#endif  // QUIBEX_TOOLS_SAMPLE_HOST_BANNER_FILES_H_
