// Converting a 4,096-float mix buffer into each device format, beside a memcpy of the same
// number of output bytes. Items processed are samples.
//
// Every output is placed half a page (modulo 4 KiB) away from its input. Two buffers at nearly
// the same offset within their pages make stores falsely wait on the loads beside them (4K
// aliasing), which can slow a memcpy of this size threefold and would flatter every ratio.
#include "sampleconv.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kSamples = 4096;

Buffer<float>& mixBuffer()
{
    static Buffer<float> buffer = [] {
        Buffer<float> b(kSamples);
        for (int i = 0; i < kSamples; ++i)
            b[i] = static_cast<float>((i * 7919) % 2500 - 1250) / 1000.0f; // includes clamps
        return b;
    }();
    return buffer;
}

// An output area of `bytes` in `storage`, half a page away from `input` modulo 4 KiB.
uint8_t* outputBeside(const void* input, std::vector<uint8_t>& storage, size_t bytes)
{
    storage.assign(bytes + 4096, 0);
    const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data());
    const uintptr_t want = reinterpret_cast<uintptr_t>(input) + 2048;
    return storage.data() + ((want - base) & 4095);
}

void convert(benchmark::State& state, Sonara::SampleConverter converter, int width)
{
    const Buffer<float>& in = mixBuffer();
    std::vector<uint8_t> storage;
    uint8_t* const out = outputBeside(in.get(), storage, kSamples * width);
    for (auto _ : state) {
        converter(out, in);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * kSamples * width);
}

void copy(benchmark::State& state, int width)
{
    const size_t bytes = static_cast<size_t>(kSamples) * width;
    std::vector<uint8_t> in(bytes, 1);
    std::vector<uint8_t> storage;
    uint8_t* const out = outputBeside(in.data(), storage, bytes);
    for (auto _ : state) {
        std::memcpy(out, in.data(), bytes);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * kSamples * width);
}

#if defined(__SSE2__)
// Not a converter: multiply, truncate and pack to 16 bits with no clamp and no NaN handling,
// the least any SSE2 conversion of four floats does. It bounds how close to a memcpy an exact
// 16-bit converter can get.
void truncateAndPackOnly(benchmark::State& state)
{
    const Buffer<float>& in = mixBuffer();
    std::vector<uint8_t> storage;
    uint8_t* const out = outputBeside(in.get(), storage, kSamples * 2);
    const __m128 scale = _mm_set1_ps(32768.0f);
    for (auto _ : state) {
        const float* src = in.get();
        for (int i = 0; i < kSamples; i += 8) {
            const __m128i a = _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(src + i), scale));
            const __m128i b = _mm_cvttps_epi32(_mm_mul_ps(_mm_loadu_ps(src + i + 4), scale));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(a, b));
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * kSamples * 2);
}
BENCHMARK(truncateAndPackOnly);
#endif

BENCHMARK_CAPTURE(copy, memcpy_1byte, 1);
BENCHMARK_CAPTURE(convert, S8, Sonara::floatToS8, 1);
BENCHMARK_CAPTURE(convert, U8, Sonara::floatToU8, 1);
BENCHMARK_CAPTURE(copy, memcpy_2bytes, 2);
BENCHMARK_CAPTURE(convert, S16LSB, Sonara::floatToS16LSB, 2);
BENCHMARK_CAPTURE(convert, S16MSB, Sonara::floatToS16MSB, 2);
BENCHMARK_CAPTURE(convert, U16LSB, Sonara::floatToU16LSB, 2);
BENCHMARK_CAPTURE(convert, U16MSB, Sonara::floatToU16MSB, 2);
BENCHMARK_CAPTURE(copy, memcpy_4bytes, 4);
BENCHMARK_CAPTURE(convert, S32LSB, Sonara::floatToS32LSB, 4);
BENCHMARK_CAPTURE(convert, S32MSB, Sonara::floatToS32MSB, 4);
BENCHMARK_CAPTURE(convert, FloatLSB, Sonara::floatToFloatLSB, 4);
BENCHMARK_CAPTURE(convert, FloatMSB, Sonara::floatToFloatMSB, 4);

} // namespace
