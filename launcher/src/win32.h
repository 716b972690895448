// The Win32 and C runtime calls of the launcher, one thin wrapper per call.
//
// Each wrapper takes the arguments of the call it wraps and returns its result unchanged; no
// wrapper decides anything. The launch sequence and the import step call only these, so the
// unit tests can link a scripted stand-in for the window-facing and start-up calls (those
// defined in win32_shell.cpp) while the file, registry and environment calls (win32.cpp) stay
// real.
#pragma once

#include <windows.h>

#include <commdlg.h>

#include <cstddef>

namespace win32 {

// Every path of the launcher lives in one of these: MAX_PATH (260) characters, terminator
// included. A call that fills one is given its size with ARRAYSIZE, never a written-out number.
using Path = wchar_t[MAX_PATH];

// ---- win32.cpp: files, registry, environment, text ----

DWORD getFileAttributes(const wchar_t* path);
HANDLE createFile(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
    DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL getFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL createDirectory(const wchar_t* path, SECURITY_ATTRIBUTES* security);
BOOL copyFile(const wchar_t* source, const wchar_t* target, BOOL failIfExists);
BOOL moveFileEx(const wchar_t* source, const wchar_t* target, DWORD flags);
BOOL setFileAttributes(const wchar_t* path, DWORD attributes);
BOOL deleteFile(const wchar_t* path);
BOOL setEnvironmentVariable(const wchar_t* name, const wchar_t* value);

LSTATUS regOpenKeyEx(HKEY root, const wchar_t* subKey, DWORD options, REGSAM access, HKEY* key);
LSTATUS regEnumKeyEx(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD* reserved,
    wchar_t* className, DWORD* classLength, FILETIME* lastWrite);
LSTATUS regGetValue(HKEY key, const wchar_t* subKey, const wchar_t* value, DWORD flags, DWORD* type,
    void* data, DWORD* dataSize);
LSTATUS regCloseKey(HKEY key);

// _wcsicmp: zero when the two names are equal without regard to letter case.
int compareNoCase(const wchar_t* a, const wchar_t* b);

// Formats into `out`, which holds `capacity` characters including the terminator. Returns
// false when the text with its terminator needs more than `capacity` characters; `out` is then
// the empty string, never a cut text.
bool formatBounded(wchar_t* out, size_t capacity, const wchar_t* format, ...);

template <size_t N, typename... Args>
bool format(wchar_t (&out)[N], const wchar_t* pattern, Args... args)
{
    return formatBounded(out, N, pattern, args...);
}

// ---- win32_shell.cpp: windows, start-up queries, the engine's process ----

int messageBox(HWND owner, const wchar_t* text, const wchar_t* title, UINT style);
BOOL getOpenFileName(OPENFILENAMEW* dialog);
DWORD getModuleFileName(HMODULE module, wchar_t* path, DWORD capacity);
HRESULT getFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path);
BOOL createProcess(const wchar_t* application, wchar_t* commandLine,
    SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity, BOOL inheritHandles,
    DWORD creationFlags, void* environment, const wchar_t* currentDirectory, STARTUPINFOW* startup,
    PROCESS_INFORMATION* process);
DWORD waitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL getExitCodeProcess(HANDLE process, DWORD* exitCode);
BOOL closeHandle(HANDLE handle);

} // namespace win32
