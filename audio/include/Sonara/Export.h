// Symbol visibility for libSDL_sonaralib.
//
// The library is built with hidden visibility; SONARA_EXPORT marks the classes and functions
// that form its interface, so that their type information and virtual tables are exported too.
#pragma once

#if defined(_WIN32)
#if defined(SONARA_BUILDING_LIBRARY)
#define SONARA_EXPORT __declspec(dllexport)
#else
#define SONARA_EXPORT __declspec(dllimport)
#endif
#else
#define SONARA_EXPORT __attribute__((visibility("default")))
#endif
