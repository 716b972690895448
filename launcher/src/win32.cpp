// Real implementations of the file, registry, environment and text wrappers.
#include "win32.h"

#include <cstdarg>
#include <cwchar>

namespace win32 {

DWORD getFileAttributes(const wchar_t* path)
{
    return ::GetFileAttributesW(path);
}

HANDLE createFile(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
    DWORD disposition, DWORD flags, HANDLE templateFile)
{
    return ::CreateFileW(path, access, share, security, disposition, flags, templateFile);
}

BOOL getFileSizeEx(HANDLE file, LARGE_INTEGER* size)
{
    return ::GetFileSizeEx(file, size);
}

BOOL createDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security)
{
    return ::CreateDirectoryW(path, security);
}

BOOL copyFile(const wchar_t* source, const wchar_t* target, BOOL failIfExists)
{
    return ::CopyFileW(source, target, failIfExists);
}

BOOL moveFileEx(const wchar_t* source, const wchar_t* target, DWORD flags)
{
    return ::MoveFileExW(source, target, flags);
}

BOOL setFileAttributes(const wchar_t* path, DWORD attributes)
{
    return ::SetFileAttributesW(path, attributes);
}

BOOL deleteFile(const wchar_t* path)
{
    return ::DeleteFileW(path);
}

BOOL setEnvironmentVariable(const wchar_t* name, const wchar_t* value)
{
    return ::SetEnvironmentVariableW(name, value);
}

LSTATUS regOpenKeyEx(HKEY root, const wchar_t* subKey, DWORD options, REGSAM access, HKEY* key)
{
    return ::RegOpenKeyExW(root, subKey, options, access, key);
}

LSTATUS regEnumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* reserved,
    wchar_t* className, DWORD* classLength, FILETIME* lastWrite)
{
    return ::RegEnumKeyExW(
        key, index, name, nameLength, reserved, className, classLength, lastWrite);
}

LSTATUS regGetValue(HKEY key, const wchar_t* subKey, const wchar_t* value, DWORD flags, DWORD* type,
    void* data, DWORD* dataSize)
{
    return ::RegGetValueW(key, subKey, value, flags, type, data, dataSize);
}

LSTATUS regCloseKey(HKEY key)
{
    return ::RegCloseKey(key);
}

int compareNoCase(const wchar_t* a, const wchar_t* b)
{
    return ::_wcsicmp(a, b);
}

bool formatBounded(wchar_t* out, size_t capacity, const wchar_t* format, ...)
{
    if (capacity == 0) {
        return false;
    }
    va_list args;
    va_start(args, format);
    // The runtime's _vsnwprintf returns a negative count when the text is longer than the
    // buffer and leaves the buffer unterminated when the text is exactly as long as it, so both
    // cases are checked here: only a text that fits with its terminator counts.
    const int written = ::_vsnwprintf(out, capacity, format, args);
    va_end(args);
    if (written < 0 || static_cast<size_t>(written) >= capacity) {
        out[0] = L'\0';
        return false;
    }
    out[written] = L'\0';
    return true;
}

} // namespace win32
