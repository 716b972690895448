// Game-data discovery and import.
//
// Candidates are probed without asking first: the installation folder of every entry the store
// recorded under HKLM (its 32-bit view through WOW6432Node, then the 64-bit view), then six usual
// installation folders. Each candidate folder and its parent are probed for ULTHDAT.MPQ; the
// first usable find is offered once. If it is declined, or nothing was found, the player picks
// the file in an open-file dialog. A picked ULTHDAT.MPQ (or ULTHDAT.MPQ.symlink, which only names
// a folder) is checked the same way, so a small placeholder next to the real archive's folder
// still leads to the real one. The chosen archive is then copied, never overwriting a file, under
// a temporary name first, so that ULTHDAT.MPQ appears in the data folder only when it is whole:
// a later run takes any ULTHDAT.MPQ there as imported and never looks at it again.
//
// Paths are composed with a bounded formatter and a path that does not fit is not probed: a
// candidate is never shortened into a different folder.
#include "import.h"

#include "win32.h"

#include <algorithm>
#include <cwchar>

namespace {

constexpr wchar_t kArchiveName[] = L"ULTHDAT.MPQ";
// As long as the archive's name, so that every target that fits a path has a temporary that does.
constexpr wchar_t kArchiveTemporaryName[] = L"ULTHDAT.TMP";
constexpr wchar_t kSymlinkName[] = L"ULTHDAT.MPQ.symlink";
constexpr wchar_t kSetupTitle[] = L"First-time setup";
constexpr wchar_t kErrorTitle[] = L"Ulthane First Person setup";
constexpr LONGLONG kSmallestArchive = 0x100000; // 1 MiB

constexpr const wchar_t* kStoreRoots[] = {
    L"SOFTWARE\\WOW6432Node\\" ULTHANE_STORE_VENDOR_KEY L"\\Games",
    L"SOFTWARE\\" ULTHANE_STORE_VENDOR_KEY L"\\Games",
};

constexpr const wchar_t* kDefaultFolders[] = {
    L"C:\\GOG Games\\Ulthane",
    L"C:\\Program Files (x86)\\GOG Galaxy\\Games\\Ulthane",
    L"C:\\Program Files\\GOG Galaxy\\Games\\Ulthane",
    L"C:\\Program Files (x86)\\Ulthane",
    L"C:\\Program Files\\Ulthane",
    L"C:\\Ulthane",
};

// A file that opens for reading its attributes and holds at least 1 MiB. A folder does not open
// this way.
bool isUsableArchive(const wchar_t* path)
{
    HANDLE file = win32::createFile(path, FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    LARGE_INTEGER size{};
    const bool sized = win32::getFileSizeEx(file, &size) != 0;
    win32::closeHandle(file);
    return sized && size.QuadPart >= kSmallestArchive;
}

// Deletes the file at `path`, if there is one. A copy takes over the read-only flag of its source,
// and a read-only file cannot be deleted, so the flag is cleared first.
void discardFile(const wchar_t* path)
{
    if (isFile(path)) {
        win32::setFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
        win32::deleteFile(path);
    }
}

// The registry search: the first entry whose "path" folder (or its parent) holds an archive.
bool searchStore(win32::Path& archive)
{
    for (const wchar_t* rootPath : kStoreRoots) {
        HKEY root = nullptr;
        if (win32::regOpenKeyEx(HKEY_LOCAL_MACHINE, rootPath, 0, KEY_READ, &root)
            != ERROR_SUCCESS) {
            continue;
        }
        bool found = false;
        for (DWORD index = 0; !found; ++index) {
            wchar_t name[256];
            DWORD nameLength = ARRAYSIZE(name);
            if (win32::regEnumKeyEx(
                    root, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr)
                != ERROR_SUCCESS) {
                break;
            }
            // The value gets 518 bytes, the first 259 characters of a cleared path buffer: room
            // for 258 characters and the terminator. The text ends where the read says it ends,
            // in the 260th character at the latest, so neither a value stored without a
            // terminator nor an empty one (for which nothing is written) shows what was there.
            win32::Path folder = {};
            DWORD folderSize = (ARRAYSIZE(folder) - 1) * sizeof(wchar_t);
            if (win32::regGetValue(root, name, L"path", RRF_RT_REG_SZ, nullptr, folder, &folderSize)
                != ERROR_SUCCESS) {
                continue;
            }
            folder[std::min<size_t>(folderSize / sizeof(wchar_t), ARRAYSIZE(folder) - 1)] = L'\0';
            if (folder[0] == L'\0') {
                continue; // an empty value is passed over like a missing one
            }
            found = findArchiveInFolder(folder, archive);
        }
        win32::regCloseKey(root);
        if (found) {
            return true;
        }
    }
    return false;
}

bool searchDefaultFolders(win32::Path& archive)
{
    for (const wchar_t* folder : kDefaultFolders) {
        if (findArchiveInFolder(folder, archive)) {
            return true;
        }
    }
    return false;
}

enum class Offer { accepted, declined, cancelled };

Offer offerFind(const wchar_t* archive)
{
    wchar_t prompt[516];
    if (!win32::format(prompt,
            L"Found your Ulthane game data:\n\n%ls\n\nUse this file? It is copied "
            L"only to your computer.",
            archive)) {
        // Cannot happen for an archive path of at most 259 characters; asking the player to
        // pick the file is the safe way on.
        return Offer::declined;
    }
    switch (win32::messageBox(nullptr, prompt, kSetupTitle, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        return Offer::accepted;
    case IDNO:
        return Offer::declined;
    default: // Cancel, or the box closed without a button
        return Offer::cancelled;
    }
}

enum class Pick { chosen, refused, cancelled };

// The information box and the open-file dialog; on `chosen` the usable archive that the picked
// file leads to is in `source`.
Pick pickManually(win32::Path& source)
{
    win32::messageBox(nullptr,
        L"Select ULTHDAT.MPQ from your own legally obtained Ulthane installation "
        L"or disc. The file is copied only to your computer.",
        kSetupTitle, MB_OK | MB_ICONINFORMATION);

    static const wchar_t kFilter[]
        = L"Ulthane game data (ULTHDAT.MPQ)\0ULTHDAT.MPQ;ULTHDAT.MPQ.symlink\0";
    win32::Path picked = {};
    static_assert(sizeof(OPENFILENAMEW) == 152, "the 64-bit dialog description");
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFilter = kFilter; // the literal's own terminator ends the pair list
    dialog.nFilterIndex = 0;
    dialog.lpstrFile = picked;
    dialog.nMaxFile = ARRAYSIZE(picked);
    dialog.lpstrTitle = L"Select your ULTHDAT.MPQ";
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (win32::getOpenFileName(&dialog) == 0) {
        return Pick::cancelled;
    }
    picked[ARRAYSIZE(picked) - 1] = L'\0';

    wchar_t* slash = std::wcsrchr(picked, L'\\');
    if (slash != nullptr
        && (win32::compareNoCase(slash + 1, kArchiveName) == 0
            || win32::compareNoCase(slash + 1, kSymlinkName) == 0)) {
        *slash = L'\0';
        if (findArchiveInFolder(picked, source)) {
            return Pick::chosen;
        }
        source[0] = L'\0';
    }
    showError(L"That isn't a usable ULTHDAT.MPQ (the real file is about 500 MB). GOG players: "
              L"select the ULTHDAT.MPQ in the main Ulthane folder, not the \"dx\" folder.");
    return Pick::refused;
}

} // namespace

bool findArchiveInFolder(const wchar_t* folder, win32::Path& archive)
{
    archive[0] = L'\0';
    // The candidate is worked on in place as a length into `folder`; the folder and then its
    // parent are tried.
    size_t length = std::wcslen(folder);
    for (int pass = 0; pass < 2; ++pass) {
        while (length > 0 && folder[length - 1] == L'\\') {
            --length;
        }
        if (length == 0) {
            return false;
        }
        // A candidate whose archive path does not fit is passed over, not shortened.
        if (length < ARRAYSIZE(archive)
            && win32::format(archive, L"%.*ls\\ULTHDAT.MPQ", static_cast<int>(length), folder)
            && isUsableArchive(archive)) {
            return true;
        }
        while (length > 0 && folder[length - 1] != L'\\') {
            --length;
        }
        if (length == 0) {
            return false; // no backslash: nothing above this folder
        }
        --length; // drop the backslash itself
    }
    return false;
}

ImportResult importGameData(const wchar_t* archiveTarget)
{
    win32::Path source = {};

    win32::Path found;
    bool pick = true;
    if (searchStore(found) || searchDefaultFolders(found)) {
        switch (offerFind(found)) {
        case Offer::accepted:
            std::wcscpy(source, found);
            pick = false;
            break;
        case Offer::declined:
            break;
        case Offer::cancelled:
            return ImportResult::cancelled;
        }
    }
    if (pick) {
        switch (pickManually(source)) {
        case Pick::chosen:
            break;
        case Pick::refused:
            return ImportResult::failed;
        case Pick::cancelled:
            return ImportResult::cancelled;
        }
    }

    // The temporary copy lies beside the target, so that renaming it is all it takes.
    const wchar_t* name = std::wcsrchr(archiveTarget, L'\\');
    win32::Path temporary;
    if (name == nullptr
        || !win32::format(temporary, L"%.*ls\\%ls", static_cast<int>(name - archiveTarget),
            archiveTarget, kArchiveTemporaryName)
        || !copyIntoPlace(source, temporary, archiveTarget)) {
        showError(L"Could not copy ULTHDAT.MPQ into your AppData folder.");
        return ImportResult::failed;
    }
    return ImportResult::imported;
}

bool isFile(const wchar_t* path)
{
    const DWORD attributes = win32::getFileAttributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void showError(const wchar_t* text)
{
    win32::messageBox(nullptr, text, kErrorTitle, MB_OK | MB_ICONERROR);
}

bool copyIntoPlace(const wchar_t* source, const wchar_t* temporary, const wchar_t* target)
{
    // A temporary file is never anybody's data: one that a run cut short by a crash or a power
    // loss left behind is replaced. The rename does not replace an existing target.
    discardFile(temporary);
    if (win32::copyFile(source, temporary, TRUE) != 0
        && win32::moveFileEx(temporary, target, 0) != 0) {
        return true;
    }
    discardFile(temporary); // what a copy that failed partway wrote, or a copy with nowhere to go
    return false;
}
