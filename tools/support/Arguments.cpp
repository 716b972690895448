/*
 * Collects the program's arguments as owned strings, in UTF-8 from the wide command line on
 * Windows and from argv elsewhere or when that yields none, then builds an argv-style pointer
 * array over them.
 */
#include "Arguments.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace tools {

#ifdef _WIN32
namespace {

std::string utf8FromWide(const wchar_t* text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // The count includes the terminator: 0 means failure and 1 an empty string.
    if (bytes <= 1)
        return std::string();
    std::string result(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), bytes, nullptr, nullptr);
    result.resize(size_t(bytes) - 1); // without the terminator
    return result;
}

} // namespace
#endif

Arguments::Arguments(int argc, char** argv)
{
#ifdef _WIN32
    // Split the wide command line the way the C runtime splits the narrow one.
    int wideCount = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wide) {
        for (int i = 0; i < wideCount; ++i)
            fValues.push_back(utf8FromWide(wide[i]));
        LocalFree(wide);
    }
#endif
    if (fValues.empty()) {
        for (int i = 0; i < argc; ++i)
            fValues.emplace_back(argv[i]);
    }
    // Pointers are taken only once fValues is complete, because growing it could move the strings
    // and leave them dangling.
    for (std::string& value : fValues)
        fPointers.push_back(value.data());
    fPointers.push_back(nullptr);
}

} // namespace tools
