// Real files, folders and registry entries for the launcher's tests, inside the test's own
// Wine prefix.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace test_files {

// "Z:\..." for a path of the machine that runs Wine.
std::wstring windowsPath(const char* unixPath);

// C:\ulthane-tests\<suite>.<test> for the running test, empty and freshly made.
std::wstring freshTestFolder();

void makeFolders(const std::wstring& path);              // with every missing parent
void removeTree(const std::wstring& path);               // files and folders below it, then itself
void writeFile(const std::wstring& path, LONGLONG size); // `size` zero bytes, parents made
void writeText(const std::wstring& path, const std::string& text);
std::string readText(const std::wstring& path); // empty when missing
LONGLONG fileSize(const std::wstring& path);    // -1 when there is no such file
bool isFolder(const std::wstring& path);

// The store's entries below HKLM\SOFTWARE[\WOW6432Node]\<vendor>\Games.
enum class StoreView { wow6432, native };
void addStoreEntry(
    StoreView view, const std::wstring& name, const std::optional<std::wstring>& path);
// An entry whose "path" value has the given type and exactly the given bytes.
void addStoreValue(StoreView view, const std::wstring& name, DWORD type, const std::string& bytes);
void removeStoreEntries(); // both views, and the vendor keys themselves

} // namespace test_files
