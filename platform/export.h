// The export marker of the plug-in's seven entry points. Nothing outside
// platform/ tests the platform, but for the headers that ship to integrators
// (plugin/quibex.h, host/quibex_host_functions.h, host/quibex_host_control.h),
// which must stand alone and so carry their own markers.
#ifndef QUIBEX_PLATFORM_EXPORT_H_
#define QUIBEX_PLATFORM_EXPORT_H_

#if defined(_WIN32)
#define QUIBEX_PLUGIN_EXPORT __declspec(dllexport)
#else
#define QUIBEX_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#endif  // QUIBEX_PLATFORM_EXPORT_H_
