// The encoder's output file: complete or not at all, whatever happens between writing and
// renaming, with the mode a file there would have.
#include "OutputFile.h"
#include "RunTool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kBytes = {'S', 'M', 'K', '4', 1, 2, 3};

// Sorted, because a directory iterator gives no fixed order. A leftover temporary file shows up as
// an extra name.
std::vector<std::string> names(const TempDir& dir)
{
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
}

// A file that cannot be opened reads as empty, which never equals kBytes.
std::vector<uint8_t> contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The mask drops the file type and keeps the permission, set-id and sticky bits. A failed stat
// gives 0, which matches no mode expected below.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(OutputFile, NewFileHonoursTheUmask)
{
    struct Row {
        mode_t umask, mode;
    };
    // Each expected mode is 0666 without the umask's bits: 0666 less 022 is 0644, less 077 is
    // 0600.
    for (const Row r : {Row{022, 0644}, Row{077, 0600}, Row{002, 0664}}) {
        TempDir dir;
        // The umask belongs to the whole process, so the old one is put back before an assertion
        // can leave the test.
        const mode_t old = ::umask(r.umask);
        std::string error;
        const bool ok = reelenc::writeAtomically(dir.file("out.smk"), kBytes, error);
        ::umask(old);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(modeOf(dir.file("out.smk")), r.mode) << std::oct << "umask " << r.umask;
        EXPECT_EQ(contents(dir.file("out.smk")), kBytes);
        EXPECT_EQ(names(dir), std::vector<std::string>{"out.smk"});
    }
}

TEST(OutputFile, ReplacedFileKeepsItsMode)
{
    // 0755 has execute bits, which 0666 less a umask cannot give, so that mode has to come from
    // the older file.
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755)}) {
        TempDir dir;
        std::ofstream(dir.file("out.smk")) << "an older file";
        ASSERT_EQ(::chmod(dir.file("out.smk").c_str(), mode), 0);
        std::string error;
        ASSERT_TRUE(reelenc::writeAtomically(dir.file("out.smk"), kBytes, error)) << error;
        EXPECT_EQ(modeOf(dir.file("out.smk")), mode) << std::oct << mode;
        EXPECT_EQ(contents(dir.file("out.smk")), kBytes);
        EXPECT_EQ(names(dir), std::vector<std::string>{"out.smk"});
    }
}

TEST(OutputFile, AFolderInTheWayIsLeftAloneAndNothingElseRemains)
{
    TempDir dir;
    // A regular file cannot be renamed over a folder, so the write has to fail here.
    fs::create_directory(dir.file("out.smk"));
    std::string error;
    EXPECT_FALSE(reelenc::writeAtomically(dir.file("out.smk"), kBytes, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir.file("out.smk")));
    EXPECT_EQ(names(dir), std::vector<std::string>{"out.smk"});
}

// An interrupt between writing and renaming, in a child process: the program ends by the signal
// as it would have, leaving the older file as it was and no temporary file; an ignored interrupt
// changes nothing.
TEST(OutputFile, InterruptBetweenWritingAndRenaming)
{
    struct Row {
        const char* name;
        int signal;
        bool ignored;
    };
    for (const Row r : {Row{"SIGINT", SIGINT, false}, Row{"SIGTERM", SIGTERM, false},
             Row{"IgnoredSIGINT", SIGINT, true}}) {
        TempDir dir;
        std::ofstream(dir.file("out.smk")) << "an older file";
        const std::vector<uint8_t> older = contents(dir.file("out.smk"));
        // The signal is meant to kill the writer, so it runs in a child and the parent reads how
        // it ended.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Set before the call, so that writeAtomically already finds the signal ignored when
            // it starts.
            if (r.ignored)
                std::signal(r.signal, SIG_IGN);
            std::string error;
            // The callback raises the signal from inside the call, so the moment of the interrupt
            // does not depend on timing.
            const bool ok = reelenc::writeAtomically(
                dir.file("out.smk"), kBytes, error, [&] { std::raise(r.signal); });
            // Returning instead would run the destructor of dir in the child, deleting the folder
            // the parent still has to inspect, and carry on with the test run there.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (r.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << r.name;
            EXPECT_EQ(contents(dir.file("out.smk")), kBytes) << r.name;
        } else {
            // A child that caught the signal and then exited normally, with whatever code, fails
            // this check.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == r.signal) << r.name;
            EXPECT_EQ(contents(dir.file("out.smk")), older) << r.name;
        }
        EXPECT_EQ(names(dir), std::vector<std::string>{"out.smk"}) << r.name;
    }
}

} // namespace
