// Export and import markers of the two modules at the host boundary: the
// plug-in's seven entry points, and the host module's functions that the
// plug-in (and the program that loads both) imports.
//
// Nothing outside platform/ tests the platform: the modules take their
// markers from here.
#ifndef QUIBEX_PLATFORM_EXPORT_H_
#define QUIBEX_PLATFORM_EXPORT_H_

#if defined(_WIN32)
#define QUIBEX_PLUGIN_EXPORT __declspec(dllexport)
#if defined(QUIBEX_BUILDING_WRAPPER)
#define QUIBEX_WRAPPER_API __declspec(dllexport)
#else
#define QUIBEX_WRAPPER_API __declspec(dllimport)
#endif
#else
#define QUIBEX_PLUGIN_EXPORT __attribute__((visibility("default")))
#define QUIBEX_WRAPPER_API __attribute__((visibility("default")))
#endif

#endif  // QUIBEX_PLATFORM_EXPORT_H_
