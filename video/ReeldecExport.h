// Symbol visibility for libreeldec.
//
// The library is built with hidden visibility; REELDEC_EXPORT marks the classes, functions and
// data that form its interface.
//
// On Windows the DLL's own sources export (REELDEC_BUILDING_LIBRARY) and its users import. Code
// that links the library's objects statically, as the tests do, defines REELDEC_STATIC: an
// imported declaration would send its calls through import thunks that no static definition
// provides.
#pragma once

#if defined(_WIN32)
#if defined(REELDEC_BUILDING_LIBRARY)
#define REELDEC_EXPORT __declspec(dllexport)
#elif defined(REELDEC_STATIC)
#define REELDEC_EXPORT
#else
#define REELDEC_EXPORT __declspec(dllimport)
#endif
#else
#define REELDEC_EXPORT __attribute__((visibility("default")))
#endif
