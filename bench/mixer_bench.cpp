// The mixer callback for 1, 8 and 64 playing stereo streams at 48,000 Hz with 1,024-frame
// buffers (a known-sample test decoder, no resampler, float output), beside a plain loop that
// sums the same number of stream buffers into a mix with the same gains, and beside the same
// loop in vectorisable blocks. The per_stream counter is the time per stream per callback.
#include "MixerHarness.h"
#include "TestDecoder.h"

#include <Sonara/Stream.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using Sonara::Stream;
using sonaratest::MixerHarness;

constexpr int kRate = 48000;
constexpr int kFrames = 1024;
constexpr int kSamples = kFrames * 2;
// Each stream cycles through four buffers of data.
constexpr int kDataSamples = 4 * kSamples;
constexpr float kVolume = 0.8f;
constexpr float kPosition = 0.25f;

void setCounters(benchmark::State& state, int streams)
{
    state.SetItemsProcessed(state.iterations() * streams);
    state.counters["per_stream"] = benchmark::Counter(
        streams, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void mixerCallback(benchmark::State& state, bool unityGain)
{
    const int count = static_cast<int>(state.range(0));
    MixerHarness h(kRate, 2, kFrames);
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < count; ++i) {
        auto decoder
            = std::make_unique<sonaratest::TestDecoder>(sonaratest::knownSamples(kDataSamples));
        streams.push_back(
            std::make_unique<Stream>(sonaratest::dummyInput(), std::move(decoder), true));
        if (!unityGain) {
            streams.back()->setVolume(kVolume);
            streams.back()->setStereoPosition(kPosition);
        }
        streams.back()->play(0, std::chrono::microseconds::zero());
    }
    MixerHarness::advance(21);
    std::vector<Uint8> out(static_cast<size_t>(h.bytesPerBuffer()));
    for (auto _ : state) {
        Sonara::Stream_priv::fSdlCallbackImpl(nullptr, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, count);
}

void plainLoop(benchmark::State& state, bool unityGain)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<std::vector<float>> sources(
        static_cast<size_t>(count), sonaratest::knownSamples(kDataSamples));
    std::vector<float> mix(kSamples);
    const float left = unityGain ? 1.0f : (1.0f - kPosition) * kVolume;
    const float right = unityGain ? 1.0f : kVolume;
    int block = 0;
    for (auto _ : state) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        float* __restrict const dst = mix.data();
        for (const std::vector<float>& source : sources) {
            const float* __restrict const src = source.data() + block * kSamples;
            for (int i = 0; i < kSamples; i += 2) {
                dst[i] += src[i] * left;
                dst[i + 1] += src[i + 1] * right;
            }
        }
        block = (block + 1) % 4;
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, count);
}

// The same sum written in fixed-size blocks, which the compiler vectorises as it does the
// mixer's own loops: the floor for what the mixer adds on top of pulling the samples.
constexpr int kBlock = 8;

void addBlocks(float* __restrict mix, const float* __restrict src, int n, const float* gains)
{
    float g[kBlock];
    for (int k = 0; k < kBlock; ++k)
        g[k] = gains[k];
    for (int i = 0; i + kBlock <= n; i += kBlock)
        for (int k = 0; k < kBlock; ++k)
            mix[i + k] += src[i + k] * g[k];
}

void vectorLoop(benchmark::State& state, bool unityGain)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<std::vector<float>> sources(
        static_cast<size_t>(count), sonaratest::knownSamples(kDataSamples));
    std::vector<float> mix(kSamples);
    const float left = unityGain ? 1.0f : (1.0f - kPosition) * kVolume;
    const float right = unityGain ? 1.0f : kVolume;
    const float gains[kBlock] = {left, right, left, right, left, right, left, right};
    int block = 0;
    for (auto _ : state) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (const std::vector<float>& source : sources)
            addBlocks(mix.data(), source.data() + block * kSamples, kSamples, gains);
        block = (block + 1) % 4;
        benchmark::DoNotOptimize(mix.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, count);
}

BENCHMARK_CAPTURE(mixerCallback, gains, false)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK_CAPTURE(plainLoop, gains, false)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK_CAPTURE(vectorLoop, gains, false)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK_CAPTURE(mixerCallback, unity, true)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK_CAPTURE(plainLoop, unity, true)->Arg(1)->Arg(8)->Arg(64);

} // namespace
