// The scripted stand-in, linked into the unit tests in place of win32_shell.cpp.
#include "shell_double.h"

#include "win32.h"

#include <shlobj.h>

#include <cstring>
#include <cwchar>

namespace shell_double {

namespace {
// Shared by each call in this file. The two counters index the answer and pick queues inside the
// script, so they are only meaningful for the script currently held here.
Script gScript;
size_t gNextBox = 0;
size_t gNextPick = 0;

template <typename T>
bool allZero(const T& value)
{
    // Checks raw bytes, so a structure's fields need no naming and its padding counts as well.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    for (size_t i = 0; i < sizeof value; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

std::wstring filterText(const wchar_t* filter)
{
    if (filter == nullptr) {
        return {};
    }
    // Pairs of strings; the list ends with an empty string.
    const wchar_t* end = filter;
    // Stops on the last string's terminator when another follows it. For "A\0*.a\0\0" that is
    // index 5, and the copy takes 7 characters, both closing terminators included.
    while (*end != L'\0' || end[1] != L'\0') {
        ++end;
    }
    return std::wstring(filter, end + 2);
}
} // namespace

Script& script()
{
    return gScript;
}

void reset()
{
    // Assigned in place, so a reference from script() stays valid. The counters must restart with
    // it, or the next test's first answers would be skipped.
    gScript = Script{};
    gNextBox = 0;
    gNextPick = 0;
}

} // namespace shell_double

using shell_double::gScript;

namespace win32 {

int messageBox(HWND owner, const wchar_t* text, const wchar_t* title, UINT style)
{
    using namespace shell_double;
    // Null strings are recorded as empty ones, so a test can't tell the two apart.
    gScript.boxes.push_back({owner != nullptr, text ? text : L"", title ? title : L"", style});
    // Answers are stepped over, not removed. With one answer, IDNO, the first box returns IDNO and
    // the second IDOK.
    if (gNextBox < gScript.boxAnswers.size()) {
        return gScript.boxAnswers[gNextBox++];
    }
    return IDOK;
}

BOOL getOpenFileName(OPENFILENAMEW* dialog)
{
    using namespace shell_double;
    // The fields that Dialog records are cleared in a copy, so whatever is still non-zero was set
    // without being recorded. A field newly added to Dialog has to be cleared here too.
    OPENFILENAMEW rest = *dialog;
    rest.lStructSize = 0;
    rest.lpstrFilter = nullptr;
    rest.nFilterIndex = 0;
    rest.lpstrFile = nullptr;
    rest.nMaxFile = 0;
    rest.lpstrTitle = nullptr;
    rest.Flags = 0;
    rest.hwndOwner = nullptr;
    // Recorded before the pick is written, because lpstrFile is both the starting name and the
    // result buffer.
    gScript.dialogs.push_back(
        {dialog->lStructSize, dialog->hwndOwner != nullptr, filterText(dialog->lpstrFilter),
            dialog->nFilterIndex, dialog->lpstrFile ? dialog->lpstrFile : L"", dialog->nMaxFile,
            dialog->lpstrTitle ? dialog->lpstrTitle : L"", dialog->Flags, allZero(rest)});
    if (gNextPick >= gScript.dialogPicks.size()) {
        return FALSE;
    }
    const auto& pick = gScript.dialogPicks[gNextPick++];
    // The terminator needs room: 259 characters fit a buffer of 260, 260 do not. A pick that is
    // refused is still used up, and the buffer stays unchanged.
    if (!pick || pick->size() + 1 > dialog->nMaxFile) {
        return FALSE;
    }
    std::wmemcpy(dialog->lpstrFile, pick->c_str(), pick->size() + 1);
    return TRUE;
}

DWORD getModuleFileName(HMODULE module, wchar_t* path, DWORD capacity)
{
    if (!gScript.modulePath) {
        return ::GetModuleFileNameW(module, path, capacity);
    }
    // GetModuleFileNameW cuts a path that does not fit, terminates it and returns the capacity.
    const std::wstring& wanted = *gScript.modulePath;
    // With capacity 4, "C:\a" needs 5, so the caller gets "C:\" and 4. A path that fits returns
    // its length without the terminator, which is always below the capacity.
    if (wanted.size() + 1 > capacity) {
        std::wmemcpy(path, wanted.c_str(), capacity - 1);
        path[capacity - 1] = L'\0';
        return capacity;
    }
    std::wmemcpy(path, wanted.c_str(), wanted.size() + 1);
    return static_cast<DWORD>(wanted.size());
}

HRESULT getFolderPath(HWND owner, int folder, HANDLE token, DWORD flags, wchar_t* path)
{
    // Tested first, so it fails requests for every folder and overrides appDataPath.
    if (gScript.appDataFails) {
        return E_FAIL;
    }
    if (gScript.appDataPath && folder == CSIDL_APPDATA) {
        const std::wstring& wanted = *gScript.appDataPath;
        // The call carries no buffer size; SHGetFolderPathW callers provide MAX_PATH characters,
        // so at most 259 are copied before the terminator.
        const size_t n = wanted.size() < MAX_PATH ? wanted.size() : MAX_PATH - 1;
        std::wmemcpy(path, wanted.c_str(), n);
        path[n] = L'\0';
        return S_OK;
    }
    return ::SHGetFolderPathW(owner, folder, token, flags, path);
}

BOOL createProcess(const wchar_t* application, wchar_t* commandLine,
    SECURITY_ATTRIBUTES* processSecurity, SECURITY_ATTRIBUTES* threadSecurity, BOOL inheritHandles,
    DWORD creationFlags, void* environment, const wchar_t* currentDirectory, STARTUPINFOW* startup,
    PROCESS_INFORMATION* process)
{
    STARTUPINFOW rest = *startup;
    rest.cb = 0;
    // Recorded before the start because CreateProcessW may modify the command line buffer. Both
    // handles stay null unless the start succeeds.
    gScript.starts.push_back({application ? application : L"", commandLine ? commandLine : L"",
        currentDirectory ? currentDirectory : L"",
        processSecurity == nullptr && threadSecurity == nullptr, inheritHandles, creationFlags,
        environment == nullptr, startup->cb, shell_double::allZero(rest), nullptr, nullptr});
    if (gScript.startFails) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const BOOL started = ::CreateProcessW(application, commandLine, processSecurity, threadSecurity,
        inheritHandles, creationFlags, environment, currentDirectory, startup, process);
    if (started) {
        // The last entry is the one pushed above. These copies let a test match handles against
        // the waited and closed lists; ownership stays with the caller.
        gScript.starts.back().process = process->hProcess;
        gScript.starts.back().thread = process->hThread;
    }
    return started;
}

DWORD waitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    gScript.waited.push_back(handle);
    return ::WaitForSingleObject(handle, milliseconds);
}

BOOL getExitCodeProcess(HANDLE process, DWORD* exitCode)
{
    return ::GetExitCodeProcess(process, exitCode);
}

BOOL closeHandle(HANDLE handle)
{
    // Noted before closing, whatever the result. Afterwards the value is good only for comparison,
    // as Windows may reuse it.
    gScript.closed.push_back(handle);
    return ::CloseHandle(handle);
}

} // namespace win32
