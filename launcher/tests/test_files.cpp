/*
 * Builds and inspects real folders, files and registry keys through Win32 calls, so that code
 * under test meets the actual system. A test usually starts from a folder that is wiped and
 * remade, then fills it with the write helpers, which create parent folders themselves. Registry
 * entries are built under a vendor key chosen by view, and the cleanup deletes those same keys.
 * Nothing is tracked in memory: whatever is created stays on disk or in the registry until it is
 * removed.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <vector>

namespace test_files {

namespace {
// Turns each byte into one wide character without decoding, so the text must be ASCII.
std::wstring widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::wstring vendorKey(StoreView view)
{
    // The pieces are joined at compile time, so ULTHANE_STORE_VENDOR_KEY must be a string literal.
    return view == StoreView::wow6432 ? L"SOFTWARE\\WOW6432Node\\" ULTHANE_STORE_VENDOR_KEY
                                      : L"SOFTWARE\\" ULTHANE_STORE_VENDOR_KEY;
}
} // namespace

std::wstring windowsPath(const char* unixPath)
{
    // Expects an absolute path: "/srv/a" becomes "Z:\srv\a".
    std::wstring path = L"Z:" + widen(unixPath);
    for (auto& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return path;
}

std::wstring freshTestFolder()
{
    // Must be called while a test is running, as there is no current test info otherwise.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests have slashes in their names, which Windows would take as folder
    // separators. Suite "Sizes/Fit" with test "Works/0" gives "Sizes.Fit.Works.0".
    for (auto& c : name) {
        if (c == '/') {
            c = '.';
        }
    }
    const std::wstring folder = L"C:\\ulthane-tests\\" + widen(name);
    // Clears what an earlier run may have left under the same name.
    removeTree(folder);
    makeFolders(folder);
    return folder;
}

void makeFolders(const std::wstring& path)
{
    // Starts after the drive's "C:\". For "C:\a\b" it creates "C:\a" at i = 4 and "C:\a\b" at i =
    // 6. Folders that already exist make the call fail harmlessly.
    for (size_t i = 3; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\') {
            ::CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
        }
    }
}

void removeTree(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    // DeleteFileW refuses read-only files, so the attributes are reset first.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
        return;
    }
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        // Names are collected and the search closed before anything is deleted, so the listing
        // doesn't change underneath and no open handle holds the folder.
        std::vector<std::wstring> names;
        do {
            const std::wstring name = entry.cFileName;
            // Following these two would recurse into the folder itself and its parent.
            if (name != L"." && name != L"..") {
                names.push_back(name);
            }
        } while (::FindNextFileW(find, &entry));
        ::FindClose(find);
        for (const auto& name : names) {
            removeTree(path + L"\\" + name);
        }
    }
    ::RemoveDirectoryW(path.c_str());
}

void writeFile(const std::wstring& path, LONGLONG size)
{
    // The path needs a backslash, since everything before the last one is taken as the folder.
    makeFolders(path.substr(0, path.rfind(L'\\')));
    HANDLE file = ::CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_NE(file, INVALID_HANDLE_VALUE)
        << "cannot create " << std::string(path.begin(), path.end());
    LARGE_INTEGER end;
    // The size is set by moving the end of the file, so large files need no data written.
    end.QuadPart = size;
    ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file);
    ::CloseHandle(file);
}

void writeText(const std::wstring& path, const std::string& text)
{
    makeFolders(path.substr(0, path.rfind(L'\\')));
    HANDLE file = ::CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Bytes go out unchanged, with no terminator or newline conversion.
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
}

std::string readText(const std::wstring& path)
{
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    // A missing file and an empty one look the same to the caller.
    if (file == INVALID_HANDLE_VALUE) {
        return {};
    }
    std::string text;
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, hence the second condition.
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        text.append(chunk, got);
    }
    ::CloseHandle(file);
    return text;
}

LONGLONG fileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)
        || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return -1;
    }
    // Widened before the shift to keep the high half. For 5 GiB the halves are 1 and 0x40000000.
    return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool isFolder(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so the folder bit alone would accept a missing
    // path.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {
HKEY createStoreEntry(StoreView view, const std::wstring& name)
{
    const std::wstring key = vendorKey(view) + L"\\Games\\" + name;
    HKEY entry = nullptr;
    // Creates missing parent keys and opens an existing entry as is. EXPECT is used because ASSERT
    // can't return from a function with a result. The caller closes the key.
    EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                  &entry, nullptr),
        ERROR_SUCCESS);
    return entry;
}
} // namespace

void addStoreEntry(
    StoreView view, const std::wstring& name, const std::optional<std::wstring>& path)
{
    HKEY entry = createStoreEntry(view, name);
    // Without a path the key is created but no value is set. REG_SZ sizes count bytes, terminator
    // included.
    if (path) {
        ::RegSetValueExW(entry, L"path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path->c_str()),
            static_cast<DWORD>((path->size() + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(entry);
}

void addStoreValue(StoreView view, const std::wstring& name, DWORD type, const std::string& bytes)
{
    HKEY entry = createStoreEntry(view, name);
    // No terminator is added, so malformed values can be stored.
    EXPECT_EQ(::RegSetValueExW(entry, L"path", 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                  static_cast<DWORD>(bytes.size())),
        ERROR_SUCCESS);
    ::RegCloseKey(entry);
}

void removeStoreEntries()
{
    // RegDeleteKeyW can't delete a key that has subkeys, so the tree goes first. Results are
    // ignored, which lets this run when no entries exist.
    for (StoreView view : {StoreView::wow6432, StoreView::native}) {
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, vendorKey(view).c_str());
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, vendorKey(view).c_str());
    }
}

} // namespace test_files
