// Fuzzes the resamplers' buffering: a decoder driven by the input delivers odd amounts, ends,
// and changes its rate (asking to be called again) while the resampler is pulled with odd
// request sizes, re-specified and discarded.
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
        if (fBytes.empty() || op < 16)
            return 0;
        int n = len;
        if (op < 96)
            n = std::min(len, static_cast<int>(fBytes.next()) * 8);
        n = std::max(n, 0);
        for (int i = 0; i < n; ++i)
            buf[i] = static_cast<float>((i * 37) % 200 - 100) / 100.0f;
        if (op >= 240) {
            callAgain = true;
            fRate = static_cast<int>(fBytes.next32()); // any value, also negative
        }
        return n;
    }

private:
    Bytes& fBytes;
    int fChannels;
    int fRate;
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
    resampler->setDecoder(std::make_shared<ScriptedDecoder>(bytes, decoderChannels, decoderRate));

    auto spec = [&] {
        const int rate = kOutputRates[bytes.next() % 8];
        const int channels = 1 + bytes.next() % 2;
        const int frames = bytes.next() * 16;
        resampler->setSpec(rate, channels, frames);
    };
    spec();
    std::vector<float> out(8192);
    for (int step = 0; step < 256 && !bytes.empty(); ++step) {
        const uint8_t op = bytes.next();
        if (op < 8) {
            spec();
        } else if (op < 16) {
            resampler->discardPendingSamples();
        } else {
            const int len = std::min(8192, static_cast<int>(bytes.next()) * 32 + op % 4);
            const int got = resampler->resample(out.data(), len);
            if (got < 0 || got > len)
                __builtin_trap();
        }
    }
    return 0;
}
