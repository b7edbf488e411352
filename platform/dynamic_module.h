// Loading a dynamic module (a shared object or DLL) at run time, for the
// programs that load the plug-in the way a host does.
//
// Thread safety: as the platform's loader: any thread.
#ifndef QUIBEX_PLATFORM_DYNAMIC_MODULE_H_
#define QUIBEX_PLATFORM_DYNAMIC_MODULE_H_

#include <string>

namespace platform {

// A handle of the loaded module, or null when it cannot be loaded (then
// `error`, if given, says why).
void* OpenModule(const std::string& path, std::string* error = nullptr);
// The address of an exported function, or null.
void* ModuleFunction(void* module, const char* name);
// Unloads the module (a pinned module stays mapped). Null is ignored.
void CloseModule(void* module);

}  // namespace platform

#endif  // QUIBEX_PLATFORM_DYNAMIC_MODULE_H_
