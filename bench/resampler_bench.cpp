// Resampler::resample with ResamplerSpeex beside speex_resampler_process_interleaved_float
// called directly: 44,100 to 48,000 Hz stereo at quality 5, 2,048 output samples per call.
// Items are output samples.
#include <Sonara/Decoder.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>

#include <benchmark/benchmark.h>

#include <speex/speex_resampler.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// 1,024 stereo frames, the same buffer length that setSpec receives below.
constexpr int kOut = 2048;
constexpr int kSourceSamples = 2 * 44100; // one second, played in a loop

const std::vector<float>& source()
{
    static const std::vector<float> s = [] {
        std::vector<float> v(kSourceSamples);
        for (int i = 0; i < kSourceSamples; ++i)
            v[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(i * 0.0314));
        return v;
    }();
    return s;
}

// Copies from the looped source, the least a decoder can do.
class LoopDecoder : public Sonara::Decoder {
public:
    // The benchmark never calls open() on this decoder, so the constructor marks it as open
    // itself.
    LoopDecoder() { setIsOpen(true); }
    bool open(SDL_RWops*) override { return true; }
    int getChannels() const override { return 2; }
    int getRate() const override { return 44100; }
    bool rewind() override { return true; }
    std::chrono::microseconds duration() const override { return {}; }
    bool seekToTime(std::chrono::microseconds) override { return true; }

protected:
    // Always fills the whole request, wrapping as often as needed, so the source never ends. With
    // fPos at 87,000 and len 2,048, it copies 1,200 samples, wraps to 0, copies 848 more and
    // leaves fPos at 848.
    int doDecoding(float* buf, int len, bool&) override
    {
        int done = 0;
        while (done < len) {
            const int n = std::min(len - done, kSourceSamples - fPos);
            std::memcpy(buf + done, source().data() + fPos, sizeof(float) * static_cast<size_t>(n));
            done += n;
            fPos = (fPos + n) % kSourceSamples;
        }
        return done;
    }

private:
    int fPos = 0;
};

void BM_ResamplerSpeex(benchmark::State& state)
{
    Sonara::initWithoutOutput(48000, 2);
    Sonara::ResamplerSpeex r(5);
    r.setDecoder(std::make_shared<LoopDecoder>());
    r.setSpec(48000, 2, 1024);
    std::vector<float> out(kOut);
    int64_t samples = 0;
    for (auto _ : state) {
        samples += r.resample(out.data(), kOut);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(samples);
    Sonara::quit();
}

void BM_SpeexDirect(benchmark::State& state)
{
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(2, 44100, 48000, 5, &err);
    std::vector<float> out(kOut);
    int pos = 0; // in the looped source, in samples
    int64_t samples = 0;
    for (auto _ : state) {
        spx_uint32_t produced = 0;
        // One call may take less input or give less output than offered, so the loop runs until
        // 1,024 frames are produced.
        while (produced < kOut / 2) {
            // Offers at most 941 frames; 1,024 output frames need 1,024 * 44,100 / 48,000 = 940.8.
            // Near the end of the source it offers what is left: 100 frames at pos 88,000.
            spx_uint32_t in = static_cast<spx_uint32_t>(std::min(1882, kSourceSamples - pos) / 2);
            spx_uint32_t outFrames = kOut / 2 - produced;
            // in and outFrames hold the frames offered on entry and those really consumed and
            // produced on return, so both are set anew on each turn.
            speex_resampler_process_interleaved_float(
                st, source().data() + pos, &in, out.data() + 2 * produced, &outFrames);
            // Frames become samples by doubling. pos stays even, which keeps left and right in
            // their places.
            pos = (pos + static_cast<int>(in) * 2) % kSourceSamples;
            produced += outFrames;
        }
        // Exact, because outFrames never asks for more than the frames still missing.
        samples += kOut;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(samples);
    speex_resampler_destroy(st);
}

} // namespace

BENCHMARK(BM_ResamplerSpeex);
BENCHMARK(BM_SpeexDirect);
