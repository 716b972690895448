// One device buffer (1,024 stereo frames at 48,000 Hz) mixed from 1, 8, 32 and 64 playing
// streams at volume 0.8 and stereo position 0.25, into a float and into a signed 16-bit device:
//   mixer     the library's callback, pulling every stream from a known-sample test decoder
//             (no resampler) and converting the mix into the device format;
//   floor     the same sum as a plain vectorised loop over ready sample arrays, followed by the
//             same converter: what any float mixer must at least spend;
//   sdlmixer  SDL_mixer 2.6 mixing the same samples, held as looping chunks in the device
//             format, with the same channel volume and panning.
// Compare the time per callback; per_stream is the time per stream.
//
// SDL_mixer mixes inside the callback it hands to SDL_OpenAudioDevice. The benchmark defines
// that function itself, which the dynamic linker prefers over SDL's, so that it receives the
// callback and calls it on the benchmark's thread as SDL's audio thread would, with no device.
#include "MixerHarness.h"
#include "TestDecoder.h"
#include "sampleconv.h"

#include <Sonara/Stream.h>

#include <SDL.h>
#include <SDL_mixer.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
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
// The same gains as SDL_mixer sees them: channel volume out of 128, panning out of 255.
constexpr int kMixVolume = 102;                                          // 0.797
constexpr Uint8 kMixLeft = static_cast<Uint8>((1.0f - kPosition) * 255); // 0.749
constexpr Uint8 kMixRight = 255;

void setCounters(benchmark::State& state, int streams)
{
    state.SetItemsProcessed(state.iterations() * streams);
    state.counters["per_stream"] = benchmark::Counter(
        streams, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

int sampleBytes(SDL_AudioFormat format)
{
    return SDL_AUDIO_BITSIZE(format) / 8;
}

void mixerCallback(benchmark::State& state, SDL_AudioFormat format)
{
    const int count = static_cast<int>(state.range(0));
    MixerHarness h(kRate, 2, kFrames, format);
    std::vector<std::unique_ptr<Stream>> streams;
    for (int i = 0; i < count; ++i) {
        auto decoder
            = std::make_unique<sonaratest::TestDecoder>(sonaratest::knownSamples(kDataSamples));
        streams.push_back(
            std::make_unique<Stream>(sonaratest::dummyInput(), std::move(decoder), true));
        streams.back()->setVolume(kVolume);
        streams.back()->setStereoPosition(kPosition);
        streams.back()->play(0, std::chrono::microseconds::zero());
    }
    MixerHarness::advanceOneBuffer();
    std::vector<Uint8> out(static_cast<size_t>(h.bytesPerBuffer()));
    for (auto _ : state) {
        Sonara::Stream_priv::fSdlCallbackImpl(nullptr, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, count);
}

// The sum in fixed-size blocks, which the compiler vectorises.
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

void floorLoop(benchmark::State& state, SDL_AudioFormat format)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<std::vector<float>> sources(
        static_cast<size_t>(count), sonaratest::knownSamples(kDataSamples));
    Buffer<float> mix(kSamples);
    std::vector<Uint8> out(static_cast<size_t>(kSamples * sampleBytes(format)));
    const Sonara::SampleConverter convert = Sonara::converterFor(format);
    const float left = (1.0f - kPosition) * kVolume;
    const float right = kVolume;
    const float gains[kBlock] = {left, right, left, right, left, right, left, right};
    int block = 0;
    for (auto _ : state) {
        std::fill(mix.get(), mix.get() + kSamples, 0.0f);
        for (const std::vector<float>& source : sources)
            addBlocks(mix.get(), source.data() + block * kSamples, kSamples, gains);
        convert(out.data(), mix);
        block = (block + 1) % 4;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, count);
}

// What SDL_mixer hands to SDL_OpenAudioDevice; see the top of the file.
SDL_AudioCallback gMixCallback = nullptr;
void* gMixUserdata = nullptr;
constexpr SDL_AudioDeviceID kFakeDevice = 0x7fff;

void sdlMixer(benchmark::State& state, SDL_AudioFormat format)
{
    const int count = static_cast<int>(state.range(0));
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (Mix_OpenAudioDevice(kRate, format, 2, kFrames, nullptr, 0) != 0 || !gMixCallback) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    Mix_AllocateChannels(count);

    // The known samples in the device format, as SDL_mixer keeps its chunks.
    const std::vector<float> samples = sonaratest::knownSamples(kDataSamples);
    Buffer<float> floats(kDataSamples);
    std::copy(samples.begin(), samples.end(), floats.get());
    std::vector<std::vector<Uint8>> data(static_cast<size_t>(count));
    std::vector<Mix_Chunk*> chunks;
    for (std::vector<Uint8>& bytes : data) {
        bytes.resize(static_cast<size_t>(kDataSamples * sampleBytes(format)));
        Sonara::converterFor(format)(bytes.data(), floats);
        chunks.push_back(Mix_QuickLoad_RAW(bytes.data(), static_cast<Uint32>(bytes.size())));
    }
    for (int i = 0; i < count; ++i) {
        Mix_Volume(i, kMixVolume);
        Mix_SetPanning(i, kMixLeft, kMixRight);
        Mix_PlayChannel(i, chunks[static_cast<size_t>(i)], -1);
    }

    std::vector<Uint8> out(static_cast<size_t>(kSamples * sampleBytes(format)));
    for (auto _ : state) {
        gMixCallback(gMixUserdata, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, count);
    if (std::all_of(out.begin(), out.end(), [](Uint8 b) { return b == 0; }))
        state.SkipWithError("SDL_mixer wrote silence");

    Mix_HaltChannel(-1);
    for (Mix_Chunk* chunk : chunks)
        Mix_FreeChunk(chunk);
    Mix_CloseAudio();
    gMixCallback = nullptr;
}

void streamCounts(benchmark::internal::Benchmark* b)
{
    for (int n : {1, 8, 32, 64})
        b->Arg(n);
}

BENCHMARK_CAPTURE(mixerCallback, F32, AUDIO_F32SYS)->Apply(streamCounts);
BENCHMARK_CAPTURE(floorLoop, F32, AUDIO_F32SYS)->Apply(streamCounts);
BENCHMARK_CAPTURE(sdlMixer, F32, AUDIO_F32SYS)->Apply(streamCounts);
BENCHMARK_CAPTURE(mixerCallback, S16, AUDIO_S16SYS)->Apply(streamCounts);
BENCHMARK_CAPTURE(floorLoop, S16, AUDIO_S16SYS)->Apply(streamCounts);
BENCHMARK_CAPTURE(sdlMixer, S16, AUDIO_S16SYS)->Apply(streamCounts);

} // namespace

// Takes SDL_mixer's device open: records the callback and grants the SDL_AudioSpec asked for.
extern "C" SDL_AudioDeviceID SDL_OpenAudioDevice(const char* /*device*/, int /*iscapture*/,
    const SDL_AudioSpec* desired, SDL_AudioSpec* obtained, int /*allowedChanges*/)
{
    gMixCallback = desired->callback;
    gMixUserdata = desired->userdata;
    if (obtained != nullptr) {
        *obtained = *desired;
        obtained->size = static_cast<Uint32>(desired->samples) * desired->channels
            * (SDL_AUDIO_BITSIZE(desired->format) / 8);
        obtained->silence = 0;
    }
    return kFakeDevice;
}
