// Stand-in for the game engine cindervault.exe, started by the launcher in the end-to-end tests.
//
// It writes what the launcher handed over into "standin-record.json" beside its own program
// file, as one JSON object in UTF-8:
//   {"cmdline": GetCommandLineW(), "first_person": value of CINDERVAULT_FIRST_PERSON or null,
//    "cwd": the current folder, "exit": the exit code it then returns}
// The exit code is read from "standin-exit-code.txt" beside the program (decimal), 0 without it.
// A GUI program like the real engine, so that Wine opens no console for it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string toUtf8(const wchar_t* text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size) - 1);
    return out;
}

std::string jsonString(const wchar_t* text)
{
    std::string out = "\"";
    for (unsigned char c : toUtf8(text)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The program's own folder, with a trailing backslash.
std::wstring ownFolder()
{
    std::vector<wchar_t> path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring full(path.data(), length);
    return full.substr(0, full.rfind(L'\\') + 1);
}

int chosenExitCode(const std::wstring& folder)
{
    FILE* file = _wfopen((folder + L"standin-exit-code.txt").c_str(), L"rb");
    if (!file) {
        return 0;
    }
    char buf[32] = {};
    size_t got = std::fread(buf, 1, sizeof buf - 1, file);
    std::fclose(file);
    buf[got] = '\0';
    return static_cast<int>(std::strtol(buf, nullptr, 10));
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring folder = ownFolder();
    const int exitCode = chosenExitCode(folder);

    std::vector<wchar_t> value(32768, L'\0');
    DWORD valueLength = GetEnvironmentVariableW(
        L"CINDERVAULT_FIRST_PERSON", value.data(), static_cast<DWORD>(value.size()));
    std::vector<wchar_t> cwd(32768, L'\0');
    GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data());

    std::string record = "{\"cmdline\":" + jsonString(GetCommandLineW());
    record += ",\"first_person\":";
    record += valueLength > 0 && valueLength < value.size() ? jsonString(value.data()) : "null";
    record += ",\"cwd\":" + jsonString(cwd.data());
    record += ",\"exit\":" + std::to_string(exitCode) + "}\n";

    // Written under a temporary name and renamed, so a reader never sees half a record.
    const std::wstring target = folder + L"standin-record.json";
    const std::wstring temporary = target + L".tmp";
    FILE* file = _wfopen(temporary.c_str(), L"wb");
    if (!file) {
        return 125;
    }
    bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    written = std::fclose(file) == 0 && written;
    if (!written || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return 126;
    }
    return exitCode;
}
