// winprobe: the Windows side of the launcher's end-to-end tests.
//
// Runs in the same Wine prefix (and so under the same wineserver) as the launcher under test and
// reports on its windows, so that the driver can read message boxes and dialogs exactly and click
// their buttons with xdotool:
//
//   winprobe wait TIMEOUT_MS [GONE_HWND]
//       Waits until GONE_HWND (if given) is no longer a window, then until a visible top-level
//       dialog (class #32770) of another process exists, and prints it as one JSON line: handle,
//       title, screen rectangle, the close button's centre and every child control with its
//       class, id, text (WM_GETTEXT), style, visibility and screen rectangle. Exit 0, or 2 with
//       a JSON list of all visible top-level windows when the time runs out.
//   winprobe gettext HWND
//       Prints the window text of HWND as a JSON string.
//   winprobe icon HWND TIMEOUT_MS
//       Names the standard icon that the icon control HWND shows: "error", "question",
//       "warning" or "information", as a JSON string; "unknown" if none matches before the
//       time runs out. The control's pixels are read from the screen and compared with each
//       standard icon drawn on the dialog's background, since another process's icon handle
//       cannot be inspected.
//   winprobe run APP CMDLINE_FILE
//       Starts APP with the exact command line read (UTF-8) from CMDLINE_FILE, waits for it and
//       exits with its exit code. Wine rewrites arguments given on its own command line (quotes
//       are escaped), so a launcher command line with a quoted group must be set this way.
//   winprobe ready
//       Starts the prefix's desktop and checks that a window can be made on it, then prints the
//       roaming application-data folder (CSIDL_APPDATA) as a JSON string. Run before the
//       launcher, so that a slow desktop start shows up as such and not as a failed message box.
//
// Polls are bounded by their timeout; nothing here waits without a limit except `run`, whose
// caller bounds the whole test.
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string toUtf8(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    int size = WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(
        CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring fromUtf8(const std::string& text)
{
    if (text.empty()) {
        return {};
    }
    int size
        = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A JSON string literal of a wide text: UTF-8, with quotes, backslashes and control characters
// escaped so that line breaks in message texts survive exactly.
std::string jsonString(const std::wstring& text)
{
    std::string utf8 = toUtf8(text);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"";
    return out;
}

std::string jsonRect(const RECT& r)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right, r.bottom);
    return buf;
}

std::wstring windowText(HWND hwnd)
{
    // WM_GETTEXT is marshalled across processes by the window manager, unlike GetWindowTextW,
    // which does not read the text of another process's controls. A window whose thread does
    // not answer within the time limit reads as empty.
    const UINT flags = SMTO_ABORTIFHUNG | SMTO_BLOCK;
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, flags, 2000, &length) || !length) {
        return {};
    }
    std::vector<wchar_t> buf(length + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buf.size(), reinterpret_cast<LPARAM>(buf.data()),
            flags, 2000, &got)) {
        return {};
    }
    return std::wstring(buf.data(), got < buf.size() ? got : 0);
}

std::wstring className(HWND hwnd)
{
    wchar_t buf[256] = {};
    GetClassNameW(hwnd, buf, 256);
    return buf;
}

unsigned long long handleValue(HWND hwnd)
{
    return static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(hwnd));
}

HWND parseHandle(const wchar_t* text)
{
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(text, nullptr, 0)));
}

BOOL CALLBACK describeChild(HWND child, LPARAM param)
{
    auto* out = reinterpret_cast<std::string*>(param);
    RECT rect = {};
    GetWindowRect(child, &rect);
    char head[160];
    std::snprintf(head, sizeof head, "{\"hwnd\":%llu,\"id\":%d,\"style\":%lu,\"visible\":%s,",
        handleValue(child), GetDlgCtrlID(child),
        static_cast<unsigned long>(GetWindowLongW(child, GWL_STYLE)),
        IsWindowVisible(child) ? "true" : "false");
    if (out->back() != '[') {
        *out += ",";
    }
    *out += head;
    *out += "\"class\":" + jsonString(className(child));
    *out += ",\"text\":" + jsonString(windowText(child));
    *out += ",\"rect\":" + jsonRect(rect) + "}";
    return TRUE;
}

// The centre of the caption's close button, in screen coordinates. Wine draws the caption of
// unmanaged windows itself, so a click there closes the window as on Windows.
POINT closeButtonCentre(HWND hwnd)
{
    const int button = GetSystemMetrics(SM_CXSIZE);
    TITLEBARINFO info = {};
    info.cbSize = sizeof info;
    if (GetTitleBarInfo(hwnd, &info) && info.rcTitleBar.bottom > info.rcTitleBar.top) {
        return {info.rcTitleBar.right - button / 2 - 2,
            (info.rcTitleBar.top + info.rcTitleBar.bottom) / 2};
    }
    RECT rect = {};
    GetWindowRect(hwnd, &rect);
    const int frame = GetSystemMetrics(SM_CXDLGFRAME);
    return {
        rect.right - frame - button / 2 - 2, rect.top + frame + GetSystemMetrics(SM_CYCAPTION) / 2};
}

std::string describeWindow(HWND hwnd)
{
    RECT rect = {};
    GetWindowRect(hwnd, &rect);
    POINT close = closeButtonCentre(hwnd);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char head[200];
    std::snprintf(head, sizeof head, "{\"hwnd\":%llu,\"pid\":%lu,\"close\":[%ld,%ld],",
        handleValue(hwnd), static_cast<unsigned long>(pid), close.x, close.y);
    std::string out = head;
    out += "\"class\":" + jsonString(className(hwnd));
    out += ",\"title\":" + jsonString(windowText(hwnd));
    out += ",\"rect\":" + jsonRect(rect);
    out += ",\"controls\":[";
    EnumChildWindows(hwnd, describeChild, reinterpret_cast<LPARAM>(&out));
    out += "]}";
    return out;
}

struct Search {
    HWND found = nullptr;
    std::vector<HWND> visible;
};

BOOL CALLBACK findDialog(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    if (!IsWindowVisible(hwnd)) {
        return TRUE;
    }
    search->visible.push_back(hwnd);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != GetCurrentProcessId() && className(hwnd) == L"#32770" && !search->found) {
        search->found = hwnd;
    }
    return TRUE;
}

int waitForDialog(DWORD timeoutMs, HWND gone)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    Search search;
    for (;;) {
        search = Search{};
        if (!gone || !IsWindow(gone)) {
            gone = nullptr;
            EnumWindows(findDialog, reinterpret_cast<LPARAM>(&search));
            // A dialog is reported once it and all its controls exist and it is shown; message
            // boxes and the file dialog are shown only after they are laid out.
            if (search.found) {
                std::printf("%s\n", describeWindow(search.found).c_str());
                return 0;
            }
        }
        if (GetTickCount64() >= deadline) {
            break;
        }
        Sleep(50);
    }
    std::string out = "[";
    for (HWND hwnd : search.visible) {
        if (out.size() > 1) {
            out += ",";
        }
        out += "{\"class\":" + jsonString(className(hwnd))
            + ",\"title\":" + jsonString(windowText(hwnd)) + "}";
    }
    out += "]";
    std::printf("%s\n", out.c_str());
    return gone ? 3 : 2;
}

// The pixels of a screen area, or of an icon drawn over a background colour, as 32-bit values.
std::vector<DWORD> capture(int width, int height, int left, int top, HICON icon, COLORREF back)
{
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    if (icon) {
        HBRUSH brush = CreateSolidBrush(back);
        RECT all = {0, 0, width, height};
        FillRect(memory, &all, brush);
        DeleteObject(brush);
        DrawIconEx(memory, 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
    } else {
        BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY);
    }
    GdiFlush();
    const DWORD* pixels = static_cast<const DWORD*>(bits);
    std::vector<DWORD> out(pixels, pixels + static_cast<size_t>(width) * height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    for (DWORD& pixel : out) {
        pixel &= 0xFFFFFF;
    }
    return out;
}

int identifyIcon(HWND control, DWORD timeoutMs)
{
    struct Candidate {
        const wchar_t* id;
        const char* name;
    };
    const Candidate candidates[] = {{IDI_HAND, "error"}, {IDI_QUESTION, "question"},
        {IDI_EXCLAMATION, "warning"}, {IDI_ASTERISK, "information"}};
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    for (;;) {
        RECT rect = {};
        GetWindowRect(control, &rect);
        const int width = rect.right - rect.left;
        const int height = rect.bottom - rect.top;
        if (width > 0 && height > 0) {
            std::vector<DWORD> shown = capture(width, height, rect.left, rect.top, nullptr, 0);
            // The corner of the control is background: the standard icons are round or
            // triangular and leave their corners transparent.
            const COLORREF back
                = RGB(GetBValue(shown[0]), GetGValue(shown[0]), GetRValue(shown[0]));
            for (const Candidate& candidate : candidates) {
                std::vector<DWORD> drawn
                    = capture(width, height, 0, 0, LoadIconW(nullptr, candidate.id), back);
                if (drawn == shown) {
                    std::printf("\"%s\"\n", candidate.name);
                    return 0;
                }
            }
        }
        if (GetTickCount64() >= deadline) {
            std::printf("\"unknown\"\n");
            return 2;
        }
        Sleep(50);
    }
}

int runProgram(const wchar_t* app, const wchar_t* commandFile)
{
    FILE* file = _wfopen(commandFile, L"rb");
    if (!file) {
        std::fprintf(stderr, "winprobe: cannot open the command-line file\n");
        return 120;
    }
    std::string bytes;
    char buf[4096];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, file)) > 0) {
        bytes.append(buf, got);
    }
    std::fclose(file);
    std::wstring commandLine = fromUtf8(bytes);
    std::vector<wchar_t> writable(commandLine.begin(), commandLine.end());
    writable.push_back(L'\0');

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(app, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
            &startup, &process)) {
        std::fprintf(stderr, "winprobe: CreateProcessW failed (%lu)\n",
            static_cast<unsigned long>(GetLastError()));
        return 121;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

int usage()
{
    std::fprintf(stderr,
        "usage: winprobe wait TIMEOUT_MS [GONE_HWND] | gettext HWND | "
        "icon HWND TIMEOUT_MS | run APP CMDLINE_FILE | "
        "ready\n");
    return 64;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        return usage();
    }
    std::wstring command = argv[1];
    if (command == L"wait" && (argc == 3 || argc == 4)) {
        DWORD timeout = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
        return waitForDialog(timeout, argc == 4 ? parseHandle(argv[3]) : nullptr);
    }
    if (command == L"gettext" && argc == 3) {
        std::printf("%s\n", jsonString(windowText(parseHandle(argv[2]))).c_str());
        return 0;
    }
    if (command == L"icon" && argc == 4) {
        return identifyIcon(
            parseHandle(argv[2]), static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    }
    if (command == L"run" && argc == 4) {
        return runProgram(argv[2], argv[3]);
    }
    if (command == L"ready" && argc == 2) {
        if (!GetDesktopWindow()) {
            std::fprintf(stderr, "winprobe: no desktop window\n");
            return 1;
        }
        HWND window = CreateWindowExW(
            0, L"STATIC", L"winprobe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        if (!window) {
            std::fprintf(stderr, "winprobe: cannot create a window (%lu)\n",
                static_cast<unsigned long>(GetLastError()));
            return 1;
        }
        DestroyWindow(window);
        wchar_t path[MAX_PATH] = {};
        if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
            std::fprintf(stderr, "winprobe: no application-data folder\n");
            return 1;
        }
        std::printf("%s\n", jsonString(path).c_str());
        return 0;
    }
    return usage();
}
