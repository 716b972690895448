// The tools' command line in UTF-8, on Windows too.
#pragma once

#include <string>
#include <vector>

namespace tools {

// The program's arguments as UTF-8 strings, in the argc/argv shape that CLI11 parses. On
// Windows they are taken from the wide command line (GetCommandLineW), since the C runtime's
// argv holds them in the ANSI code page, which cannot hold every name a file can have;
// elsewhere they are argv as it is.
class Arguments {
public:
    Arguments(int argc, char** argv);
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    int count() const { return static_cast<int>(fPointers.size()) - 1; }
    char** values() { return fPointers.data(); }

private:
    std::vector<std::string> fValues;
    std::vector<char*> fPointers; // into fValues, ended by a null pointer as argv is
};

} // namespace tools
