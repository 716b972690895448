// ResamplerSpeex and ResamplerSdl: quality, block counts, converting a sine, failed set-ups and
// what each back-end holds back across a rewind.
#include <Sonara/ResamplerSdl.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>

#include "ResamplerFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using sonaratest::CountingDecoder;

// A stereo decoder of a 441 Hz sine, endless or `total` frames long.
class SineDecoder : public Sonara::Decoder {
public:
    SineDecoder(int rate, long totalFrames = -1)
        : fRate(rate)
        , fTotal(totalFrames)
    {
        setIsOpen(true);
    }
    bool open(SDL_RWops*) override { return true; }
    int getChannels() const override { return 2; }
    int getRate() const override { return fRate; }
    bool rewind() override
    {
        fFrame = 0;
        return true;
    }
    std::chrono::microseconds duration() const override { return {}; }
    bool seekToTime(std::chrono::microseconds) override { return rewind(); }

    static float at(double t) { return static_cast<float>(0.5 * std::sin(2.0 * M_PI * 441.0 * t)); }

protected:
    int doDecoding(float* buf, int len, bool&) override
    {
        long frames = len / 2;
        if (fTotal >= 0)
            frames = std::min(frames, fTotal - fFrame);
        for (long i = 0; i < frames; ++i) {
            const float v = at(static_cast<double>(fFrame + i) / fRate);
            buf[2 * i] = v;
            buf[2 * i + 1] = -v;
        }
        fFrame += frames;
        if (frames == 0 && len > 0)
            ++fCallsAtEnd;
        return static_cast<int>(2 * frames);
    }

public:
    int fCallsAtEnd = 0; // calls that found the end of the data

private:
    int fRate;
    long fTotal;
    long fFrame = 0;
};

// Exposes the conversion step of a back-end.
template <typename R>
class Probe : public R {
public:
    using R::doResampling;
    using R::R;
};

class ResamplerBackendTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Sonara::initWithoutOutput(48000, 2)); }
    void TearDown() override { Sonara::quit(); }

    static std::vector<float> pull(Sonara::Resampler& r, int len)
    {
        std::vector<float> out(static_cast<size_t>(len));
        out.resize(static_cast<size_t>(r.resample(out.data(), len)));
        return out;
    }
};

TEST_F(ResamplerBackendTest, SpeexQualityIsClamped)
{
    EXPECT_EQ(Sonara::ResamplerSpeex().quality(), 5);
    EXPECT_EQ(Sonara::ResamplerSpeex(15).quality(), 10);
    EXPECT_EQ(Sonara::ResamplerSpeex(-3).quality(), 0);
    Sonara::ResamplerSpeex r(4);
    r.setQuality(11);
    EXPECT_EQ(r.quality(), 10);
    r.setQuality(-1);
    EXPECT_EQ(r.quality(), 0);
}

TEST_F(ResamplerBackendTest, SpeexQualitySetBeforeSetSpecIsTheFirstStatesQuality)
{
    auto run = [](Sonara::ResamplerSpeex& r) {
        r.setDecoder(std::make_shared<SineDecoder>(44100));
        r.setSpec(48000, 2, 512);
        return pull(r, 4096);
    };
    Sonara::ResamplerSpeex three(3);
    Sonara::ResamplerSpeex changed(5);
    changed.setQuality(3);
    Sonara::ResamplerSpeex five(5);
    const std::vector<float> a = run(three);
    EXPECT_EQ(run(changed), a);
    EXPECT_NE(run(five), a);
}

TEST_F(ResamplerBackendTest, SpeexBlocksAreWholeFrames)
{
    Probe<Sonara::ResamplerSpeex> r;
    r.setDecoder(std::make_shared<SineDecoder>(44100));
    r.setSpec(48000, 2, 1024);
    std::vector<float> src(1882, 0.25f);
    std::vector<float> dst(2048);
    struct Case {
        int dstLen, srcLen;
    };
    for (const Case& c : {Case{1, 1882}, Case{2048, 1}, Case{0, 0}}) {
        int dstLen = c.dstLen;
        int srcLen = c.srcLen;
        r.doResampling(dst.data(), src.data(), dstLen, srcLen);
        EXPECT_EQ(dstLen, 0);
        EXPECT_EQ(srcLen, 0);
    }
    int dstLen = 2048;
    int srcLen = 1882;
    r.doResampling(dst.data(), src.data(), dstLen, srcLen);
    EXPECT_GT(srcLen, 0);
    EXPECT_LE(srcLen, 1882);
    EXPECT_LE(dstLen, 2048);
    EXPECT_EQ(srcLen % 2, 0);
    EXPECT_EQ(dstLen % 2, 0);
}

TEST_F(ResamplerBackendTest, BothBackEndsConvertASineToTheOutputRate)
{
    std::unique_ptr<Sonara::Resampler> backends[]
        = {std::make_unique<Sonara::ResamplerSpeex>(), std::make_unique<Sonara::ResamplerSdl>()};
    for (auto& r : backends) {
        auto dec = std::make_shared<SineDecoder>(44100);
        r->setDecoder(dec);
        r->setSpec(48000, 2, 1024);
        std::vector<float> out;
        for (int i = 0; i < 50; ++i) {
            const std::vector<float> got = pull(*r, 2048);
            ASSERT_EQ(got.size(), 2048u);
            out.insert(out.end(), got.begin(), got.end());
        }
        // Past the filter's delay the output is the same sine sampled at 48 kHz, up to a
        // constant delay: find it (to a twentieth of a frame), then compare.
        const size_t from = 4800;
        double bestErr = 1e9;
        for (int delay = 0; delay < 4000; ++delay) {
            double err = 0.0;
            for (size_t f = from; f < from + 1000 && err < bestErr; ++f) {
                const double t = (static_cast<double>(f) - delay / 20.0) / 48000.0;
                const double want = SineDecoder::at(t);
                err = std::max(
                    err, std::fabs(out[2 * f] - want) + std::fabs(out[2 * f + 1] + want));
            }
            bestErr = std::min(bestErr, err);
        }
        EXPECT_LT(bestErr, 0.02);
    }
}

TEST_F(ResamplerBackendTest, FailedSetUpConvertsNothingAndDoesNotRetry)
{
    // An output rate that is not positive cannot be set up by either back-end.
    for (int badRate : {-48000, -1, 0}) {
        std::unique_ptr<Sonara::Resampler> backends[] = {
            std::make_unique<Sonara::ResamplerSpeex>(), std::make_unique<Sonara::ResamplerSdl>()};
        for (auto& r : backends) {
            SCOPED_TRACE(badRate);
            auto dec = std::make_shared<CountingDecoder>(2, 192000);
            r->setDecoder(dec);
            r->setSpec(badRate, 2, 1024);
            EXPECT_EQ(pull(*r, 4096), std::vector<float>{});
            r->discardPendingSamples();
            EXPECT_EQ(pull(*r, 4096), std::vector<float>{});
            // A later good set-up works again.
            r->setSpec(48000, 2, 1024);
            EXPECT_EQ(pull(*r, 4096).size(), 4096u);
        }
    }
}

TEST_F(ResamplerBackendTest, DiscardBeforeAnySetUpDoesNothing)
{
    // A back-end told to discard before it was ever set up converts afterwards exactly as one
    // that was not told.
    std::unique_ptr<Sonara::Resampler> discarded[]
        = {std::make_unique<Sonara::ResamplerSpeex>(3), std::make_unique<Sonara::ResamplerSdl>()};
    std::unique_ptr<Sonara::Resampler> untouched[]
        = {std::make_unique<Sonara::ResamplerSpeex>(3), std::make_unique<Sonara::ResamplerSdl>()};
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b == 0 ? "speex" : "sdl");
        discarded[b]->discardPendingSamples();
        std::vector<float> out[2];
        for (int i = 0; i < 2; ++i) {
            Sonara::Resampler& r = i == 0 ? *discarded[b] : *untouched[b];
            r.setDecoder(std::make_shared<SineDecoder>(44100));
            r.setSpec(48000, 2, 1024);
            out[i] = pull(r, 4096);
        }
        ASSERT_EQ(out[0].size(), 4096u);
        EXPECT_EQ(out[0], out[1]);
    }
    EXPECT_EQ(static_cast<Sonara::ResamplerSpeex&>(*discarded[0]).quality(), 3);
}

TEST_F(ResamplerBackendTest, SdlDeliversAllOfASoundAndStartsCleanAfterARewind)
{
    struct Rates {
        int src, dst;
    };
    const Rates rates[]
        = {{44100, 48000}, {22050, 48000}, {48000, 44100}, {8000, 48000}, {48000, 22050},
            // The extremes of the source rates: SDL holds back ~24,000 frames at the first,
            // and 48 output frames come of each frame of silence fed at the second.
            {192000, 8000}, {4000, 192000}};
    for (const Rates& rate : rates) {
        for (long frames : {20L, 200L, 1000L, 5000L}) {
            SCOPED_TRACE(
                testing::Message() << frames << " frames " << rate.src << "->" << rate.dst);
            Sonara::ResamplerSdl r;
            auto dec = std::make_shared<SineDecoder>(rate.src, frames);
            r.setDecoder(dec);
            r.setSpec(rate.dst, 2, 1024);
            auto pullAll = [&] {
                std::vector<float> all;
                for (std::vector<float> got; !(got = pull(r, 4096)).empty();)
                    all.insert(all.end(), got.begin(), got.end());
                return all;
            };
            const std::vector<float> first = pullAll();
            // frames x dst / src, rounded to the nearest frame (halves up).
            const long want = (frames * rate.dst + rate.src / 2) / rate.src;
            EXPECT_EQ(static_cast<long>(first.size() / 2), want);
            // Played again: the same frames, nothing of the first pass ahead of them.
            dec->rewind();
            EXPECT_EQ(pullAll(), first);
        }
    }
}

// A rewind while the converter is still handing out its tail: what the base class holds of the
// tail already comes out first, then the sound again from a clean start, and nothing of the
// rest of the tail. With chunks of 32 frames the tail comes out in many pieces.
TEST_F(ResamplerBackendTest, SdlRewoundMidTailStartsClean)
{
    struct Rates {
        int src, dst;
        long frames;
    };
    const Rates rates[] = {{44100, 48000, 1000}, {48000, 22050, 1000}, {192000, 8000, 24000},
        {4000, 192000, 1000}};
    constexpr int kChunk = 32;
    for (const Rates& rate : rates) {
        SCOPED_TRACE(testing::Message() << rate.src << "->" << rate.dst);
        const long kFrames = rate.frames;
        const long total = (kFrames * rate.dst + rate.src / 2) / rate.src;
        auto play = [&](bool rewindMidTail) {
            Sonara::ResamplerSdl r;
            auto dec = std::make_shared<SineDecoder>(rate.src, kFrames);
            r.setDecoder(dec);
            r.setSpec(rate.dst, 2, kChunk);
            std::vector<float> all;
            for (std::vector<float> got; !(got = pull(r, 2 * kChunk)).empty();) {
                all.insert(all.end(), got.begin(), got.end());
                // The decoder has ended, and the converter owes more than one chunk still.
                if (rewindMidTail && dec->fCallsAtEnd > 0
                    && total - static_cast<long>(all.size() / 2) > 2 * kChunk) {
                    dec->rewind();
                    rewindMidTail = false;
                }
            }
            EXPECT_FALSE(rewindMidTail) << "the tail was too short to rewind in";
            return all;
        };
        const std::vector<float> once = play(false);
        ASSERT_EQ(static_cast<long>(once.size() / 2), total);
        const std::vector<float> rewound = play(true);
        // rewound = the start of once, then once again from its start.
        ASSERT_GT(rewound.size(), once.size());
        const size_t before = rewound.size() - once.size();
        EXPECT_TRUE(std::equal(rewound.begin(), rewound.begin() + static_cast<long>(before),
            once.begin()))
            << "what came out before the sound again is not the sound's";
        EXPECT_TRUE(std::equal(once.begin(), once.end(), rewound.begin() + static_cast<long>(before)))
            << "the sound after the rewind does not start clean";
        EXPECT_LT(before, once.size() - 2 * kChunk) << "the tail was not cut at the rewind";
    }
}

TEST_F(ResamplerBackendTest, SpeexHoldsSamplesBackAcrossARewindUnlessDiscarded)
{
    auto fresh = [](Sonara::Resampler& r) {
        r.setDecoder(std::make_shared<SineDecoder>(44100, 3000));
        r.setSpec(48000, 2, 1024);
    };
    Sonara::ResamplerSpeex reference;
    fresh(reference);
    const std::vector<float> start = pull(reference, 512);
    ASSERT_EQ(start.size(), 512u);
    for (bool discard : {false, true}) {
        SCOPED_TRACE(discard);
        Sonara::ResamplerSpeex r;
        auto dec = std::make_shared<SineDecoder>(44100, 3000);
        r.setDecoder(dec);
        r.setSpec(48000, 2, 1024);
        while (!pull(r, 4096).empty()) { }
        dec->rewind();
        if (discard)
            r.discardPendingSamples();
        const std::vector<float> again = pull(r, 512);
        ASSERT_EQ(again.size(), 512u);
        if (discard)
            EXPECT_EQ(again, start);
        else
            EXPECT_NE(again, start);
    }
}

} // namespace
