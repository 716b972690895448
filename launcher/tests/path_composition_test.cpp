// Bounded composition of paths and of the engine's command line, and what the launcher does
// with a path that does not fit.
#include "launch.h"
#include "shell_double.h"
#include "test_files.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace test_files;
using shell_double::script;

TEST(BoundedFormat, FitsOnlyWithItsTerminator)
{
    struct Row {
        size_t capacity;
        size_t length;
        bool fits;
    };
    const Row rows[] = {
        {260, 0, true},
        {260, 258, true},
        {260, 259, true},
        {260, 260, false},
        {260, 261, false},
        {260, 1000, false},
        {0x8000, 32767, true},
        {0x8000, 32768, false},
        {1, 0, true},
        {1, 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.capacity) + " / " + std::to_string(row.length));
        // A guard zone after the buffer shows any write beyond its capacity.
        std::vector<wchar_t> buffer(row.capacity + 16, L'#');
        const std::wstring text(row.length, L'p');
        EXPECT_EQ(
            win32::formatBounded(buffer.data(), row.capacity, L"%ls", text.c_str()), row.fits);
        EXPECT_EQ(std::wstring(buffer.data()), row.fits ? text : L"");
        for (size_t i = row.capacity; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], L'#') << "written past the buffer at " << i;
        }
    }
}

TEST(BoundedFormat, ComposesPathPieces)
{
    wchar_t path[260];
    ASSERT_TRUE(win32::format(path, L"%ls\\Engine", L"C:\\Games\\Ulthane"));
    EXPECT_STREQ(path, L"C:\\Games\\Ulthane\\Engine");
    ASSERT_TRUE(win32::format(path, L"%.*ls\\ULTHDAT.MPQ", 8, L"C:\\Games\\Ulthane"));
    EXPECT_STREQ(path, L"C:\\Games\\ULTHDAT.MPQ");
    ASSERT_TRUE(win32::format(path, L"\"%ls\"%ls%ls", L"C:\\Ü ñ", L"", L""));
    EXPECT_STREQ(path, L"\"C:\\Ü ñ\"");
}

// Release folders and AppData folders too deep for the composed paths.
class LongPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_double::reset();
        fRoot = freshTestFolder();
    }
    void TearDown() override { removeTree(L"\\\\?\\" + fRoot); }

    // A folder of exactly `length` characters below the test folder, made on disk.
    std::wstring folderOfLength(size_t length)
    {
        std::wstring folder = fRoot;
        while (folder.size() < length) {
            folder += L'\\';
            folder += std::wstring(std::min<size_t>(50, length - folder.size()), L'r');
        }
        makeFolders(L"\\\\?\\" + folder);
        return folder;
    }

    // A complete release in `exeDir`.
    void makeRelease(const std::wstring& exeDir)
    {
        writeText(L"\\\\?\\" + exeDir + L"\\Engine\\cindervault.exe", "x");
        writeText(L"\\\\?\\" + exeDir + L"\\Engine\\assets\\ASSETS_VERSION", "1");
        writeText(L"\\\\?\\" + exeDir + L"\\Engine\\default-ulthane.ini", "");
        script().modulePath = exeDir + L"\\launcher.exe";
    }

    std::wstring onlyBox() const
    {
        EXPECT_EQ(script().boxes.size(), 1u);
        return script().boxes.empty() ? L"" : script().boxes[0].text;
    }

    std::wstring fRoot;
};

TEST_F(LongPaths, ReleaseFolderStopsAtTheStepThatNeedsThePath)
{
    // engineExe is exeDir plus 23 characters, assetsMarker exeDir plus 29.
    struct Row {
        const char* name;
        size_t exeDirLength;
        const wchar_t* message;
    };
    const Row rows[] = {
        {"engine path just fits, marker does not", 236,
            L"Engine resources are missing. Extract the entire release ZIP first."},
        {"engine path does not fit", 237,
            L"The game executable is missing. Extract the entire release ZIP first."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shell_double::reset();
        makeRelease(folderOfLength(row.exeDirLength));
        EXPECT_EQ(runLaunchSequence(L""), 1);
        EXPECT_EQ(onlyBox(), row.message);
    }
}

TEST_F(LongPaths, ProgramPathLongerThanItsBufferIsNotCut)
{
    // GetModuleFileNameW cuts such a path; the cut folder may well hold a release.
    const std::wstring exeDir = folderOfLength(200);
    makeRelease(exeDir);
    script().modulePath = exeDir + L"\\" + std::wstring(70, L'n') + L"\\launcher.exe";
    EXPECT_EQ(runLaunchSequence(L""), 1);
    EXPECT_EQ(onlyBox(), L"The game executable is missing. Extract the entire release ZIP first.");
}

TEST_F(LongPaths, AppDataFolderTooDeepForTheArchivePath)
{
    // archiveTarget is the AppData folder plus 52 characters.
    const std::wstring exeDir = fRoot + L"\\release";
    makeRelease(exeDir);
    for (const size_t length : {207u, 208u}) {
        SCOPED_TRACE(length);
        shell_double::reset();
        script().modulePath = exeDir + L"\\launcher.exe";
        script().appDataPath = folderOfLength(length);
        ASSERT_EQ(script().appDataPath->size(), length);
        writeFile(L"\\\\?\\" + *script().appDataPath
                + L"\\Ulthane First Person\\Original Game Data\\ULTHDAT.MPQ",
            1);
        script().startFails = true; // only how far the run gets matters here
        EXPECT_EQ(runLaunchSequence(L""), 1);
        EXPECT_EQ(onlyBox(),
            length == 207 ? L"Could not start the game." : L"Could not find your AppData folder.");
    }
}

} // namespace
