// The import step against real files and Wine's real registry, with the message boxes and the
// open-file dialog scripted.
#include "import.h"
#include "shell_double.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <commdlg.h>

#include <string>
#include <vector>

namespace {

using namespace test_files;
using shell_double::script;

// Sizes at or just above this are accepted as archives in the tests below, while a 4096-byte file
// is refused. The small amounts added to it give each file its own size, so the size of the copy
// shows which file it came from.
constexpr LONGLONG kMiB = 1048576;

// The order matters: tests rely on entry 4 being offered ahead of entry 5, and on the folder in
// entry 0 being searched. The folders lie outside the test folder, so clearCandidates() has to
// remove them separately.
const wchar_t kDefaultFolders[][64] = {
    L"C:\\GOG Games\\Ulthane",
    L"C:\\Program Files (x86)\\GOG Galaxy\\Games\\Ulthane",
    L"C:\\Program Files\\GOG Galaxy\\Games\\Ulthane",
    L"C:\\Program Files (x86)\\Ulthane",
    L"C:\\Program Files\\Ulthane",
    L"C:\\Ulthane",
};

const std::wstring kInfoText = L"Select ULTHDAT.MPQ from your own legally obtained Ulthane "
                               L"installation or disc. The file is copied only to your computer.";
const std::wstring kRefusalText
    = L"That isn't a usable ULTHDAT.MPQ (the real file is about 500 MB). GOG players: select the "
      L"ULTHDAT.MPQ in the main Ulthane folder, not the \"dx\" folder.";
const std::wstring kCopyFailedText = L"Could not copy ULTHDAT.MPQ into your AppData folder.";

// The prompt carries the full path, so comparing the text also proves which archive was found and
// how its path was written.
std::wstring promptFor(const std::wstring& archive)
{
    return L"Found your Ulthane game data:\n\n" + archive
        + L"\n\nUse this file? It is copied only to your computer.";
}

// Runs before and after each test, because the registry and drive C are shared by all of them. An
// archive or store entry left behind would be offered ahead of the one a later test expects.
void clearCandidates()
{
    removeStoreEntries();
    for (const auto* folder : kDefaultFolders) {
        removeTree(folder);
    }
    // Removing the first default folder leaves its parent behind, so that goes too.
    removeTree(L"C:\\GOG Games");
    // The empty-value test puts an archive in the root of the drive, which none of the folder
    // removals above would reach.
    removeTree(L"C:\\ULTHDAT.MPQ");
}

class ImportGameData : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_double::reset();
        clearCandidates();
        fRoot = freshTestFolder();
        // The target's folder is made here, but not the target. Tests that expect no copy can
        // therefore check for a file size of -1.
        makeFolders(fRoot + L"\\data");
        fTarget = fRoot + L"\\data\\ULTHDAT.MPQ";
        fTemporary = fRoot + L"\\data\\ULTHDAT.TMP";
    }
    void TearDown() override
    {
        clearCandidates();
        removeTree(fRoot);
    }

    // An archive whose size tells the copies apart.
    std::wstring archiveIn(const std::wstring& folder, LONGLONG size)
    {
        // Callers pass folders they have not made, and rely on writeFile to create them.
        writeFile(folder + L"\\ULTHDAT.MPQ", size);
        return folder + L"\\ULTHDAT.MPQ";
    }

    ImportResult run() { return importGameData(fTarget.c_str()); }

    // The texts come in the order the boxes were shown, and they add up over several runs until
    // shell_double::reset() is called.
    std::vector<std::wstring> boxTexts() const
    {
        std::vector<std::wstring> texts;
        for (const auto& box : script().boxes) {
            texts.push_back(box.text);
        }
        return texts;
    }

    std::wstring fRoot;
    std::wstring fTarget;
    std::wstring fTemporary;
};

TEST_F(ImportGameData, OffersTheFirstStoreEntryThatHoldsAnArchive)
{
    // The first entry names a folder that exists but is empty, so the search has to go on to the
    // second. The third also holds an archive and must not be offered once the second is found.
    makeFolders(fRoot + L"\\first");
    const std::wstring second = archiveIn(fRoot + L"\\second", kMiB + 2);
    archiveIn(fRoot + L"\\third", kMiB + 3);
    addStoreEntry(StoreView::native, L"1207658924", fRoot + L"\\first");
    addStoreEntry(StoreView::native, L"1207658925", fRoot + L"\\second");
    addStoreEntry(StoreView::native, L"1207658926", fRoot + L"\\third");
    script().boxAnswers = {IDYES};

    EXPECT_EQ(run(), ImportResult::imported);
    ASSERT_EQ(script().boxes.size(), 1u);
    const auto& box = script().boxes[0];
    EXPECT_EQ(box.text, promptFor(second));
    EXPECT_EQ(box.title, L"First-time setup");
    EXPECT_EQ(box.style, static_cast<UINT>(MB_YESNOCANCEL | MB_ICONQUESTION));
    EXPECT_FALSE(box.hasOwner);
    EXPECT_TRUE(script().dialogs.empty());
    // 1048578 bytes can only be the second folder's archive; the third one's would be 1048579.
    EXPECT_EQ(fileSize(fTarget), kMiB + 2);
    EXPECT_EQ(fileSize(second), kMiB + 2); // the source stays as it was
}

TEST_F(ImportGameData, StoreEntriesAreReadForgivingly)
{
    struct Row {
        const char* name;
        StoreView view;
        // The sub-folder row never creates "dx" on disk. Its entry ends in "\game\dx\" and the
        // archive is in "\game", so the parent has to be worked out from the path text, after the
        // trailing backslash is dropped.
        std::wstring entryPath; // relative to the test folder
        std::wstring archiveFolder;
    };
    const Row rows[] = {
        {"trailing backslashes", StoreView::native, L"\\game\\\\\\", L"\\game"},
        {"sub-folder of the game: the parent's archive is shown", StoreView::native,
            L"\\game\\dx\\", L"\\game"},
        {"32-bit view", StoreView::wow6432, L"\\game", L"\\game"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shell_double::reset();
        // Without this, the native entry of an earlier row would still be there when the 32-bit
        // row runs, and it could answer in place of the entry under test.
        removeStoreEntries();
        removeTree(fRoot + L"\\game");
        const std::wstring archive = archiveIn(fRoot + row.archiveFolder, kMiB);
        addStoreEntry(row.view, L"game", fRoot + row.entryPath);
        // Cancelling ends the run right after the prompt. Nothing is copied, so the target is
        // still absent when the next row starts.
        script().boxAnswers = {IDCANCEL};
        EXPECT_EQ(run(), ImportResult::cancelled);
        EXPECT_EQ(boxTexts(), std::vector<std::wstring>{promptFor(archive)});
    }
}

TEST_F(ImportGameData, UnreadableEntriesArePassedOver)
{
    // Sorted ahead of the usable entry: one without a value, one with a value of the wrong
    // type, one whose value needs more than 518 bytes, one whose folder holds nothing.
    addStoreEntry(StoreView::native, L"a-no-path", std::nullopt);
    addStoreValue(StoreView::native, L"b-number", REG_DWORD, std::string("\x07\0\0\0", 4));
    // This folder is the parent of the overlong path below. If that value were cut to fit and its
    // parent then searched, this archive would be offered instead of the one in "game".
    archiveIn(L"C:\\long", kMiB);
    // The path has 8 + 260 = 268 characters. With its terminator that is 269 UTF-16 units, or 538
    // bytes, which is over the 518-byte limit.
    addStoreEntry(StoreView::native, L"c-long", L"C:\\long\\" + std::wstring(260, L'x'));
    addStoreEntry(StoreView::native, L"d-empty", fRoot + L"\\nothing");
    const std::wstring archive = archiveIn(fRoot + L"\\game", kMiB);
    addStoreEntry(StoreView::native, L"e-game", fRoot + L"\\game");
    script().boxAnswers = {IDCANCEL};

    EXPECT_EQ(run(), ImportResult::cancelled);
    EXPECT_EQ(boxTexts(), std::vector<std::wstring>{promptFor(archive)});
    // The folder is outside both the test folder and clearCandidates(), so the test removes it
    // itself.
    removeTree(L"C:\\long");
}

// UTF-16 bytes of `text` and its terminator, as a string value holds them.
std::string utf16(const std::wstring& text)
{
    // c_str() guarantees a terminator after the text, so one unit more than size() may be read. A
    // wchar_t is two bytes on Windows, so "ab" gives (2 + 1) * 2 = 6 bytes.
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
}

TEST_F(ImportGameData, EmptyPathValueIsPassedOverWhateverWasReadBeforeIt)
{
    // An empty string value reads as success with nothing written. Entries of another type
    // ahead of it are refused, but their data may be left in the read buffer: a multi-string
    // naming a folder that holds an archive, and a number whose bytes spell "C:", with an
    // archive in the root of drive C.
    const std::wstring multi = fRoot + L"\\multi";
    archiveIn(multi, kMiB);
    // Gives C:\ULTHDAT.MPQ. If the number's bytes were taken for the path "C:", this archive would
    // be found and the prompt would name it.
    archiveIn(L"C:", kMiB);
    struct Row {
        const char* name;
        DWORD firstType; // 0: the empty value comes first
        std::string firstBytes;
    };
    // In the multi-string row, utf16() ends the only string and the two extra zero bytes end the
    // list. In the number row, the four bytes are 'C' and ':' as little-endian UTF-16 units, with
    // no terminator.
    const Row rows[] = {
        {"empty value first", 0, ""},
        {"after a multi-string", REG_MULTI_SZ, utf16(multi) + std::string(2, '\0')},
        {"after a number", REG_DWORD, std::string("C\0:\0", 4)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shell_double::reset();
        removeStoreEntries();
        if (row.firstType != 0) {
            addStoreValue(StoreView::native, L"a-other-type", row.firstType, row.firstBytes);
        }
        addStoreValue(StoreView::native, L"b-empty", REG_SZ, "");
        const std::wstring archive = archiveIn(fRoot + L"\\game", kMiB);
        addStoreEntry(StoreView::native, L"c-game", fRoot + L"\\game");
        script().boxAnswers = {IDCANCEL};
        EXPECT_EQ(run(), ImportResult::cancelled);
        EXPECT_EQ(boxTexts(), std::vector<std::wstring>{promptFor(archive)});
    }
}

TEST_F(ImportGameData, StoreWinsOverDefaultFoldersAndDefaultsKeepTheirOrder)
{
    const std::wstring fifth = archiveIn(kDefaultFolders[4], kMiB);
    archiveIn(kDefaultFolders[5], kMiB);
    // One answer for each of the two runs. There is no reset between them, so the final check sees
    // both prompts in order.
    script().boxAnswers = {IDCANCEL, IDCANCEL};
    EXPECT_EQ(run(), ImportResult::cancelled);

    const std::wstring store = archiveIn(fRoot + L"\\game", kMiB);
    // The default folders still hold their archives in the second run, so even an entry in the
    // 32-bit view has to come before them.
    addStoreEntry(StoreView::wow6432, L"game", fRoot + L"\\game");
    EXPECT_EQ(run(), ImportResult::cancelled);
    EXPECT_EQ(boxTexts(), (std::vector<std::wstring>{promptFor(fifth), promptFor(store)}));
}

TEST_F(ImportGameData, EachDefaultFolderIsProbed)
{
    for (const auto* folder : kDefaultFolders) {
        // The narrow copy takes the characters one by one, which works because these paths are
        // plain ASCII.
        SCOPED_TRACE(std::string(folder, folder + std::wcslen(folder)));
        shell_double::reset();
        const std::wstring archive = archiveIn(folder, kMiB);
        script().boxAnswers = {IDCANCEL};
        EXPECT_EQ(run(), ImportResult::cancelled);
        EXPECT_EQ(boxTexts(), std::vector<std::wstring>{promptFor(archive)});
        // An archive left here would be found before those in later folders and would hide whether
        // they are searched at all.
        removeTree(folder);
    }
}

TEST_F(ImportGameData, NothingFoundGoesStraightToTheDialog)
{
    // An empty pick stands for a dialog closed without a choice.
    script().dialogPicks = {std::nullopt};
    EXPECT_EQ(run(), ImportResult::cancelled);

    ASSERT_EQ(script().boxes.size(), 1u);
    EXPECT_EQ(script().boxes[0].text, kInfoText);
    EXPECT_EQ(script().boxes[0].title, L"First-time setup");
    EXPECT_EQ(script().boxes[0].style, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_FALSE(script().boxes[0].hasOwner);

    ASSERT_EQ(script().dialogs.size(), 1u);
    const auto& dialog = script().dialogs[0];
    // The size of OPENFILENAMEW in a 64-bit build.
    EXPECT_EQ(dialog.structSize, 152u);
    EXPECT_FALSE(dialog.hasOwner);
    // The filter is a list of zero-terminated strings ended by an empty one. The written "\0" ends
    // the pattern, and the literal's own terminator ends the list. The comparison passes an
    // explicit length because a plain conversion would stop after the first string.
    const wchar_t filter[] = L"Ulthane game data (ULTHDAT.MPQ)\0ULTHDAT.MPQ;ULTHDAT.MPQ.symlink\0";
    EXPECT_EQ(dialog.filter, std::wstring(filter, sizeof filter / sizeof filter[0]));
    EXPECT_EQ(dialog.filterIndex, 0u);
    // The dialog takes whatever is in the file buffer as the initial name, so the buffer has to
    // start out empty.
    EXPECT_EQ(dialog.fileAtStart, L"");
    EXPECT_EQ(dialog.maxFile, 260u);
    EXPECT_EQ(dialog.title, L"Select your ULTHDAT.MPQ");
    // 0x800 requires an existing folder and 0x8 keeps the working directory. OFN_FILEMUSTEXIST is
    // not among the flags, so a typed name without a file can come back; PickedFilesAreChecked has
    // a row for that.
    EXPECT_EQ(dialog.flags, 0x808u);
    EXPECT_EQ(dialog.flags, static_cast<DWORD>(OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR));
    EXPECT_TRUE(dialog.otherFieldsZero);
    EXPECT_EQ(fileSize(fTarget), -1);
}

TEST_F(ImportGameData, DeclinedFindLeadsToTheDialogWithoutASecondOffer)
{
    // Four archives of different sizes are in play. After the first is declined, neither the
    // second entry nor the default folder may be offered, and only the picked file, 1048580 bytes,
    // may be copied.
    const std::wstring first = archiveIn(fRoot + L"\\one", kMiB + 1);
    archiveIn(fRoot + L"\\two", kMiB + 2);
    archiveIn(kDefaultFolders[0], kMiB + 3);
    addStoreEntry(StoreView::native, L"one", fRoot + L"\\one");
    addStoreEntry(StoreView::native, L"two", fRoot + L"\\two");
    const std::wstring picked = archiveIn(fRoot + L"\\disc", kMiB + 4);
    // One answer is enough, because the information box that follows needs none.
    script().boxAnswers = {IDNO};
    script().dialogPicks = {picked};

    EXPECT_EQ(run(), ImportResult::imported);
    EXPECT_EQ(boxTexts(), (std::vector<std::wstring>{promptFor(first), kInfoText}));
    EXPECT_EQ(fileSize(fTarget), kMiB + 4);
}

TEST_F(ImportGameData, PickedFilesAreChecked)
{
    struct Row {
        const char* name;
        std::wstring pick;      // relative to the test folder
        LONGLONG pickedSize;    // size of the picked file; -1: do not create it
        LONGLONG parentArchive; // size of an archive in the picked file's parent folder, or -1
        LONGLONG copied;        // size of the copied archive, -1 when refused
    };
    // Take the small archive: the picked file in "dx" has 4096 bytes and the one in "game" has
    // 1048584. The copy must have 1048584 bytes, so the pick was passed over for its parent's
    // archive.
    const Row rows[] = {
        {"usable archive", L"\\inst\\game\\ULTHDAT.MPQ", kMiB + 5, -1, kMiB + 5},
        {"lower-case name", L"\\inst\\game\\ulthdat.mpq", kMiB + 6, -1, kMiB + 6},
        {"symlink names the folder; archive one level up", L"\\inst\\game\\dx\\ULTHDAT.MPQ.symlink",
            10, kMiB + 7, kMiB + 7},
        {"small archive; the parent's is used", L"\\inst\\game\\dx\\ULTHDAT.MPQ", 4096, kMiB + 8,
            kMiB + 8},
        {"typed name that does not exist, archive in parent", L"\\inst\\game\\dx\\ULTHDAT.MPQ", -1,
            kMiB + 9, kMiB + 9},
        {"other name is refused even for the real data", L"\\inst\\game\\copy-of-data.mpq", kMiB,
            -1, -1},
        {"small archive and nothing above", L"\\inst\\game\\ULTHDAT.MPQ", 4096, -1, -1},
        {"symlink without archive", L"\\inst\\game\\ULTHDAT.MPQ.symlink", 10, -1, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        shell_double::reset();
        removeTree(fRoot + L"\\inst");
        // A copy left by the previous row would make the next import fail, since an existing
        // target is not overwritten.
        removeTree(fTarget);
        const std::wstring pick = fRoot + row.pick;
        const std::wstring folder = pick.substr(0, pick.rfind(L'\\'));
        makeFolders(folder);
        if (row.pickedSize >= 0) {
            writeFile(pick, row.pickedSize);
        }
        if (row.parentArchive >= 0) {
            archiveIn(folder.substr(0, folder.rfind(L'\\')), row.parentArchive);
        }
        script().dialogPicks = {pick};

        const ImportResult result = run();
        // One check serves both outcomes, since fileSize gives -1 for a missing file and refused
        // rows expect -1.
        EXPECT_EQ(fileSize(fTarget), row.copied);
        if (row.copied >= 0) {
            EXPECT_EQ(result, ImportResult::imported);
            EXPECT_EQ(boxTexts(), std::vector<std::wstring>{kInfoText}); // no confirmation
        } else {
            EXPECT_EQ(result, ImportResult::failed);
            EXPECT_EQ(boxTexts(), (std::vector<std::wstring>{kInfoText, kRefusalText}));
            // Leaves the test before boxes[1] is read if the refusal box never came.
            ASSERT_EQ(script().boxes.size(), 2u);
            EXPECT_EQ(script().boxes[1].title, L"Ulthane First Person setup");
            EXPECT_EQ(script().boxes[1].style, static_cast<UINT>(MB_OK | MB_ICONERROR));
        }
        EXPECT_EQ(script().dialogs.size(), 1u); // never a second selection
    }
}

TEST_F(ImportGameData, PickWithoutFolderIsRefused)
{
    // The name is right, but without a backslash there is no folder to look in, so it is refused
    // like a wrong file.
    script().dialogPicks = {std::wstring(L"ULTHDAT.MPQ")};
    EXPECT_EQ(run(), ImportResult::failed);
    EXPECT_EQ(boxTexts(), (std::vector<std::wstring>{kInfoText, kRefusalText}));
}

TEST_F(ImportGameData, CancelledPromptCopiesNothing)
{
    archiveIn(kDefaultFolders[0], kMiB);
    script().boxAnswers = {IDCANCEL};
    EXPECT_EQ(run(), ImportResult::cancelled);
    EXPECT_EQ(script().boxes.size(), 1u);
    EXPECT_TRUE(script().dialogs.empty());
    EXPECT_EQ(fileSize(fTarget), -1);
}

TEST_F(ImportGameData, CopyFailureIsReportedAndNothingIsOverwritten)
{
    // The source is placed once and serves both rows, because neither the reset nor a failed copy
    // removes it.
    archiveIn(kDefaultFolders[0], kMiB);
    struct Row {
        const char* name;
        bool folderInTheWay;
    };
    for (const Row row : {Row{"folder named ULTHDAT.MPQ", true}, Row{"existing file", false}}) {
        SCOPED_TRACE(row.name);
        shell_double::reset();
        // Clears the folder the first row left, so that the second can put a file at the same
        // path.
        removeTree(fTarget);
        if (row.folderInTheWay) {
            makeFolders(fTarget);
        } else {
            writeFile(fTarget, 12);
        }
        script().boxAnswers = {IDYES};
        EXPECT_EQ(run(), ImportResult::failed);
        ASSERT_EQ(script().boxes.size(), 2u);
        EXPECT_EQ(script().boxes[1].text, kCopyFailedText);
        EXPECT_EQ(script().boxes[1].title, L"Ulthane First Person setup");
        EXPECT_EQ(script().boxes[1].style, static_cast<UINT>(MB_OK | MB_ICONERROR));
        EXPECT_EQ(isFolder(fTarget), row.folderInTheWay);
        if (!row.folderInTheWay) {
            // The 12 bytes would have become 1048576 if the copy had replaced the file.
            EXPECT_EQ(fileSize(fTarget), 12);
        }
        EXPECT_EQ(fileSize(fTemporary), -1); // the copy that had nowhere to go is gone
    }
}

TEST_F(ImportGameData, LeftoverOfAnInterruptedCopyDoesNotBlockTheImport)
{
    // A copy cut short by a crash: part of the data, read-only like the source it came from.
    const std::wstring source = archiveIn(kDefaultFolders[0], kMiB + 1);
    writeFile(fTemporary, 4096);
    // Windows refuses to delete or copy over a read-only file, so the import has to deal with the
    // attribute before it can use this path again.
    ASSERT_TRUE(::SetFileAttributesW(fTemporary.c_str(), FILE_ATTRIBUTE_READONLY));
    script().boxAnswers = {IDYES};

    EXPECT_EQ(run(), ImportResult::imported);
    EXPECT_EQ(boxTexts(), std::vector<std::wstring>{promptFor(source)});
    // The full size shows that the data was copied afresh and the 4096-byte piece was not simply
    // moved into place.
    EXPECT_EQ(fileSize(fTarget), kMiB + 1);
    EXPECT_EQ(fileSize(fTemporary), -1);
}

} // namespace
