// The default storage folder of the ad client.
//
// Thread safety: may be called from any thread (reads the environment).
#ifndef QUIBEX_PLATFORM_STORAGE_FOLDER_H_
#define QUIBEX_PLATFORM_STORAGE_FOLDER_H_

#include <string>

namespace platform {

// Windows: the common application data folder + "\Quibex". POSIX:
// $XDG_DATA_HOME (when set to an absolute path) or $HOME/.local/share, +
// "/Quibex". Empty when the base folder cannot be found. Creates nothing.
std::string DefaultStorageFolder();

}  // namespace platform

#endif  // QUIBEX_PLATFORM_STORAGE_FOLDER_H_
