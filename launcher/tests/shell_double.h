// Scripted stand-in for the window-facing and start-up calls of the launcher (win32_shell.cpp).
//
// Message boxes and the open-file dialog are recorded and answered from queues the test fills.
// The program path and the AppData folder come from the real calls unless a test sets them.
// Process calls go to the real Windows functions and are recorded on the way.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace shell_double {

struct Box {
    bool hasOwner;
    std::wstring text;
    std::wstring title;
    UINT style;
};

struct Dialog {
    DWORD structSize;
    bool hasOwner;
    std::wstring filter; // up to and including the terminator that ends the pair list
    DWORD filterIndex;
    std::wstring fileAtStart;
    DWORD maxFile;
    std::wstring title;
    DWORD flags;
    bool otherFieldsZero; // every field not listed above is zero
};

struct Start {
    std::wstring application;
    std::wstring commandLine;
    std::wstring currentDirectory;
    bool securityNull;
    BOOL inheritHandles;
    DWORD creationFlags;
    bool environmentNull;
    DWORD startupSize;
    bool startupOtherFieldsZero;
    HANDLE process;
    HANDLE thread;
};

struct Script {
    // Answers for message boxes, in order; IDOK once the queue is empty.
    std::vector<int> boxAnswers;
    // Picks for the dialog, in order: a path is "chosen", nullopt cancels. Cancel when empty.
    std::vector<std::optional<std::wstring>> dialogPicks;
    // Set to stand in for GetModuleFileNameW / SHGetFolderPathW(CSIDL_APPDATA).
    std::optional<std::wstring> modulePath;
    std::optional<std::wstring> appDataPath;
    bool appDataFails = false;
    // When set, CreateProcessW is not called and the start fails.
    bool startFails = false;

    std::vector<Box> boxes;
    std::vector<Dialog> dialogs;
    std::vector<Start> starts;
    std::vector<HANDLE> waited;
    std::vector<HANDLE> closed;
};

// The script of the running test; reset() gives every test a fresh one.
Script& script();
void reset();

} // namespace shell_double
