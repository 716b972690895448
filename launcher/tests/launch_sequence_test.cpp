// The launch sequence against real files, a real stand-in engine process and Wine's registry,
// with the message boxes and the dialog scripted.
#include "launch.h"
#include "shell_double.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <string>
#include <vector>

namespace {

using namespace test_files;
using shell_double::script;

constexpr LONGLONG kMiB = 1048576;
constexpr wchar_t kEngineMissing[]
    = L"The game executable is missing. Extract the entire release ZIP first.";
constexpr wchar_t kResourcesMissing[]
    = L"Engine resources are missing. Extract the entire release ZIP first.";
constexpr wchar_t kAppDataMissing[] = L"Could not find your AppData folder.";
constexpr wchar_t kSettingsMissing[]
    = L"Default settings are missing. Extract the entire release ZIP first.";
constexpr wchar_t kTooLong[] = L"The launch arguments are too long.";
constexpr wchar_t kStartFailed[] = L"Could not start the game.";

// Gives "<unset>" for a missing or empty variable, and also for one that does not fit. On success
// the call returns the length without the terminator, and otherwise the size it needs, so 511
// characters is the longest value returned as it is.
std::wstring variable(const wchar_t* name)
{
    wchar_t value[512];
    const DWORD n = ::GetEnvironmentVariableW(name, value, 512);
    return n == 0 || n >= 512 ? L"<unset>" : std::wstring(value, n);
}

class LaunchSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_double::reset();
        removeStoreEntries();
        // The import searches a folder below this one, so an archive left there would change the
        // boxes a test counts.
        removeTree(L"C:\\GOG Games");
        fRoot = freshTestFolder();
        fEngineDir = fRoot + L"\\release\\Engine";
        fEngineExe = fEngineDir + L"\\cindervault.exe";
        makeFolders(fEngineDir + L"\\assets");
        // A real program is needed here because most tests let the process start and then read
        // what it recorded.
        ASSERT_TRUE(::CopyFileW(windowsPath(STUB_ENGINE_PATH).c_str(), fEngineExe.c_str(), TRUE));
        writeText(fEngineDir + L"\\assets\\ASSETS_VERSION", "1\n");
        writeText(fEngineDir + L"\\default-ulthane.ini", "[video]\nfullscreen=1\n");
        makeFolders(fRoot + L"\\appdata");
        // No launcher.exe is created. Only the folder part of this path counts, since the Engine
        // folder is looked for beside the program.
        script().modulePath = fRoot + L"\\release\\launcher.exe";
        script().appDataPath = fRoot + L"\\appdata";
        setPerUserRoot(fRoot + L"\\appdata");

        fRecord = fRoot + L"\\engine-record.txt";
        ::SetEnvironmentVariableW(L"STUB_ENGINE_RECORD", fRecord.c_str());
        ::SetEnvironmentVariableW(L"STUB_ENGINE_EXIT", nullptr);
        ::SetEnvironmentVariableW(L"CINDERVAULT_FIRST_PERSON", nullptr);
    }
    void TearDown() override
    {
        removeStoreEntries();
        removeTree(L"C:\\GOG Games");
        removeTree(fRoot);
    }

    // Only works out the paths and creates nothing, so tests can check that the launcher makes the
    // folders. It is called again when a test uses another AppData folder.
    void setPerUserRoot(const std::wstring& appData)
    {
        fUserRoot = appData + L"\\Ulthane First Person";
        fDataDir = fUserRoot + L"\\Original Game Data";
        fSavesDir = fUserRoot + L"\\Saves";
        fConfigDir = fUserRoot + L"\\Config";
        fArchive = fDataDir + L"\\ULTHDAT.MPQ";
        fSettings = fConfigDir + L"\\ulthane.ini";
    }

    // With a file at this path the import is skipped, so tests of the later steps need no scripted
    // answers.
    void placeArchive(LONGLONG size = kMiB) { writeFile(fArchive, size); }

    std::wstring expectedCommandLine(const std::wstring& tail) const
    {
        // The three folders are quoted because their names contain spaces. The tail is added
        // exactly as given, and an empty one leaves no trailing space.
        return L"\"" + fEngineExe + L"\" --ulthane --data-dir \"" + fDataDir + L"\" --save-dir \""
            + fSavesDir + L"\" --config-dir \"" + fConfigDir + L"\""
            + (tail.empty() ? L"" : L" " + tail);
    }

    // The stand-in engine's record: command line, CINDERVAULT_FIRST_PERSON, working folder.
    std::vector<std::wstring> engineRecord() const
    {
        // A missing record must read as empty, since expectFailure() takes an empty result to mean
        // that no engine ran.
        const std::string bytes = readText(fRecord);
        // The record holds UTF-16 text, so its byte count is divided by the size of wchar_t to get
        // the number of characters.
        const std::wstring text(
            reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
        std::vector<std::wstring> lines;
        size_t start = 0;
        // Only text ended by a newline counts as a line. For "a\nb\n" the ends are found at 1 and
        // 3, giving "a" and "b"; the search from 4 finds nothing and the loop stops.
        for (size_t end; (end = text.find(L'\n', start)) != std::wstring::npos; start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    // Exactly one error box with `text`, and no engine started.
    void expectFailure(int status, const wchar_t* text) const
    {
        EXPECT_EQ(status, 1);
        // This leaves only the helper, not the calling test, which goes on with its own checks.
        ASSERT_EQ(script().boxes.size(), 1u);
        EXPECT_EQ(script().boxes[0].text, text);
        EXPECT_EQ(script().boxes[0].title, L"Ulthane First Person setup");
        EXPECT_EQ(script().boxes[0].style, static_cast<UINT>(MB_OK | MB_ICONERROR));
        EXPECT_FALSE(script().boxes[0].hasOwner);
        // Holds only if no earlier run in the same test left a record, so a test that started the
        // engine before has to delete it first.
        EXPECT_TRUE(engineRecord().empty());
    }

    std::wstring fRoot, fEngineDir, fEngineExe, fRecord;
    std::wstring fUserRoot, fDataDir, fSavesDir, fConfigDir, fArchive, fSettings;
};

TEST_F(LaunchSequence, StartsTheEngineWithThePerUserFolders)
{
    for (const std::wstring tail : {L"", L"\"save slot 2\" --load"}) {
        SCOPED_TRACE(std::string(tail.begin(), tail.end()));
        shell_double::reset();
        script().modulePath = fRoot + L"\\release\\launcher.exe";
        script().appDataPath = fRoot + L"\\appdata";
        // Without this, the second round could pass on the first round's record even if its engine
        // never started.
        removeTree(fRecord);
        // An existing settings file is kept as it is, so it has to go for the copy from the
        // release to be checked again.
        removeTree(fSettings);
        placeArchive();

        EXPECT_EQ(runLaunchSequence(tail.c_str()), 0);
        EXPECT_TRUE(script().boxes.empty());
        const std::wstring line = expectedCommandLine(tail);
        EXPECT_EQ(engineRecord(), (std::vector<std::wstring>{line, L"1", fEngineDir}));
        // The variable is set in the launcher's own process and reaches the engine by inheritance,
        // which is why the start is expected to pass no environment block.
        EXPECT_EQ(variable(L"CINDERVAULT_FIRST_PERSON"), L"1");

        ASSERT_EQ(script().starts.size(), 1u);
        const auto& start = script().starts[0];
        EXPECT_EQ(start.application, fEngineExe);
        EXPECT_EQ(start.commandLine, line);
        EXPECT_EQ(start.currentDirectory, fEngineDir);
        EXPECT_TRUE(start.securityNull);
        EXPECT_FALSE(start.inheritHandles);
        EXPECT_EQ(start.creationFlags, 0u);
        EXPECT_TRUE(start.environmentNull);
        // The size of STARTUPINFOW in a 64-bit build.
        EXPECT_EQ(start.startupSize, 104u);
        EXPECT_TRUE(start.startupOtherFieldsZero);
        // The wait is on the process handle, and both handles are closed exactly once, the
        // thread's first.
        EXPECT_EQ(script().waited, std::vector<HANDLE>{start.process});
        EXPECT_EQ(script().closed, (std::vector<HANDLE>{start.thread, start.process}));

        EXPECT_TRUE(isFolder(fSavesDir));
        EXPECT_EQ(readText(fSettings), "[video]\nfullscreen=1\n");
    }
}

TEST_F(LaunchSequence, EndsWithTheEngineExitCode)
{
    placeArchive();
    for (const int code : {0, 3, 1234}) {
        SCOPED_TRACE(code);
        ::SetEnvironmentVariableW(L"STUB_ENGINE_EXIT", std::to_wstring(code).c_str());
        EXPECT_EQ(runLaunchSequence(L""), code);
    }
    // There is no reset in the loop, so this covers all three runs: an engine that ends with an
    // error code gets no message from the launcher.
    EXPECT_TRUE(script().boxes.empty());
}

TEST_F(LaunchSequence, IncompleteReleaseIsReported)
{
    struct Row {
        const char* name;
        // Relative to the Engine folder. The folder rows show that a name being present is not
        // enough; it has to be a file.
        std::wstring path; // replaced by a folder, or removed
        bool folder;
        const wchar_t* message;
    };
    const Row rows[] = {
        {"engine missing", L"\\cindervault.exe", false, kEngineMissing},
        {"engine is a folder", L"\\cindervault.exe", true, kEngineMissing},
        {"marker missing", L"\\assets\\ASSETS_VERSION", false, kResourcesMissing},
        {"marker is a folder", L"\\assets\\ASSETS_VERSION", true, kResourcesMissing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row damages the release, so the fixture is rebuilt by hand to give the next one a
        // complete copy. The framework's own TearDown then cleans up after the last row.
        TearDown();
        SetUp();
        removeTree(fEngineDir + row.path);
        if (row.folder) {
            makeFolders(fEngineDir + row.path);
        }
        expectFailure(runLaunchSequence(L""), row.message);
        EXPECT_FALSE(isFolder(fUserRoot)); // stopped before the per-user folders
    }
}

TEST_F(LaunchSequence, AppDataFailureIsReported)
{
    script().appDataFails = true;
    expectFailure(runLaunchSequence(L""), kAppDataMissing);
}

TEST_F(LaunchSequence, UsesTheRoamingAppDataFolder)
{
    // With no scripted path, the launcher gets the real folder from the system, and the test asks
    // for the same one to know what to expect.
    script().appDataPath.reset();
    wchar_t appData[MAX_PATH];
    ASSERT_GE(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData), 0);
    setPerUserRoot(appData);
    // This folder is in the real user profile, outside the test folder. It is removed first so
    // that earlier runs have no effect, and again at the end because TearDown does not reach it.
    removeTree(fUserRoot);
    placeArchive();

    EXPECT_EQ(runLaunchSequence(L""), 0);
    ASSERT_EQ(script().starts.size(), 1u);
    EXPECT_EQ(script().starts[0].commandLine, expectedCommandLine(L""));
    removeTree(fUserRoot);
}

TEST_F(LaunchSequence, ExistingArchiveSkipsTheImportWhateverItsSize)
{
    // Even an empty file counts as present. The size limit applies to archives being imported, not
    // to one already in place.
    placeArchive(0);
    EXPECT_EQ(runLaunchSequence(L""), 0);
    EXPECT_TRUE(script().boxes.empty());
    EXPECT_TRUE(script().dialogs.empty());
    EXPECT_EQ(script().starts.size(), 1u);
}

TEST_F(LaunchSequence, ExistingSettingsAreLeftUntouched)
{
    placeArchive();
    writeText(fSettings, "mine\n");
    // The order matters, because the default file is not put back once it is removed. The second
    // round shows that it is not needed when the user already has settings.
    for (const bool keepDefault : {true, false}) {
        SCOPED_TRACE(keepDefault ? "default present" : "default missing");
        if (!keepDefault) {
            removeTree(fEngineDir + L"\\default-ulthane.ini");
        }
        EXPECT_EQ(runLaunchSequence(L""), 0);
        EXPECT_EQ(readText(fSettings), "mine\n");
    }
    EXPECT_TRUE(script().boxes.empty());
}

TEST_F(LaunchSequence, SettingsAppearOnlyWhole)
{
    // A read-only piece of an earlier copy that was cut short lies where the settings are
    // copied to first; it never stops the copy, and a copy that fails leaves no file at all.
    placeArchive();
    const std::wstring temporary = fConfigDir + L"\\ulthane.tmp";
    for (const bool defaultPresent : {true, false}) {
        SCOPED_TRACE(defaultPresent ? "default present" : "default missing");
        shell_double::reset();
        script().modulePath = fRoot + L"\\release\\launcher.exe";
        script().appDataPath = fRoot + L"\\appdata";
        // The first round starts the engine, and expectFailure() in the second would otherwise
        // find that record.
        removeTree(fRecord);
        removeTree(fSettings);
        // Can be written in the second round only because the first is expected to have removed
        // its read-only piece.
        writeText(temporary, "[vid");
        ASSERT_TRUE(::SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_READONLY));
        if (!defaultPresent) {
            removeTree(fEngineDir + L"\\default-ulthane.ini");
        }

        const int status = runLaunchSequence(L"");
        if (defaultPresent) {
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(script().boxes.empty());
            EXPECT_EQ(readText(fSettings), "[video]\nfullscreen=1\n");
        } else {
            expectFailure(status, kSettingsMissing);
            // Neither the settings nor the temporary file may remain. A partial settings file
            // would count as existing and be kept by later runs.
            EXPECT_EQ(fileSize(fSettings), -1);
        }
        EXPECT_EQ(fileSize(temporary), -1);
    }
}

TEST_F(LaunchSequence, ImportRunsWhileTheArchiveIsMissing)
{
    // Found in a default folder and accepted; then the release lacks its default settings.
    writeFile(L"C:\\GOG Games\\Ulthane\\ULTHDAT.MPQ", kMiB + 1);
    // Lets the import finish but stops the run at the next step, so the two boxes are the import's
    // offer and then the settings error.
    removeTree(fEngineDir + L"\\default-ulthane.ini");
    script().boxAnswers = {IDYES};

    EXPECT_EQ(runLaunchSequence(L""), 1);
    ASSERT_EQ(script().boxes.size(), 2u);
    EXPECT_EQ(script().boxes[0].title, L"First-time setup");
    EXPECT_EQ(script().boxes[1].text, kSettingsMissing);
    EXPECT_EQ(script().boxes[1].style, static_cast<UINT>(MB_OK | MB_ICONERROR));
    // The imported archive stays although the run failed, so a later start does not have to import
    // it again.
    EXPECT_EQ(fileSize(fArchive), kMiB + 1);
    EXPECT_TRUE(engineRecord().empty());
}

TEST_F(LaunchSequence, FolderInPlaceOfTheArchiveRunsTheImport)
{
    writeFile(L"C:\\GOG Games\\Ulthane\\ULTHDAT.MPQ", kMiB);
    // A folder with the archive's name does not count as the archive, so the import runs, and its
    // copy then has nowhere to go.
    makeFolders(fArchive);
    script().boxAnswers = {IDYES};

    EXPECT_EQ(runLaunchSequence(L""), 1);
    ASSERT_EQ(script().boxes.size(), 2u);
    EXPECT_EQ(script().boxes[0].title, L"First-time setup");
    // The second box is the import's own message. The launch sequence ends with status 1 and adds
    // no box of its own.
    EXPECT_EQ(script().boxes[1].text, L"Could not copy ULTHDAT.MPQ into your AppData folder.");
    EXPECT_TRUE(isFolder(fArchive));
    EXPECT_TRUE(script().starts.empty());
}

TEST_F(LaunchSequence, ImportOutcomesEndTheRun)
{
    struct Row {
        const char* name;
        std::optional<std::wstring> pick;
        int status;
        size_t boxes;
    };
    // Cancelling shows only the information box and ends with 0, as it is not an error. A refused
    // pick adds the refusal box and ends with 1.
    const Row rows[] = {
        {"dialog cancelled", std::nullopt, 0, 1},
        {"pick refused", fRoot + L"\\not-the-data.bin", 1, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shell_double::reset();
        script().modulePath = fRoot + L"\\release\\launcher.exe";
        script().appDataPath = fRoot + L"\\appdata";
        script().dialogPicks = {row.pick};
        EXPECT_EQ(runLaunchSequence(L""), row.status);
        EXPECT_EQ(script().boxes.size(), row.boxes); // nothing after the import's own boxes
        EXPECT_TRUE(script().starts.empty());
        // The folders stay even though the run ended early.
        for (const auto& folder : {fUserRoot, fDataDir, fSavesDir, fConfigDir}) {
            EXPECT_TRUE(isFolder(folder));
        }
        EXPECT_EQ(fileSize(fArchive), -1);
        // The settings are copied only after the import succeeds, so a run that ends here has
        // none.
        EXPECT_EQ(fileSize(fSettings), -1);
    }
}

TEST_F(LaunchSequence, CommandLineMustFitItsBuffer)
{
    placeArchive();
    // 32,767 characters and the terminator fill the 32,768-character buffer exactly.
    const size_t room = 32767 - expectedCommandLine(L"x").size() + 1;
    // A scripted failure means no engine has to accept a line this long, while the attempted start
    // is still recorded for checking.
    script().startFails = true;
    // If the line with the one-character tail "x" were 267 characters long, room would be 32767 -
    // 267 + 1 = 32501. Replacing the "x" gives 266 + 32501 = 32767.
    const std::wstring fits(room, L'a');
    EXPECT_EQ(runLaunchSequence(fits.c_str()), 1);
    ASSERT_EQ(script().starts.size(), 1u);
    EXPECT_EQ(script().starts[0].commandLine.size(), 32767u);
    EXPECT_EQ(script().starts[0].commandLine, expectedCommandLine(fits));
    ASSERT_EQ(script().boxes.size(), 1u);
    EXPECT_EQ(script().boxes[0].text, kStartFailed);

    // Also clears the scripted start failure and the first box, so the error below can only come
    // from the length check.
    shell_double::reset();
    script().modulePath = fRoot + L"\\release\\launcher.exe";
    script().appDataPath = fRoot + L"\\appdata";
    // One character more needs 32,769 with the terminator, so the run has to stop before any start
    // is attempted.
    const std::wstring tooLong(room + 1, L'a');
    expectFailure(runLaunchSequence(tooLong.c_str()), kTooLong);
    EXPECT_TRUE(script().starts.empty());
}

TEST_F(LaunchSequence, EngineThatCannotStartIsReported)
{
    placeArchive();
    removeTree(fEngineExe);
    // The file exists, so the check for a missing engine passes and the failure comes from the
    // system when it tries to run it. The single recorded start confirms that the run got that
    // far.
    writeText(fEngineExe, "not a program\n");
    expectFailure(runLaunchSequence(L""), kStartFailed);
    EXPECT_EQ(script().starts.size(), 1u);
}

} // namespace
