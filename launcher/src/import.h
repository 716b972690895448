// Finding the player's copy of the game's data archive and copying it into the per-user data
// folder.
#pragma once

#include <cstddef>

enum class ImportResult {
    imported,  // the archive target now exists as a file
    cancelled, // the player cancelled; nothing was shown
    failed,    // a message box has been shown
};

// True when `folder` or its parent holds a usable ULTHDAT.MPQ (a file of at least 1 MiB), with
// that archive's full path in `archive`. Trailing backslashes of `folder` are ignored; a drive
// root such as "C:" is tried once. On false `archive` holds nothing the caller may use.
bool findArchiveInFolder(const wchar_t* folder, wchar_t (&archive)[260]);

// Looks for the archive (store records in the registry, then the usual installation folders),
// offers the first find, otherwise asks the player to pick it, and copies it to
// `archiveTarget` without ever overwriting a file. `archiveTarget`'s folder must exist.
ImportResult importGameData(const wchar_t* archiveTarget);
