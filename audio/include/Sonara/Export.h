// Symbol visibility for libSDL_sonaralib.
//
// The library is built with hidden visibility; SONARA_EXPORT marks the classes and functions
// that form its interface, so that their type information and virtual tables are exported too.
//
// On Windows the DLL's own sources export (SONARA_BUILDING_LIBRARY) and its users import. Code
// that links the library's objects statically, as the tests do, defines SONARA_STATIC: an
// imported declaration would send its calls through import thunks that no static definition
// provides.
#pragma once

#if defined(_WIN32)
#if defined(SONARA_BUILDING_LIBRARY)
#define SONARA_EXPORT __declspec(dllexport)
#elif defined(SONARA_STATIC)
#define SONARA_EXPORT
#else
#define SONARA_EXPORT __declspec(dllimport)
#endif
#else
#define SONARA_EXPORT __attribute__((visibility("default")))
#endif
