// Converting a 4,096-float mix buffer into each device format, beside a memcpy of the same
// number of output bytes. Items processed are samples.
#include "sampleconv.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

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

void convert(benchmark::State& state, Sonara::SampleConverter converter, int width)
{
    const Buffer<float>& in = mixBuffer();
    std::vector<uint8_t> out(kSamples * width);
    for (auto _ : state) {
        converter(out.data(), in);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * kSamples * width);
}

void copy(benchmark::State& state, int width)
{
    std::vector<uint8_t> in(kSamples * width, 1);
    std::vector<uint8_t> out(kSamples * width);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), out.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
    state.SetBytesProcessed(state.iterations() * kSamples * width);
}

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
