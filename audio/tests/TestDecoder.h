// Test support: a decoder over known samples, and helpers to build its input.
//
// TestDecoder plays back a vector of interleaved floats at a given channel count and rate. It
// ignores its SDL_RWops; what it was asked and did is recorded in a shared Log that the test
// keeps after a stream has taken the decoder over. Options shape its behaviour: refuse to
// open, deliver at most a few samples per call (optionally asking to be called again, and
// optionally with an empty call between any two), or deliver nothing at all after some point.
#pragma once

#include <Sonara/Decoder.h>
#include <Sonara/Resampler.h>
#include <Sonara/Stream.h>

#include <SDL_error.h>
#include <SDL_rwops.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace sonaratest {

// Distinct, exactly representable sample values; sums of a few of them stay exact in float.
inline float knownSample(int i)
{
    return static_cast<float>(i % 1000 + 1) / 2048.0f;
}

inline std::vector<float> knownSamples(int count)
{
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        v[static_cast<size_t>(i)] = knownSample(i);
    return v;
}

struct TestDecoderOptions {
    int channels = 2;
    int rate = 48000;
    bool failOpen = false;
    int maxPerCall = 0;             // > 0: deliver at most this many samples per call
    bool callAgain = false;         // with maxPerCall: set callAgain on short deliveries
    bool emptyBetween = false;      // with callAgain: every other call delivers nothing
    bool deadAfterFirstEnd = false; // delivers nothing once the data ended once
};

class TestDecoder : public Sonara::Decoder {
public:
    struct Log {
        int opens = 0;
        int rewinds = 0;
        int decodeCalls = 0;
        int seeks = 0;
        bool destroyed = false;
        int lastRequest = 0; // the len of the last doDecoding call
    };

    using Options = TestDecoderOptions;

    explicit TestDecoder(std::vector<float> samples, Options options = Options())
        : fSamples(std::move(samples))
        , fOptions(options)
        , fLog(std::make_shared<Log>())
    {
    }
    ~TestDecoder() override { fLog->destroyed = true; }

    const std::shared_ptr<Log>& log() const { return fLog; }
    // The read position, in samples.
    size_t position() const { return fPos; }

    bool open(SDL_RWops* /*rwops*/) override
    {
        if (isOpen())
            return true;
        if (fOptions.failOpen) {
            SDL_SetError("test decoder refuses its input");
            return false;
        }
        ++fLog->opens;
        setIsOpen(true);
        return true;
    }
    int getChannels() const override { return fOptions.channels; }
    int getRate() const override { return fOptions.rate; }
    bool rewind() override
    {
        ++fLog->rewinds;
        return seekTo(0);
    }
    std::chrono::microseconds duration() const override
    {
        const auto frames = static_cast<int64_t>(fSamples.size()) / fOptions.channels;
        return std::chrono::microseconds(frames * 1000000 / fOptions.rate);
    }
    bool seekToTime(std::chrono::microseconds pos) override
    {
        ++fLog->seeks;
        const int64_t frame = pos.count() * fOptions.rate / 1000000;
        return seekTo(frame * fOptions.channels);
    }

protected:
    int doDecoding(float* buf, int len, bool& callAgain) override
    {
        ++fLog->decodeCalls;
        fLog->lastRequest = len;
        if (!isOpen() || (fOptions.deadAfterFirstEnd && fEndedOnce))
            return 0;
        int n = len - len % fOptions.channels;
        if (fOptions.maxPerCall > 0)
            n = std::min(n, fOptions.maxPerCall);
        if (fOptions.emptyBetween && (fLog->decodeCalls % 2) == 0)
            n = 0;
        const size_t left = fSamples.size() - fPos;
        n = static_cast<int>(std::min<size_t>(static_cast<size_t>(n), left));
        if (buf != nullptr && n > 0)
            std::memcpy(buf, fSamples.data() + fPos, sizeof(float) * static_cast<size_t>(n));
        fPos += static_cast<size_t>(n);
        if (fPos >= fSamples.size())
            fEndedOnce = true;
        if (fOptions.callAgain && n < len && fPos < fSamples.size())
            callAgain = true;
        return n;
    }

private:
    bool seekTo(int64_t sample)
    {
        if (!isOpen())
            return false;
        fPos = static_cast<size_t>(
            std::clamp<int64_t>(sample, 0, static_cast<int64_t>(fSamples.size())));
        return true;
    }

    std::vector<float> fSamples;
    Options fOptions;
    std::shared_ptr<Log> fLog;
    size_t fPos = 0;
    bool fEndedOnce = false;
};

// A one-byte memory input for streams whose decoder ignores its input; the stream may close it.
inline SDL_RWops* dummyInput()
{
    static const char byte = 0;
    return SDL_RWFromConstMem(&byte, 1);
}

// A stream over a TestDecoder that counts its finish and loop callbacks.
struct TestStream {
    std::unique_ptr<Sonara::Stream> stream;
    TestDecoder* decoder;
    std::shared_ptr<TestDecoder::Log> log;
    int finishes = 0;
    int loops = 0;

    explicit TestStream(std::vector<float> samples = knownSamples(1000000),
        TestDecoder::Options options = {}, std::unique_ptr<Sonara::Resampler> resampler = nullptr)
    {
        auto owned = std::make_unique<TestDecoder>(std::move(samples), options);
        decoder = owned.get();
        log = owned->log();
        stream = std::make_unique<Sonara::Stream>(
            dummyInput(), std::move(owned), std::move(resampler), true);
        stream->setFinishCallback([this](Sonara::Stream&) { ++finishes; });
        stream->setLoopCallback([this](Sonara::Stream&) { ++loops; });
    }
    Sonara::Stream* operator->() { return stream.get(); }
};

} // namespace sonaratest
