// Test support: in-memory SDL_RWops, including ones whose size or position queries fail or that
// pretend to be larger than they are, and helpers to read files and capture warnings.
#pragma once

#include <SDL_error.h>
#include <SDL_rwops.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sonaratest {

struct RwCloser {
    void operator()(SDL_RWops* rw) const { SDL_RWclose(rw); }
};
using RwPtr = std::unique_ptr<SDL_RWops, RwCloser>;

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return bytes;
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

// A memory stream with configurable failures. Reads past `bytes` (up to `reportedSize`) give
// zeros, so a small buffer can stand for a stream of several GiB.
struct FakeStream {
    std::vector<uint8_t> bytes;
    Sint64 reportedSize = -3;        // -3: the real size
    const char* sizeError = nullptr; // set as SDL's error text by a failing size query
    bool failTell = false;
    Sint64 pos = 0;
    int sizeCalls = 0;
    int seekCalls = 0;

    Sint64 size() const
    {
        return reportedSize == -3 ? static_cast<Sint64>(bytes.size()) : reportedSize;
    }

    // The returned stream refers to this object, which must outlive it; closing frees only the
    // SDL_RWops itself.
    SDL_RWops* open()
    {
        SDL_RWops* rw = SDL_AllocRW();
        rw->type = SDL_RWOPS_UNKNOWN;
        rw->hidden.unknown.data1 = this;
        rw->size = [](SDL_RWops* ctx) -> Sint64 {
            FakeStream& s = *static_cast<FakeStream*>(ctx->hidden.unknown.data1);
            ++s.sizeCalls;
            if (s.sizeError != nullptr)
                SDL_SetError("%s", s.sizeError);
            return s.size();
        };
        rw->seek = [](SDL_RWops* ctx, Sint64 offset, int whence) -> Sint64 {
            FakeStream& s = *static_cast<FakeStream*>(ctx->hidden.unknown.data1);
            ++s.seekCalls;
            if (s.failTell && whence == RW_SEEK_CUR && offset == 0)
                return -1;
            const Sint64 size
                = s.reportedSize >= 0 ? s.reportedSize : static_cast<Sint64>(s.bytes.size());
            Sint64 target = whence == RW_SEEK_SET ? offset
                : whence == RW_SEEK_CUR           ? s.pos + offset
                                                  : size + offset;
            if (target < 0)
                return SDL_SetError("seek before start");
            s.pos = target;
            return target;
        };
        rw->read = [](SDL_RWops* ctx, void* ptr, size_t size, size_t n) -> size_t {
            FakeStream& s = *static_cast<FakeStream*>(ctx->hidden.unknown.data1);
            const Sint64 end
                = s.reportedSize >= 0 ? s.reportedSize : static_cast<Sint64>(s.bytes.size());
            if (size == 0 || s.pos >= end)
                return 0;
            const size_t items = std::min<size_t>(n, static_cast<size_t>(end - s.pos) / size);
            auto* out = static_cast<uint8_t*>(ptr);
            for (size_t i = 0; i < items * size; ++i) {
                const Sint64 at = s.pos + static_cast<Sint64>(i);
                out[i] = at < static_cast<Sint64>(s.bytes.size()) ? s.bytes[static_cast<size_t>(at)]
                                                                  : 0;
            }
            s.pos += static_cast<Sint64>(items * size);
            return items;
        };
        rw->write = [](SDL_RWops*, const void*, size_t, size_t) -> size_t { return 0; };
        rw->close = [](SDL_RWops* ctx) -> int {
            SDL_FreeRW(ctx);
            return 0;
        };
        return rw;
    }
};

// Captures what a block writes to standard error (the library's warnings).
class StderrCapture {
public:
    StderrCapture() { ::testing::internal::CaptureStderr(); }
    std::string take() { return ::testing::internal::GetCapturedStderr(); }
};

} // namespace sonaratest
