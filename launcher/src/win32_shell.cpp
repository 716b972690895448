// Real implementations of the window-facing and start-up wrappers; the unit tests link a
// scripted stand-in instead of this file.
#include "win32.h"

#include <shlobj.h>

namespace win32 {

int messageBox(HWND owner, const wchar_t* text, const wchar_t* title, UINT style)
{
    return ::MessageBoxW(owner, text, title, style);
}

// A FALSE result covers both a cancelled dialog and an error; CommDlgExtendedError is what tells
// them apart.
BOOL getOpenFileName(OPENFILENAMEW* dialog)
{
    return ::GetOpenFileNameW(dialog);
}

// A path that does not fit is cut and the result then equals capacity, so a caller must treat that
// value as failure, just like 0.
DWORD getModuleFileName(HMODULE module, wchar_t* path, DWORD capacity)
{
    return ::GetModuleFileNameW(module, path, capacity);
}

// There is no capacity argument: path must have room for MAX_PATH characters.
HRESULT getFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path)
{
    return ::SHGetFolderPathW(owner, folder, token, flags, path);
}

// commandLine is not const because CreateProcessW may write into it. On success the caller owns
// both handles in process.
BOOL createProcess(const wchar_t* application, wchar_t* commandLine,
    SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity, BOOL inheritHandles,
    DWORD creationFlags, void* environment, const wchar_t* currentDirectory, STARTUPINFOW* startup,
    PROCESS_INFORMATION* process)
{
    return ::CreateProcessW(application, commandLine, processSecurity, threadSecurity,
        inheritHandles, creationFlags, environment, currentDirectory, startup, process);
}

DWORD waitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return ::WaitForSingleObject(handle, milliseconds);
}

// A process that is still running reports STILL_ACTIVE (259), so wait for it first.
BOOL getExitCodeProcess(HANDLE process, DWORD* exitCode)
{
    return ::GetExitCodeProcess(process, exitCode);
}

BOOL closeHandle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

} // namespace win32
