// The encoded file's way onto the disk: it appears complete or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reelenc {

// Writes `bytes` under a temporary name beside `path` (`path.XXXXXX`) and renames it into
// place, so that a failed or interrupted run leaves nothing half-written at `path` and nothing
// else beside it. The file takes the mode of the file it replaces, or for a new file the mode
// any program's new file gets (0666 less the umask). An interrupt (SIGINT, SIGTERM) that comes
// while the file is being written is held until the temporary file is gone or renamed, then
// ends the program as it would have. False with `error` filled when the file cannot be written.
// `beforeRename` runs between writing and renaming (for tests).
bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error,
    const std::function<void()>& beforeRename = {});

} // namespace reelenc
