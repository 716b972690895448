// Reading back what SDL's disk audio driver writes: the raw device buffers of a float device.
//
// DiskCapture picks the path for SDL_DISKAUDIOFILE and returns the whole float samples written
// so far while the device plays. On Linux that path is a file, read afresh on every call. On
// Windows SDL opens the file without sharing, so nobody can read it while the device is open:
// there the path names a pipe that a thread of the capture drains into memory. The device must
// be closed (Sonara::quit) before the capture is destroyed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <mutex>
#include <process.h>
#include <thread>
#else
#include <unistd.h>
#endif

namespace sonaratest {

// Sets a variable of this process's environment, as SDL reads it (getenv).
inline void setEnvironment(const char* name, const std::string& value)
{
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline int processId()
{
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

class DiskCapture {
public:
    // `tag` makes the path unique among the tests; the process id among parallel runs.
    explicit DiskCapture(const std::string& tag)
    {
#if defined(_WIN32)
        fPath = "\\\\.\\pipe\\" + tag + "-" + std::to_string(processId());
        fPipe = CreateNamedPipeA(fPath.c_str(), PIPE_ACCESS_INBOUND,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 1 << 16, 0, nullptr);
        if (fPipe != INVALID_HANDLE_VALUE)
            fReader = std::thread([this] { drain(); });
#else
        fPath = ::testing::TempDir() + tag + "_" + std::to_string(processId()) + ".raw";
        std::remove(fPath.c_str());
#endif
    }
    ~DiskCapture()
    {
#if defined(_WIN32)
        if (fReader.joinable()) {
            // A pipe that SDL never opened still waits for its writer: be that writer.
            HANDLE self
                = CreateFileA(fPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            if (self != INVALID_HANDLE_VALUE)
                CloseHandle(self);
            fReader.join();
        }
        if (fPipe != INVALID_HANDLE_VALUE)
            CloseHandle(fPipe);
#else
        std::remove(fPath.c_str());
#endif
    }
    DiskCapture(const DiskCapture&) = delete;
    DiskCapture& operator=(const DiskCapture&) = delete;

    // The value for SDL_DISKAUDIOFILE.
    const std::string& path() const
    {
        return fPath;
    }

    // The whole float samples written so far (a partly written last sample is left out).
    std::vector<float> samples() const
    {
#if defined(_WIN32)
        std::lock_guard<std::mutex> lock(fMutex);
        const std::vector<char>& bytes = fBytes;
#else
        std::ifstream in(fPath, std::ios::binary);
        const std::vector<char> bytes(
            (std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#endif
        std::vector<float> samples(bytes.size() / sizeof(float));
        if (!samples.empty())
            std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

private:
#if defined(_WIN32)
    // Waits for the device to open the pipe, then keeps what it writes until it closes it.
    void drain()
    {
        if (!ConnectNamedPipe(fPipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        char block[8192];
        DWORD got = 0;
        while (ReadFile(fPipe, block, sizeof block, &got, nullptr) || got > 0) {
            std::lock_guard<std::mutex> lock(fMutex);
            fBytes.insert(fBytes.end(), block, block + got);
            got = 0;
        }
    }

    HANDLE fPipe = INVALID_HANDLE_VALUE;
    std::thread fReader;
    mutable std::mutex fMutex;
    std::vector<char> fBytes;
#endif
    std::string fPath;
};

} // namespace sonaratest
