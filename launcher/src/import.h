// Finding the player's copy of the game's data archive and copying it into the per-user data
// folder, and the pieces the launch sequence shares with it: the file test, the error box and the
// copy that puts a file in place only when it is complete.
#pragma once

#include "win32.h"

enum class ImportResult {
    imported,  // the archive target now exists as a file
    cancelled, // the player cancelled; nothing was shown
    failed,    // a message box has been shown
};

// True when `folder` or its parent holds a usable ULTHDAT.MPQ (a file of at least 1 MiB), with
// that archive's full path in `archive`. Trailing backslashes of `folder` are ignored; a drive
// root such as "C:" is tried once. On false `archive` holds nothing the caller may use.
bool findArchiveInFolder(const wchar_t* folder, win32::Path& archive);

// Looks for the archive (store records in the registry, then the usual installation folders),
// offers the first find, otherwise asks the player to pick it, and copies it to
// `archiveTarget` without ever overwriting a file. `archiveTarget`'s folder must exist.
ImportResult importGameData(const wchar_t* archiveTarget);

// True when `path` exists as a file: it has attributes and is not a folder.
bool isFile(const wchar_t* path);

// The launcher's error box: no owner window, the error icon, an OK button and the setup title.
void showError(const wchar_t* text);

// Copies `source` to `target` so that `target` is either the whole copy or absent: the data goes
// to `temporary` (a name in `target`'s folder) and is renamed to `target` only once complete. A
// failed copy leaves neither file behind, a `temporary` file left over from an earlier run is
// replaced, and an existing `target` is never replaced. False on any failure.
bool copyIntoPlace(const wchar_t* source, const wchar_t* temporary, const wchar_t* target);
