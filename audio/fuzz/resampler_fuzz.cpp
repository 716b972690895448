// Fuzzes the resamplers' buffering: a decoder driven by the input delivers odd amounts, ends,
// and changes its rate (asking to be called again) while the resampler is pulled with odd
// request sizes, re-specified and discarded.
//
// Work per input is bounded here, in the harness, so that no input converts more than a few
// tens of thousands of samples: the decoder delivers at most kInputSamples in all and then ends,
// the resampler is asked for at most kOutputSamples in all, the caller re-specifies or discards
// at most kSetups times and the decoder changes its rate at most kRateChanges times (a few more
// than the resampler accepts in a row without progress), since every set-up builds a speexdsp
// state, which at quality 10 costs as much as converting thousands of samples. The decoder also
// pauses (ends for now, or changes its rate, after delivering samples) at most kPauses times:
// at each pause the SDL back-end feeds its converter silence to push the held-back samples out,
// and from 4,000 to 192,000 Hz (where most random rates end up, clamped) each packet of it
// becomes about 50,000 samples. The buffering's paths (partial chunks, output waiting for the
// next call, tails cut short by new data, rate changes with and without room) need no more than
// that; long runs are the tests' and the benchmark's job.
#include <Sonara/Decoder.h>
#include <Sonara/ResamplerSdl.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kInputSamples = 1 << 14;
constexpr int kOutputSamples = 1 << 14;
constexpr int kSetups = 6;
constexpr int kRateChanges = 20;
constexpr int kPauses = 4;

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size)
        : fData(data)
        , fSize(size)
    {
    }
    bool empty() const { return fPos >= fSize; }
    uint8_t next() { return fPos < fSize ? fData[fPos++] : 0; }
    uint32_t next32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | next();
        return v;
    }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fPos = 0;
};

class ScriptedDecoder : public Sonara::Decoder {
public:
    ScriptedDecoder(Bytes& bytes, int channels, int rate)
        : fBytes(bytes)
        , fChannels(channels)
        , fRate(rate)
    {
        setIsOpen(true);
    }
    bool open(SDL_RWops*) override { return true; }
    int getChannels() const override { return fChannels; }
    int getRate() const override { return fRate; }
    bool rewind() override { return true; }
    std::chrono::microseconds duration() const override { return {}; }
    bool seekToTime(std::chrono::microseconds) override { return true; }

protected:
    int doDecoding(float* buf, int len, bool& callAgain) override
    {
        const uint8_t op = fBytes.next();
        if (fBytes.empty() || op < 16) {
            if (!takePause())
                fLeft = 0; // the pauses are spent: this end is for good
            return 0;
        }
        int n = len;
        if (op < 96)
            n = std::min(len, static_cast<int>(fBytes.next()) * 8);
        n = std::clamp(n, 0, fLeft);
        fLeft -= n;
        if (n > 0)
            fDeliveredSincePause = true;
        for (int i = 0; i < n; ++i)
            buf[i] = static_cast<float>((i * 37) % 200 - 100) / 100.0f;
        if (op >= 240) {
            const int newRate = static_cast<int>(fBytes.next32()); // any value, also negative
            if (fRateChanges > 0 && takePause()) {
                --fRateChanges;
                callAgain = true;
                fRate = newRate;
            }
        }
        return n;
    }

private:
    // Counts a pause that leaves the resampler samples to finish; one with nothing delivered
    // since the last costs nothing. False once the pauses are spent.
    bool takePause()
    {
        if (!fDeliveredSincePause)
            return true;
        if (fPauses == 0)
            return false;
        --fPauses;
        fDeliveredSincePause = false;
        return true;
    }

    Bytes& fBytes;
    int fChannels;
    int fRate;
    int fLeft = kInputSamples;
    int fRateChanges = kRateChanges;
    int fPauses = kPauses;
    bool fDeliveredSincePause = false;
};

constexpr int kOutputRates[] = {48000, 44100, 22050, 8000, 96000, 192000, 0, -1};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Sonara::initWithoutOutput(48000, 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes bytes(data, size);
    const uint8_t kind = bytes.next();
    std::unique_ptr<Sonara::Resampler> resampler;
    if (kind & 1)
        resampler = std::make_unique<Sonara::ResamplerSdl>();
    else
        resampler = std::make_unique<Sonara::ResamplerSpeex>((kind >> 1) % 12);
    const int decoderChannels = 1 + bytes.next() % 2;
    const int decoderRate = static_cast<int>(bytes.next32());
    int setups = kSetups;
    resampler->setDecoder(std::make_shared<ScriptedDecoder>(bytes, decoderChannels, decoderRate));

    auto spec = [&] {
        const int rate = kOutputRates[bytes.next() % 8];
        const int channels = 1 + bytes.next() % 2;
        const int frames = bytes.next() * 16;
        resampler->setSpec(rate, channels, frames);
    };
    auto skipSpec = [&] {
        for (int i = 0; i < 3; ++i)
            bytes.next();
    };
    spec();
    std::vector<float> out(8192);
    int outputLeft = kOutputSamples;
    for (int step = 0; step < 256 && !bytes.empty() && outputLeft > 0; ++step) {
        const uint8_t op = bytes.next();
        if (op < 16) {
            // The operation's bytes are read even when the set-ups are spent, so that the rest
            // of the input keeps its meaning.
            if (setups == 0) {
                if (op < 8)
                    skipSpec();
                continue;
            }
            --setups;
            if (op < 8)
                spec();
            else
                resampler->discardPendingSamples();
        } else {
            const int len
                = std::min({8192, static_cast<int>(bytes.next()) * 32 + op % 4, outputLeft});
            outputLeft -= len;
            const int got = resampler->resample(out.data(), len);
            if (got < 0 || got > len)
                __builtin_trap();
        }
    }
    return 0;
}
