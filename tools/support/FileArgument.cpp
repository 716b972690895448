/*
 * Splits an argument at its commas into a name and its settings, once the file system has said
 * that the whole text is not an existing file.
 */
#include "FileArgument.h"

#include "FileNames.h"

#include <filesystem>
#include <system_error>

namespace tools {

bool splitFileArgument(const std::string& argument, FileArgument& out, std::string& error)
{
    out = FileArgument{};
    std::error_code ec;
    // With the error_code overload, a failed lookup counts as "no such file" instead of throwing.
    if (std::filesystem::exists(pathFromUtf8(argument), ec)) {
        out.file = argument;
        return true;
    }
    size_t comma = argument.find(',');
    out.file = argument.substr(0, comma);
    if (out.file.empty()) {
        error = "'" + argument + "' names no file";
        return false;
    }
    // Each pass takes the text between two commas: "a.wav,x=1,y=2" gives x=1, then y=2. A trailing
    // comma leaves an empty item, which fails for want of '='.
    while (comma != std::string::npos) {
        const size_t next = argument.find(',', comma + 1);
        const std::string item = argument.substr(
            comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
        const size_t eq = item.find('=');
        if (eq == std::string::npos) {
            error = "'" + item + "' in '" + argument + "' is not key=value";
            return false;
        }
        // The first '=' splits, so a value may hold more of them.
        out.settings.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        comma = next;
    }
    return true;
}

} // namespace tools
