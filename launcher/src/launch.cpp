// The launch sequence.
//
// One pass without retries: check that the release folder holds the engine and its extracted
// resources, prepare the per-user folders under the roaming AppData folder, import the game's
// data archive while the per-user copy is missing, install the default settings once, then start
// the engine with the per-user folders on its command line, wait for it and hand back its exit
// code. Every failure shows one error box and ends with status 1. Every path is composed into
// a win32::Path of MAX_PATH characters; one that does not fit ends the run with the message of the
// step that needed it, so no step ever works on a shortened path. The settings file, like the
// archive, is copied under a temporary name and renamed when complete: a later run keeps any
// ulthane.ini it finds as the player's own.
#include "launch.h"

#include "import.h"
#include "win32.h"

#include <shlobj.h>

#include <cwchar>

namespace {

constexpr wchar_t kEngineMissing[]
    = L"The game executable is missing. Extract the entire release ZIP first.";
constexpr wchar_t kResourcesMissing[]
    = L"Engine resources are missing. Extract the entire release ZIP first.";
constexpr wchar_t kAppDataMissing[] = L"Could not find your AppData folder.";
constexpr wchar_t kSettingsMissing[]
    = L"Default settings are missing. Extract the entire release ZIP first.";
constexpr wchar_t kArgumentsTooLong[] = L"The launch arguments are too long.";
constexpr wchar_t kStartFailed[] = L"Could not start the game.";

// The engine's command line; CreateProcessW may write into it.
wchar_t gCommandLine[0x8000];

using win32::Path;

// Shows the error box and gives the exit status that ends the launcher after it.
int fail(const wchar_t* text)
{
    showError(text);
    return 1;
}

// The launcher's own folder. False when the program path does not fit or has no folder part.
bool releaseFolder(Path& exeDir)
{
    const DWORD length = win32::getModuleFileName(nullptr, exeDir, ARRAYSIZE(exeDir));
    if (length == 0 || length >= ARRAYSIZE(exeDir)) {
        exeDir[0] = L'\0';
        return false;
    }
    wchar_t* slash = std::wcsrchr(exeDir, L'\\');
    if (slash == nullptr) {
        return false;
    }
    *slash = L'\0';
    return true;
}

} // namespace

const wchar_t* commandTailOf(const wchar_t* commandLine)
{
    if (commandLine == nullptr) {
        return L"";
    }
    const wchar_t* c = commandLine;
    bool quoted = false;
    while (*c > L' ' || (*c != L'\0' && quoted)) {
        if (*c == L'"') {
            quoted = !quoted;
        }
        ++c;
    }
    while (*c != L'\0' && *c <= L' ') {
        ++c;
    }
    return c;
}

int runLaunchSequence(const wchar_t* commandTail)
{
    // The engine program must lie in the Engine folder beside the launcher.
    Path exeDir, engineDir, engineExe;
    if (!releaseFolder(exeDir) || !win32::format(engineDir, L"%ls\\Engine", exeDir)
        || !win32::format(engineExe, L"%ls\\cindervault.exe", engineDir) || !isFile(engineExe)) {
        return fail(kEngineMissing);
    }

    // Its resources must have been extracted with it.
    Path assetsMarker;
    if (!win32::format(assetsMarker, L"%ls\\assets\\ASSETS_VERSION", engineDir)
        || !isFile(assetsMarker)) {
        return fail(kResourcesMissing);
    }

    // The per-user folders live in the roaming AppData folder.
    Path appDataDir = {};
    if (win32::getFolderPath(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appDataDir) < 0) {
        return fail(kAppDataMissing);
    }
    appDataDir[ARRAYSIZE(appDataDir) - 1] = L'\0';

    // Compose the per-user paths.
    Path userRoot, dataDir, savesDir, configDir, archiveTarget;
    if (!win32::format(userRoot, L"%ls\\Ulthane First Person", appDataDir)
        || !win32::format(dataDir, L"%ls\\Original Game Data", userRoot)
        || !win32::format(savesDir, L"%ls\\Saves", userRoot)
        || !win32::format(configDir, L"%ls\\Config", userRoot)
        || !win32::format(archiveTarget, L"%ls\\ULTHDAT.MPQ", dataDir)) {
        return fail(kAppDataMissing);
    }

    // Create the per-user folders. An existing folder is fine; one that cannot be made shows up
    // as a failed copy later.
    win32::createDirectory(userRoot, nullptr);
    win32::createDirectory(dataDir, nullptr);
    win32::createDirectory(savesDir, nullptr);
    win32::createDirectory(configDir, nullptr);

    // Import the game's data archive while the per-user copy is missing.
    if (!isFile(archiveTarget)) {
        switch (importGameData(archiveTarget)) {
        case ImportResult::imported:
            break;
        case ImportResult::cancelled:
            return 0;
        case ImportResult::failed:
            return 1;
        }
    }

    // Install the default settings unless the player has settings of their own. The temporary
    // name is as long as the settings file's, so it fits wherever that does.
    Path settingsFile, settingsTemporary, defaultSettingsFile;
    if (!win32::format(settingsFile, L"%ls\\ulthane.ini", configDir)
        || !win32::format(settingsTemporary, L"%ls\\ulthane.tmp", configDir)
        || !win32::format(defaultSettingsFile, L"%ls\\default-ulthane.ini", engineDir)) {
        return fail(kSettingsMissing);
    }
    if (!isFile(settingsFile)
        && !copyIntoPlace(defaultSettingsFile, settingsTemporary, settingsFile)) {
        return fail(kSettingsMissing);
    }

    // Tell the engine it runs as the first-person edition; it inherits this environment.
    win32::setEnvironmentVariable(L"CINDERVAULT_FIRST_PERSON", L"1");

    // Compose the engine's command line: the per-user folders, then the launcher's own arguments.
    if (!win32::format(gCommandLine,
            L"\"%ls\" --ulthane --data-dir \"%ls\" --save-dir \"%ls\" --config-dir "
            L"\"%ls\"%ls%ls",
            engineExe, dataDir, savesDir, configDir, *commandTail ? L" " : L"", commandTail)) {
        return fail(kArgumentsTooLong);
    }

    // Start the engine in its own folder.
    static_assert(sizeof(STARTUPINFOW) == 104, "the 64-bit start-up information");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (win32::createProcess(engineExe, gCommandLine, nullptr, nullptr, FALSE, 0, nullptr,
            engineDir, &startup, &process)
        == 0) {
        return fail(kStartFailed);
    }
    // Wait for it to end and end with its exit code (0 if that cannot be read).
    win32::waitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    win32::getExitCodeProcess(process.hProcess, &exitCode);
    win32::closeHandle(process.hThread);
    win32::closeHandle(process.hProcess);
    return static_cast<int>(exitCode);
}
