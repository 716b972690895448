// Checks the eight integer converters against the plain formula for all 2^32 float bit
// patterns (NaNs, infinities and subnormals included). Not part of the test suite: it takes
// a few seconds per converter and core. Run by hand after changing the converters:
//   build/bench/sampleconv_exhaustive [threads]
// and sampleconv_exhaustive_scalar for the portable path. Exits 1 on the first mismatch of
// each converter, printing the input bits, the expected and the written value.
#include "sampleconv.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Format {
    const char* name;
    Sonara::SampleConverter convert;
    int width; // bytes
    bool isSigned;
    bool bigEndian;
};

const Format kFormats[] = {
    {"S8", Sonara::floatToS8, 1, true, false},
    {"U8", Sonara::floatToU8, 1, false, false},
    {"S16LSB", Sonara::floatToS16LSB, 2, true, false},
    {"S16MSB", Sonara::floatToS16MSB, 2, true, true},
    {"U16LSB", Sonara::floatToU16LSB, 2, false, false},
    {"U16MSB", Sonara::floatToU16MSB, 2, false, true},
    {"S32LSB", Sonara::floatToS32LSB, 4, true, false},
    {"S32MSB", Sonara::floatToS32MSB, 4, true, true},
};
constexpr int kFormatCount = sizeof kFormats / sizeof kFormats[0];

// The formula as written: clamps first, then scale and offset in single precision, truncation,
// and the maximum for a result that rounded up past it. NaN is the format's silence.
int64_t expected(const Format& f, float x)
{
    const int bits = 8 * f.width;
    const int64_t scale = int64_t{1} << (bits - 1);
    const int64_t offset = f.isSigned ? 0 : scale;
    const int64_t hi = f.isSigned ? scale - 1 : 2 * scale - 1;
    const int64_t lo = f.isSigned ? -scale : 0;
    if (x != x)
        return offset;
    if (x >= 1.0f)
        return hi;
    if (x < -1.0f)
        return lo;
    float v = x * static_cast<float>(scale);
    v = v + static_cast<float>(offset);
    const int64_t t = static_cast<int64_t>(v);
    return t > hi ? hi : t;
}

int64_t written(const Format& f, const uint8_t* p)
{
    uint64_t u = 0;
    for (int b = 0; b < f.width; ++b) {
        const int shift = f.bigEndian ? 8 * (f.width - 1 - b) : 8 * b;
        u |= static_cast<uint64_t>(p[b]) << shift;
    }
    if (f.isSigned && (u >> (8 * f.width - 1)))
        return static_cast<int64_t>(u) - (int64_t{1} << (8 * f.width));
    return static_cast<int64_t>(u);
}

// The patterns are handed out in blocks of 2^16.
constexpr uint32_t kBlock = 1u << 16;
constexpr uint64_t kBlocks = (uint64_t{1} << 32) / kBlock;

} // namespace

int main(int argc, char** argv)
{
    unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 4;
    if (threads == 0)
        threads = 1;

    std::atomic<uint64_t> nextBlock{0};
    std::atomic<bool> failed[kFormatCount] = {};
    std::mutex printMutex;

    // Checks the patterns first .. first + count - 1 as one buffer.
    const auto check = [&](uint32_t first, int32_t count, std::vector<uint8_t>& out) {
        Buffer<float> in(count);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t bits = first + static_cast<uint32_t>(i);
            std::memcpy(&in[i], &bits, sizeof bits);
        }
        for (int k = 0; k < kFormatCount; ++k) {
            const Format& f = kFormats[k];
            if (failed[k])
                continue;
            f.convert(out.data(), in);
            for (int32_t i = 0; i < count; ++i) {
                const int64_t want = expected(f, in[i]);
                const int64_t got = written(f, out.data() + static_cast<size_t>(i) * f.width);
                if (want == got)
                    continue;
                std::lock_guard<std::mutex> lock(printMutex);
                if (!failed[k].exchange(true))
                    std::printf("%s: input 0x%08" PRIx32 " (%g): expected %" PRId64
                                ", written %" PRId64 "\n",
                        f.name, first + static_cast<uint32_t>(i), static_cast<double>(in[i]), want,
                        got);
                break;
            }
        }
    };
    const auto worker = [&] {
        std::vector<uint8_t> out(kBlock * 4);
        for (uint64_t block; (block = nextBlock.fetch_add(1)) < kBlocks;) {
            // Each block in two buffers of varying odd and even lengths, so that every width's
            // vector loop and scalar tail both see patterns.
            const uint32_t first = static_cast<uint32_t>(block * kBlock);
            const int32_t split = static_cast<int32_t>(kBlock) - static_cast<int32_t>(block % 37);
            check(first, split, out);
            check(first + static_cast<uint32_t>(split), static_cast<int32_t>(kBlock) - split, out);
        }
    };

    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back(worker);
    for (std::thread& t : pool)
        t.join();

    int failures = 0;
    for (int k = 0; k < kFormatCount; ++k) {
        std::printf(
            "%-7s %s\n", kFormats[k].name, failed[k] ? "MISMATCH" : "all 2^32 patterns match");
        failures += failed[k] ? 1 : 0;
    }
    return failures == 0 ? 0 : 1;
}
