// Runs a built tool as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

struct ToolResult {
    int exitCode = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Standard input is the file `stdinPath` (by default nothing: /dev/null).
ToolResult runTool(const std::string& exe, const std::vector<std::string>& args,
    const std::vector<std::string>& extraEnv = {}, const std::string& stdinPath = "/dev/null");

// A fresh, empty folder under the system's temporary folder, removed at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return fPath; }
    std::string file(const std::string& name) const { return fPath + "/" + name; }

private:
    std::string fPath;
};
