// Test support: drives the mixer's callback directly, without a device, on a clock the test
// sets. The library stays "not started", so stream operations lock nothing and everything runs
// on the test's thread.
#pragma once

#include "stream_p.h"

#include <SDL_audio.h>

#include <cstring>
#include <vector>

namespace sonaratest {

class MixerHarness {
public:
    // A float output (or `format`) of `channels` at `rate`, `frames` frames per buffer.
    MixerHarness(int rate, int channels, int frames, SDL_AudioFormat format = AUDIO_F32SYS)
        : fFrames(frames)
    {
        using Sonara::Stream_priv;
        Stream_priv::fAudioSpec = SDL_AudioSpec{};
        Stream_priv::fAudioSpec.freq = rate;
        Stream_priv::fAudioSpec.format = format;
        Stream_priv::fAudioSpec.channels = static_cast<Uint8>(channels);
        Stream_priv::fAudioSpec.samples = static_cast<Uint16>(frames);
        Stream_priv::fSampleConverter = Sonara::converterFor(format);
        Stream_priv::fTickSource = &MixerHarness::ticks;
        gTicks = 1000;
    }
    ~MixerHarness()
    {
        using Sonara::Stream_priv;
        Stream_priv::fTickSource = SDL_GetTicks;
        Stream_priv::fSampleConverter = nullptr;
        Stream_priv::fAudioSpec = SDL_AudioSpec{};
    }
    MixerHarness(const MixerHarness&) = delete;
    MixerHarness& operator=(const MixerHarness&) = delete;

    static Uint32 ticks() { return gTicks; }
    static void setTicks(Uint32 t) { gTicks = t; }
    static void advance(Uint32 ms) { gTicks += ms; }
    // One device buffer in whole milliseconds, as the mixer counts it (21 for 1,024 frames at
    // 48,000 Hz).
    static Uint32 bufferPeriodMs()
    {
        const SDL_AudioSpec& spec = Sonara::Stream_priv::fAudioSpec;
        return spec.freq > 0 ? static_cast<Uint32>(spec.samples * 1000 / spec.freq) : 0;
    }
    // Lets one buffer period pass: a stream played just before starts at the next buffer's
    // first sample.
    static void advanceOneBuffer() { gTicks += bufferPeriodMs(); }

    int samplesPerBuffer() const { return fFrames * Sonara::Stream_priv::fAudioSpec.channels; }
    int bytesPerBuffer() const
    {
        return samplesPerBuffer() * SDL_AUDIO_BITSIZE(Sonara::Stream_priv::fAudioSpec.format) / 8;
    }

    // Runs one callback and returns the raw output bytes.
    std::vector<Uint8> mixBytes()
    {
        std::vector<Uint8> out(static_cast<size_t>(bytesPerBuffer()), 0xAB);
        Sonara::Stream_priv::fSdlCallbackImpl(nullptr, out.data(), static_cast<int>(out.size()));
        return out;
    }
    // Runs one callback of a float output and returns its samples.
    std::vector<float> mix()
    {
        const std::vector<Uint8> bytes = mixBytes();
        std::vector<float> out(bytes.size() / sizeof(float));
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        return out;
    }

private:
    static inline Uint32 gTicks = 1000;
    int fFrames;
};

} // namespace sonaratest
