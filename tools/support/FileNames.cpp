/*
 * Turns UTF-8 names into paths and hands those to the wide calls on Windows, while elsewhere the
 * bytes go to the C library unchanged. Failures come back as return values, with the reason left
 * in errno by the two functions that open files.
 */
#include "FileNames.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <random>
#else
#include <stdlib.h>
#endif

namespace tools {

std::filesystem::path pathFromUtf8(const std::string& name)
{
    return std::filesystem::u8path(name);
}

std::string utf8FromPath(const std::filesystem::path& path)
{
    return path.u8string();
}

std::FILE* openFile(const std::string& name, const char* mode)
{
#ifdef _WIN32
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(pathFromUtf8(name).c_str(), wideMode.c_str());
#else
    return std::fopen(name.c_str(), mode);
#endif
}

int createUniqueFile(std::string& pattern)
{
#ifdef _WIN32
    // What mingw-w64's mkstemp does, by the wide name: random letters and digits in place of
    // the Xs until a name is new.
    const size_t length = pattern.size();
    if (length < 6 || pattern.compare(length - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    // Both bounds are inclusive and sizeof counts the closing null, so the last index is 63 - 2 =
    // 61, the final '9'.
    std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (size_t i = length - 6; i < length; ++i)
            pattern[i] = kLetters[letter(pick)];
        // _O_EXCL makes the existence check and the creation one step, so another process cannot
        // take the name in between.
        const int fd = _wopen(pathFromUtf8(pattern).c_str(),
            _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        // Only a taken name is worth another try; an error such as a missing folder would meet
        // every name alike.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
#else
    return mkstemp(pattern.data());
#endif
}

bool removeFile(const std::string& name)
{
    std::error_code ec;
    // A missing file and a failed removal both give false, without an exception.
    return std::filesystem::remove(pathFromUtf8(name), ec);
}

} // namespace tools
