// Command-line arguments that name a file followed by its own settings: FILE[,key=value]...
// An argument that names an existing file as a whole is that file without settings, even if its
// name holds a comma. Used by sonaraplay's sounds and reelenc's sound tracks.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tools {

struct FileArgument {
    std::string file;
    std::vector<std::pair<std::string, std::string>> settings; // key, value; in order
};

// False with a message in `error` when the argument names no file or a setting is not key=value.
bool splitFileArgument(const std::string& argument, FileArgument& out, std::string& error);

} // namespace tools
