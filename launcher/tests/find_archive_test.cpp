// Probing a folder and its parent for a usable ULTHDAT.MPQ, on real files.
#include "import.h"
#include "shell_double.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace test_files;

// The smallest archive size that counts as usable; the first two cases below pin the limit from
// both sides, kMiB - 1 and kMiB.
constexpr LONGLONG kMiB = 1048576;

// Gives each test a reset shell double and a fresh folder. TearDown removes only fRoot, so a test
// that writes elsewhere has to clean up after itself.
class FindArchive : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_double::reset();
        fRoot = freshTestFolder();
    }
    void TearDown() override { removeTree(fRoot); }

    std::wstring fRoot;
};

// One folder layout and the expected result of probing it. The two relative paths are appended
// directly to the test folder, so they start with their own backslash.
struct FindCase {
    const char* name;
    std::function<void(const std::wstring& root)> prepare;
    std::wstring folder; // relative to the test folder
    bool found;
    std::wstring archive; // relative to the test folder, when found
};

TEST_F(FindArchive, ProbesTheFolderAndItsParent)
{
    const FindCase cases[] = {
        {"one byte under 1 MiB is not usable",
            [](const std::wstring& r) { writeFile(r + L"\\game\\ULTHDAT.MPQ", kMiB - 1); },
            L"\\game", false, L""},
        {"exactly 1 MiB is usable",
            [](const std::wstring& r) { writeFile(r + L"\\game\\ULTHDAT.MPQ", kMiB); }, L"\\game",
            true, L"\\game\\ULTHDAT.MPQ"},
        {"trailing backslashes are ignored",
            [](const std::wstring& r) { writeFile(r + L"\\game\\ULTHDAT.MPQ", kMiB); },
            L"\\game\\\\\\", true, L"\\game\\ULTHDAT.MPQ"},
        {"archive in the parent",
            [](const std::wstring& r) {
                writeFile(r + L"\\game\\ULTHDAT.MPQ", kMiB);
                makeFolders(r + L"\\game\\dx");
            },
            L"\\game\\dx\\", true, L"\\game\\ULTHDAT.MPQ"},
        {"parent probed even when the folder does not exist",
            [](const std::wstring& r) { writeFile(r + L"\\game\\ULTHDAT.MPQ", kMiB); },
            L"\\game\\missing", true, L"\\game\\ULTHDAT.MPQ"},
        {"archive two levels up is not found",
            [](const std::wstring& r) {
                writeFile(r + L"\\game\\ULTHDAT.MPQ", kMiB);
                makeFolders(r + L"\\game\\a\\b");
            },
            L"\\game\\a\\b", false, L""},
        {"the folder's own archive comes first",
            [](const std::wstring& r) {
                writeFile(r + L"\\game\\ULTHDAT.MPQ", kMiB);
                writeFile(r + L"\\game\\dx\\ULTHDAT.MPQ", kMiB);
            },
            L"\\game\\dx", true, L"\\game\\dx\\ULTHDAT.MPQ"},
        {"a small archive in the folder falls back to the parent",
            [](const std::wstring& r) {
                writeFile(r + L"\\game\\ULTHDAT.MPQ", kMiB);
                // 4096 bytes is below the limit, so this file must be passed over without ending
                // the search.
                writeFile(r + L"\\game\\dx\\ULTHDAT.MPQ", 4096);
            },
            L"\\game\\dx", true, L"\\game\\ULTHDAT.MPQ"},
        {"a folder named ULTHDAT.MPQ does not count",
            [](const std::wstring& r) { makeFolders(r + L"\\game\\ULTHDAT.MPQ"); }, L"\\game",
            false, L""},
        {"nothing anywhere", [](const std::wstring& r) { makeFolders(r + L"\\game"); }, L"\\game",
            false, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one root and reuse the same names, so an archive left by an earlier case
        // could make a later one succeed. Each case therefore starts from an empty folder.
        removeTree(fRoot);
        makeFolders(fRoot);
        c.prepare(fRoot);
        // Room for 259 characters and the terminating null, the limit that the long-folder test
        // below relies on.
        wchar_t archive[260];
        EXPECT_EQ(findArchiveInFolder((fRoot + c.folder).c_str(), archive), c.found);
        if (c.found) {
            EXPECT_STREQ(archive, (fRoot + c.archive).c_str());
        }
    }
}

// Once trailing backslashes are ignored, none of these leaves a folder name to probe.
TEST_F(FindArchive, EmptyOrBackslashOnlyFolderIsRejected)
{
    for (const wchar_t* folder : {L"", L"\\", L"\\\\\\"}) {
        wchar_t archive[260];
        EXPECT_FALSE(findArchiveInFolder(folder, archive));
    }
}

// All three spellings of the root must give the same path with exactly one backslash. The test
// writes to the real root of drive C and needs it to hold no ULTHDAT.MPQ at the start.
TEST_F(FindArchive, DriveRootIsTriedOnce)
{
    const std::wstring rootArchive = L"C:\\ULTHDAT.MPQ";
    for (const wchar_t* folder : {L"C:", L"C:\\", L"C:\\\\"}) {
        // The wide text is narrowed character by character, which works because these names are
        // plain ASCII.
        SCOPED_TRACE(std::string(folder, folder + std::wcslen(folder)));
        wchar_t archive[260];
        EXPECT_FALSE(findArchiveInFolder(folder, archive));
        writeFile(rootArchive, kMiB);
        EXPECT_TRUE(findArchiveInFolder(folder, archive));
        EXPECT_STREQ(archive, rootArchive.c_str());
        // The next spelling first expects a failed search, so the archive must be gone again by
        // then.
        removeTree(rootArchive);
    }
    // A folder directly below the root has the root as its parent.
    writeFile(rootArchive, kMiB);
    wchar_t archive[260];
    EXPECT_TRUE(findArchiveInFolder(L"C:\\Games", archive));
    EXPECT_STREQ(archive, rootArchive.c_str());
    // This file lies outside fRoot, so TearDown would leave it behind for other tests.
    removeTree(rootArchive);
}

// Names of `length` characters in total made of the test folder and filler.
std::wstring folderOfLength(const std::wstring& root, size_t length)
{
    std::wstring folder = root + L"\\";
    while (folder.size() < length) {
        // Parts of at most 60 characters, or 61 when a last single one is added, stay well under
        // the 255 allowed for one path component.
        const size_t part = std::min<size_t>(60, length - folder.size());
        folder += std::wstring(part, L'd');
        // A backslash is added only if at least one more character will follow it, so the name
        // does not end in one.
        if (folder.size() < length - 1) {
            folder += L'\\';
        }
    }
    return folder.substr(0, length);
}

TEST_F(FindArchive, LongFoldersAreNeverShortened)
{
    // The archive path of a 247-character folder is 259 characters and fits; one character
    // more does not, and that archive is not probed under a shortened name.
    const std::wstring fits = folderOfLength(fRoot, 247);
    // A trailing backslash would be ignored by the search, and the folder would then count as
    // shorter than 247 characters.
    ASSERT_NE(fits.back(), L'\\');
    writeFile(L"\\\\?\\" + fits + L"\\ULTHDAT.MPQ", kMiB);
    wchar_t archive[260];
    EXPECT_TRUE(findArchiveInFolder(fits.c_str(), archive));
    EXPECT_STREQ(archive, (fits + L"\\ULTHDAT.MPQ").c_str());

    const std::wstring tooLong = fits + L"e";
    writeFile(L"\\\\?\\" + tooLong + L"\\ULTHDAT.MPQ", kMiB);
    const std::wstring parent = tooLong.substr(0, tooLong.rfind(L'\\'));
    // With no archive in the parent, a successful search below could only come from the overlong
    // path.
    removeTree(L"\\\\?\\" + parent + L"\\ULTHDAT.MPQ");
    // Proves that the archive exists at a usable size, so the failure expected next is due to the
    // path length and not to a missing file.
    ASSERT_EQ(fileSize(L"\\\\?\\" + tooLong + L"\\ULTHDAT.MPQ"), kMiB);
    EXPECT_FALSE(findArchiveInFolder(tooLong.c_str(), archive));

    // A folder far beyond the limit is passed over and its parent still probed.
    writeFile(fRoot + L"\\game\\ULTHDAT.MPQ", kMiB);
    // A component of 400 characters cannot exist on disk, so this folder is only ever a name.
    const std::wstring deep = fRoot + L"\\game\\" + std::wstring(400, L'x');
    EXPECT_TRUE(findArchiveInFolder(deep.c_str(), archive));
    EXPECT_STREQ(archive, (fRoot + L"\\game\\ULTHDAT.MPQ").c_str());
    // Here the parent is the 400-character folder, itself too long. The archive in game is now two
    // levels up and must not be found.
    EXPECT_FALSE(findArchiveInFolder((deep + L"\\" + std::wstring(300, L'y')).c_str(), archive));
}

} // namespace
