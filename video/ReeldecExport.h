// Symbol visibility for libreeldec.
//
// The library is built with hidden visibility; REELDEC_EXPORT marks the classes, functions and
// data that form its interface.
#pragma once

#if defined(_WIN32)
#if defined(REELDEC_BUILDING_LIBRARY)
#define REELDEC_EXPORT __declspec(dllexport)
#else
#define REELDEC_EXPORT __declspec(dllimport)
#endif
#else
#define REELDEC_EXPORT __attribute__((visibility("default")))
#endif
