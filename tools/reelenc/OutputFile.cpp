#include "OutputFile.h"

#include "FileNames.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace reelenc {

namespace {

volatile std::sig_atomic_t gInterrupt = 0;

void holdInterrupt(int signal)
{
    gInterrupt = signal;
}

// Holds SIGINT and SIGTERM while it lives; one that came meanwhile is raised again at the end,
// with the handlers as they were. A signal the program ignores stays ignored.
class InterruptHold {
public:
    InterruptHold()
    {
        gInterrupt = 0;
        fInt = hold(SIGINT);
        fTerm = hold(SIGTERM);
    }
    ~InterruptHold()
    {
        std::signal(SIGINT, fInt);
        std::signal(SIGTERM, fTerm);
        if (gInterrupt)
            std::raise(gInterrupt);
    }
    InterruptHold(const InterruptHold&) = delete;
    InterruptHold& operator=(const InterruptHold&) = delete;
    bool interrupted() const { return gInterrupt != 0; }

private:
    static void (*hold(int signal))(int)
    {
        void (*previous)(int) = std::signal(signal, holdInterrupt);
        if (previous == SIG_IGN)
            std::signal(signal, SIG_IGN);
        return previous;
    }
    void (*fInt)(int);
    void (*fTerm)(int);
};

bool writeAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 GiB a call: Windows' write() counts in 32 bits.
        const size_t chunk = std::min<size_t>(bytes.size() - done, size_t(1) << 30);
        const auto n = ::write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                errno = EIO; // no progress: stop rather than retry forever
            return false;
        }
        done += size_t(n);
    }
    return true;
}

#ifndef _WIN32
// The mode the file at `path` has, or the one a new file there would get.
mode_t modeFor(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
#endif

} // namespace

bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error,
    const std::function<void()>& beforeRename)
{
    InterruptHold hold;
    std::string temp = path + ".XXXXXX";
    const int fd = tools::createUniqueFile(temp);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
#ifdef _WIN32
    const bool written = writeAll(fd, bytes); // Windows files have no mode bits to set
#else
    // mkstemp makes the file 0600; give it the mode the output would have had.
    const bool written = writeAll(fd, bytes) && fchmod(fd, modeFor(path)) == 0;
#endif
    const int savedErrno = errno;
    if (::close(fd) != 0 || !written) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
        tools::removeFile(temp);
        return false;
    }
    if (beforeRename)
        beforeRename();
    if (hold.interrupted()) {
        error = "interrupted";
        tools::removeFile(temp);
        return false;
    }
    // std::filesystem replaces an existing file on Windows too, where std::rename refuses to.
    std::error_code renameError;
    std::filesystem::rename(tools::pathFromUtf8(temp), tools::pathFromUtf8(path), renameError);
    if (renameError) {
        error = "cannot write " + path + ": " + renameError.message();
        tools::removeFile(temp);
        return false;
    }
    return true;
}

} // namespace reelenc
