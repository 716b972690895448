// Stand-in for the engine program in the launch-sequence tests.
//
// Appends to the file named by STUB_ENGINE_RECORD, in UTF-16, three lines: its command line,
// the value of CINDERVAULT_FIRST_PERSON ("<unset>" when absent) and its working folder. Exits
// with the number in STUB_ENGINE_EXIT (0 when absent).
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {
std::wstring variable(const wchar_t* name, const wchar_t* absent)
{
    wchar_t value[512];
    const DWORD n = ::GetEnvironmentVariableW(name, value, 512);
    return n == 0 || n >= 512 ? std::wstring(absent) : std::wstring(value, n);
}
} // namespace

int wmain()
{
    wchar_t folder[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, folder);
    const std::wstring record = std::wstring(::GetCommandLineW()) + L"\n"
        + variable(L"CINDERVAULT_FIRST_PERSON", L"<unset>") + L"\n" + folder + L"\n";
    const std::wstring target = variable(L"STUB_ENGINE_RECORD", L"");
    if (!target.empty()) {
        HANDLE file = ::CreateFileW(target.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            ::WriteFile(file, record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)),
                &written, nullptr);
            ::CloseHandle(file);
        }
    }
    return static_cast<int>(std::wcstoul(variable(L"STUB_ENGINE_EXIT", L"0").c_str(), nullptr, 10));
}
