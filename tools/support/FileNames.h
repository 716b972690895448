// Files opened by their UTF-8 names, on Windows too.
//
// The tools hold every file name in UTF-8, as their arguments arrive (Arguments.h) and as the
// libraries take them (SDL_RWFromFile reads UTF-8 names). The narrow file calls of the C
// runtime, std::filesystem's paths made from a std::string and the file functions of libpng
// and libsndfile read a name in the ANSI code page on Windows instead, so a name outside it
// could not be opened. Every file the tools open, make, rename or look at goes through here.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace tools {

// The std::filesystem path of a UTF-8 name, for every std::filesystem call (folders, renames,
// existence, sizes); on Windows its c_str() is the wide name, for the wide file functions.
std::filesystem::path pathFromUtf8(const std::string& name);
// A path's name in UTF-8.
std::string utf8FromPath(const std::filesystem::path& path);

// std::fopen by a UTF-8 name.
std::FILE* openFile(const std::string& name, const char* mode);

// mkstemp by a UTF-8 name: replaces the trailing "XXXXXX" of `pattern` so that it names a file
// that did not exist, creates that file for reading and writing in binary mode and returns its
// descriptor; -1, with errno set, when it cannot.
int createUniqueFile(std::string& pattern);

// std::remove by a UTF-8 name; false when nothing was removed.
bool removeFile(const std::string& name);

} // namespace tools
