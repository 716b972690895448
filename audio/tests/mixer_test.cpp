// The mixer pass, driven callback by callback on a test clock: start offsets, ends of data and
// iterations with their callbacks, fades, gains, mute, summing, processors, the bounds on
// broken decoders, and the callback that destroys its stream.
#include "MixerHarness.h"
#include "ResamplerFixtures.h"
#include "TestDecoder.h"

#include <Sonara/Processor.h>
#include <Sonara/Resampler.h>
#include <Sonara/ResamplerSdl.h>
#include <Sonara/Stream.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Sonara::Stream;
using sonaratest::CopyResampler;
using sonaratest::knownSample;
using sonaratest::knownSamples;
using sonaratest::MixerHarness;
using sonaratest::TestDecoder;
using sonaratest::TestStream;

// 48,000 Hz stereo with 1,024-frame buffers: 2,048 samples, 21 ms per buffer.
constexpr int kRate = 48000;
// One callback lasts 1024 / 48 = 21.3 ms, counted as 21 whole milliseconds. With two interleaved
// channels a millisecond holds 96 samples, and sample offsets below are built from these two
// numbers.
constexpr int kFrames = 1024;
constexpr int kSamples = 2048;

// Plays and lets one buffer period pass, so the stream starts at the buffer's first sample.
void playNow(TestStream& s, int iterations = 1, std::chrono::microseconds fade = 0us)
{
    // ASSERT needs a function returning void and on failure leaves only this helper, so the
    // calling test carries on and reports its own mismatches as well.
    ASSERT_TRUE(s->play(iterations, fade));
    MixerHarness::advanceOneBuffer();
}

// Finds the start offset of a stream, which works only because the data these tests play begins
// with a non-zero sample. A buffer that is silent throughout gives -1.
int firstNonZero(const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return static_cast<int>(i);
    return -1;
}

// Samples [from, to) of `out` hold the data starting at sample `dataStart`, times `gain`.
::testing::AssertionResult holdsData(
    const std::vector<float>& out, int from, int to, int dataStart, float gain = 1.0f)
{
    for (int i = from; i < to; ++i) {
        // Compared for exact equality, so a test's expected gain has to be the very float the
        // mixer arrives at, such as 0.5, 0.375 or 0.125. An empty range (from == to) succeeds
        // without looking at anything.
        const float want = knownSample(dataStart + i - from) * gain;
        if (out[static_cast<size_t>(i)] != want)
            return ::testing::AssertionFailure()
                << "sample " << i << " is " << out[i] << ", expected " << want;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult silent(const std::vector<float>& out, int from, int to)
{
    for (int i = from; i < to; ++i)
        if (out[static_cast<size_t>(i)] != 0.0f)
            return ::testing::AssertionFailure() << "sample " << i << " is " << out[i];
    return ::testing::AssertionSuccess();
}

TEST(MixerSilence, BufferWithoutStreamsIsTheFormatsSilence)
{
    struct Row {
        SDL_AudioFormat format;
        std::vector<Uint8> silence; // one stereo frame
    };
    // Unsigned formats rest at their midpoint: 0x80 for 8 bits and 0x8000 for 16 bits, whose two
    // bytes swap places between LSB and MSB. Signed and float formats rest at zero.
    const Row rows[] = {
        {AUDIO_U8, {0x80, 0x80}},
        {AUDIO_S16LSB, {0, 0, 0, 0}},
        {AUDIO_U16LSB, {0x00, 0x80, 0x00, 0x80}},
        {AUDIO_U16MSB, {0x80, 0x00, 0x80, 0x00}},
        {AUDIO_F32LSB, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        MixerHarness h(kRate, 2, 64, row.format);
        const std::vector<Uint8> out = h.mixBytes();
        // The row holds one stereo frame, so the index wraps at the frame's size: for U16 that is
        // 4 bytes, and byte 5 is compared with entry 1.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], row.silence[i % row.silence.size()]) << "byte " << i;
    }
}

TEST(MixerStart, StreamStartsOneBufferPeriodAfterPlay)
{
    struct Row {
        const char* name;
        int rate;
        Uint32 elapsedMs; // from play to the callback's tick read
        int firstSample;
    };
    // The offset is the buffer period in whole milliseconds less the elapsed time. At 48 kHz, 5 ms
    // gives (21 - 5) * 96 = 1536. At 44.1 kHz the period is 23 ms, so 18 * 88.2 = 1587.6, cut to
    // 1587 and then to the even 1586, since an odd offset would swap left and right.
    const Row rows[] = {
        {"48k, 5 ms before", 48000, 5, 1536},
        {"44.1k, 5 ms before, lowered to a whole frame", 44100, 5, 1586},
        {"48k, 1 ms before", 48000, 1, 1920},
        {"48k, one buffer period before", 48000, 21, 0},
        {"48k, long before", 48000, 500, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixerHarness h(row.rate, 2, kFrames);
        TestStream s(knownSamples(10000));
        ASSERT_TRUE(s->play(1, 0us));
        MixerHarness::advance(row.elapsedMs);
        const std::vector<float> out = h.mix();
        EXPECT_EQ(firstNonZero(out), row.firstSample);
        EXPECT_TRUE(holdsData(out, row.firstSample, kSamples, 0));
        // The next buffer goes on where this one stopped.
        MixerHarness::advanceOneBuffer();
        // The first buffer used up kSamples - firstSample samples of data, for example 2048 - 1536
        // = 512, so the second one has to begin with data sample 512.
        EXPECT_TRUE(holdsData(h.mix(), 0, kSamples, kSamples - row.firstSample));
    }
}

TEST(MixerStart, StreamPlayedInTheSameMillisecondWaitsForTheNextBuffer)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(10000));
    ASSERT_TRUE(s->play(1, 0us));
    // By the arithmetic of the table above, 0 ms would give sample 21 * 96 = 2016, yet nothing may
    // be heard or even decoded in this buffer. The stream is left for the next callback.
    EXPECT_TRUE(silent(h.mix(), 0, kSamples));
    EXPECT_EQ(s.decoder->position(), 0u);
    MixerHarness::advance(5);
    // The distance is still counted from the play call and not from the skipped buffer: 5 ms have
    // passed, so the offset is (21 - 5) * 96 = 1536.
    EXPECT_EQ(firstNonZero(h.mix()), 1536);
}

TEST(MixerStart, StreamPlayingForWeeksStaysAudible)
{
    // Once started, the distance to the play stamp no longer matters, also when it exceeds
    // the signed 32-bit range of the tick counter.
    MixerHarness h(kRate, 2, kFrames);
    // The data must outlast both buffers, since the second one is compared with samples 2048 to
    // 4095.
    TestStream s(knownSamples(100000), {});
    playNow(s, 0);
    h.mix();
    // A jump of 2^31 + 16 ms, which turns negative when read as a signed 32-bit difference. A
    // start check repeated on each buffer would then take the stream for one that has not begun.
    MixerHarness::advance(0x80000010u);
    EXPECT_TRUE(holdsData(h.mix(), 0, kSamples, kSamples));
}

TEST(MixerEnd, OneIterationEndingMidBuffer)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(1000));
    bool playingInCallback = true;
    // This callable stands in for the counting one that other tests rely on, so it has to raise
    // the counter itself. It also records the state seen from inside: the stream must already
    // count as stopped when the callback runs.
    s->setFinishCallback([&](Stream& stream) {
        ++s.finishes;
        playingInCallback = stream.isPlaying();
    });
    playNow(s);
    const std::vector<float> out = h.mix();
    EXPECT_TRUE(holdsData(out, 0, 1000, 0));
    EXPECT_TRUE(silent(out, 1000, kSamples));
    EXPECT_EQ(s.finishes, 1);
    EXPECT_FALSE(playingInCallback);
    EXPECT_FALSE(s->isPlaying());
    // A finished stream is left rewound, ready for another play, and taken out of the registry.
    EXPECT_EQ(s.decoder->position(), 0u);
    EXPECT_TRUE(Sonara::Stream_priv::fStreamList.empty());

    MixerHarness::advanceOneBuffer();
    EXPECT_TRUE(silent(h.mix(), 0, kSamples));
    EXPECT_EQ(s.finishes, 1);
    // The single decode call returned 1000 of the 2048 samples wanted, without asking to be called
    // again, which is enough to end the data. The second buffer adds no call because the stream is
    // gone from the registry.
    EXPECT_EQ(s.log->decodeCalls, 1);
}

TEST(MixerEnd, ThreeIterationsCallLoopTwiceThenFinish)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(3000));
    playNow(s, 3);
    // Data ends in buffers 2, 3 and 5 (at samples 3000, 6000 and 9000 of the output).
    struct Expect {
        int loops;
        int finishes;
    };
    // The loop callback runs only when another iteration follows, so three iterations give two
    // loops and one finish. The fourth buffer covers samples 6144 to 8191, where no iteration
    // ends, and leaves both counts alone.
    const Expect after[] = {{0, 0}, {1, 0}, {2, 0}, {2, 0}, {2, 1}};
    std::vector<float> all;
    for (const Expect& e : after) {
        const std::vector<float> out = h.mix();
        all.insert(all.end(), out.begin(), out.end());
        // The output was appended before this check, so the buffer number in the message counts
        // from 1.
        EXPECT_EQ(s.loops, e.loops) << "buffer " << all.size() / kSamples;
        EXPECT_EQ(s.finishes, e.finishes) << "buffer " << all.size() / kSamples;
        MixerHarness::advanceOneBuffer();
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(holdsData(all, 3000 * k, 3000 * (k + 1), 0)) << "iteration " << k;
    EXPECT_TRUE(silent(all, 9000, static_cast<int>(all.size())));
    EXPECT_FALSE(s->isPlaying());
}

TEST(MixerEnd, SeveralEndsInOneBufferGiveOneCallback)
{
    struct Row {
        const char* name;
        int iterations;
        int loops;
        int finishes;
    };
    // Data of 500 samples ends at 500, 1000, 1500 and 2000 within one buffer of 2048. With 3
    // iterations the end at 1500 is the last, and the finish callback replaces any loop callback.
    // With 10 iterations the four ends are reported as one loop.
    const Row rows[] = {
        {"last end inside the buffer: finish only", 3, 0, 1},
        {"more iterations left: one loop callback", 10, 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixerHarness h(kRate, 2, kFrames);
        TestStream s(knownSamples(500));
        playNow(s, row.iterations);
        const std::vector<float> out = h.mix();
        EXPECT_EQ(s.loops, row.loops);
        EXPECT_EQ(s.finishes, row.finishes);
        // Whole iterations to compare: all 3 in the first row, and in the second the 4 that fit,
        // which end at sample 2000.
        const int repeats = row.iterations == 3 ? 3 : 4;
        for (int k = 0; k < repeats; ++k)
            EXPECT_TRUE(holdsData(out, 500 * k, std::min(500 * (k + 1), kSamples), 0));
        if (row.iterations == 3) {
            EXPECT_TRUE(silent(out, 1500, kSamples));
        }
    }
}

TEST(MixerEnd, EndlessStreamRepeatsWithoutCallbacks)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(500));
    playNow(s, 0);
    for (int b = 0; b < 3; ++b) {
        const std::vector<float> out = h.mix();
        // The position in the data runs on across buffers: the second buffer starts at 2048 % 500
        // = 48, so a stream that began afresh with each buffer would fail here.
        for (int i = 0; i < kSamples; ++i)
            ASSERT_EQ(out[i], knownSample((b * kSamples + i) % 500)) << "buffer " << b;
        MixerHarness::advanceOneBuffer();
    }
    EXPECT_EQ(s.loops, 0);
    EXPECT_EQ(s.finishes, 0);
    EXPECT_TRUE(s->isPlaying());
    EXPECT_EQ(Sonara::Stream_priv::fStreamList.size(), 1u);
}

TEST(MixerEnd, NegativeIterationCountIsNeverHeardNorFinished)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(500));
    // A negative count is accepted by play, and the stream stays registered and playing, but the
    // mixer never pulls from it. It therefore reaches no end and calls nothing back.
    playNow(s, -2);
    EXPECT_TRUE(s->isPlaying());
    for (int b = 0; b < 3; ++b) {
        EXPECT_TRUE(silent(h.mix(), 0, kSamples));
        MixerHarness::advanceOneBuffer();
    }
    EXPECT_EQ(s.log->decodeCalls, 0);
    EXPECT_EQ(s.finishes, 0);
    EXPECT_TRUE(s->isPlaying());
}

// An endless or very long stream whose decoder has nothing more to give would keep the callback
// rewinding forever. These rows require it to finish within the first buffer, with one finish
// callback, no loop callback and a bounded number of rewinds.
TEST(MixerEnd, DataThatStaysEmptyAfterARewindFinishesTheStream)
{
    struct Row {
        const char* name;
        std::vector<float> data;
        TestDecoder::Options options;
        int iterations;
        int audible;  // samples of data heard before the end
        int holdBack; // through a CopyResampler that keeps this much for good; -1: none
        int maxRewinds;
    };
    TestDecoder::Options dead;
    dead.deadAfterFirstEnd = true;
    TestDecoder::Options resampled; // at another rate than the output's
    resampled.rate = 44100;
    TestDecoder::Options deadResampled = dead;
    deadResampled.rate = 44100;
    // The last row is allowed more rewinds because its decoder does deliver after each one, and
    // only the resampler's output stays empty. Giving up as early as in the other rows would also
    // stop sounds whose resampler is merely filling up.
    const Row rows[] = {
        {"endless, decoder dead after its first end", knownSamples(300), dead, 0, 300, -1, 2},
        {"endless, no data at all", {}, {}, 0, 0, -1, 2},
        {"many iterations, no data at all", {}, {}, 1000000000, 0, -1, 2},
        {"endless, decoder dead after its first end, through a resampler", knownSamples(300),
            deadResampled, 0, 300, 0, 2},
        {"endless, through a resampler that keeps everything", knownSamples(300), resampled, 0, 0,
            1 << 30, 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixerHarness h(kRate, 2, kFrames);
        std::unique_ptr<CopyResampler> resampler;
        // A holdBack of 0 still sends the data through a resampler, which then keeps nothing. With
        // -1 the pointer stays null and the stream pulls straight from the decoder.
        if (row.holdBack >= 0) {
            resampler = std::make_unique<CopyResampler>();
            resampler->holdBack = row.holdBack;
            resampler->releaseAtEnd = false;
        }
        TestStream s(row.data, row.options, std::move(resampler));
        playNow(s, row.iterations);
        const std::vector<float> out = h.mix();
        // Where audible is 0 this range is empty and passes, and the silence check below covers
        // the whole buffer.
        EXPECT_TRUE(holdsData(out, 0, row.audible, 0));
        EXPECT_TRUE(silent(out, row.audible, kSamples));
        EXPECT_EQ(s.finishes, 1);
        EXPECT_EQ(s.loops, 0);
        EXPECT_FALSE(s->isPlaying());
        EXPECT_TRUE(Sonara::Stream_priv::fStreamList.empty());
        EXPECT_LE(s.log->rewinds, row.maxRewinds);
    }
}

TEST(MixerEnd, EndlessShortSoundPlaysOnThroughAResamplerThatFillsUpFirst)
{
    // Pulls right after a rewind come back empty while the resampler fills up, although the
    // decoder delivered: that is no reason to stop the stream.
    for (int samples : {40, 400, 800}) {
        SCOPED_TRACE(samples);
        MixerHarness h(kRate, 2, kFrames);
        auto resampler = std::make_unique<CopyResampler>();
        // With 40 samples of data the decoder has to be rewound about 15 times (600 / 40) before
        // the first sample comes out.
        resampler->holdBack = 600;
        resampler->releaseAtEnd = false;
        TestDecoder::Options o;
        // The rate has to differ from the output's, because at equal rates the base class copies
        // the samples itself and holdBack would have no effect.
        o.rate = 44100;
        TestStream s(knownSamples(samples), o, std::move(resampler));
        playNow(s, 0);
        for (int buffer = 0; buffer < 2; ++buffer) {
            const std::vector<float> out = h.mix();
            const int from = buffer * kSamples;
            // The filling leaves no gap: output sample 0 is data sample 0, and the repeats join
            // without a break because releaseAtEnd is off and nothing is flushed at the end of an
            // iteration.
            for (int i = 0; i < kSamples; ++i)
                ASSERT_EQ(out[static_cast<size_t>(i)], knownSample((from + i) % samples)) << i;
            MixerHarness::advanceOneBuffer();
        }
        EXPECT_EQ(s.finishes, 0);
        EXPECT_TRUE(s->isPlaying());
    }
    // The same through SDL's converter, for sounds of 20 to 400 frames at 44,100 Hz.
    for (int frames : {20, 100, 400}) {
        SCOPED_TRACE(frames);
        MixerHarness h(kRate, 2, kFrames);
        TestDecoder::Options o;
        o.rate = 44100;
        // At 48,000 Hz, 20 frames become about 21.8, so a buffer of 1024 frames takes some 47
        // repeats. Converted values are not copies of the data, so the loop below only checks that
        // the buffer's last sample is filled.
        TestStream s(knownSamples(2 * frames), o, std::make_unique<Sonara::ResamplerSdl>());
        playNow(s, 0);
        for (int buffer = 0; buffer < 3; ++buffer) {
            const std::vector<float> out = h.mix();
            EXPECT_NE(out[kSamples - 1], 0.0f); // filled to the end
            MixerHarness::advanceOneBuffer();
        }
        EXPECT_EQ(s.finishes, 0);
        EXPECT_TRUE(s->isPlaying());
    }
}

TEST(MixerPull, DecoderAskingToBeCalledAgainFillsTheBuffer)
{
    // Also when every other call delivers nothing: only empty calls in a row end the data.
    for (bool emptyBetween : {false, true}) {
        SCOPED_TRACE(emptyBetween);
        MixerHarness h(kRate, 2, kFrames);
        TestDecoder::Options o;
        // Calls of 300 samples fill the buffer in 7 rounds, and calls of 16 need 128 rounds that
        // deliver, with empty ones in between. The small size makes a limit on the total number of
        // empty calls show up.
        o.maxPerCall = emptyBetween ? 16 : 300;
        o.callAgain = true;
        o.emptyBetween = emptyBetween;
        TestStream s(knownSamples(10000), o);
        playNow(s);
        EXPECT_TRUE(holdsData(h.mix(), 0, kSamples, 0));
        EXPECT_EQ(s.loops + s.finishes, 0);
        EXPECT_EQ(s.log->rewinds, 0);
    }
}

// The same 300-sample reads as above, but without callAgain: a read shorter than requested is then
// the end of the data, although the decoder still holds 9700 samples.
TEST(MixerPull, ShortReadWithoutCallAgainEndsTheIteration)
{
    MixerHarness h(kRate, 2, kFrames);
    TestDecoder::Options o;
    o.maxPerCall = 300;
    TestStream s(knownSamples(10000), o);
    playNow(s, 2);
    const std::vector<float> out = h.mix();
    // Two iterations of 300 samples each, as far as the decoder delivered them.
    EXPECT_TRUE(holdsData(out, 0, 300, 0));
    // The second iteration starts at data sample 0 again and not at 300, which shows that the
    // decoder was rewound after the short read.
    EXPECT_TRUE(holdsData(out, 300, 600, 0));
    EXPECT_TRUE(silent(out, 600, kSamples));
    EXPECT_EQ(s.finishes, 1);
}

// Copies the samples through the base class (equal rates), so no back-end is involved.
class PassThroughResampler : public Sonara::Resampler {
protected:
    int adjustForOutputSpec(int, int, int) override { return 0; }
    // Reports that nothing was produced or consumed, so whatever the test hears must have been
    // copied by the base class.
    void doResampling(float*, const float*, int& dstLen, int& srcLen) override
    {
        dstLen = 0;
        srcLen = 0;
    }
    void doDiscardPendingSamples() override { }
};

TEST(MixerPull, StreamWithResamplerPullsThroughIt)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(3000), {}, std::make_unique<PassThroughResampler>());
    playNow(s, 2);
    const std::vector<float> first = h.mix();
    EXPECT_TRUE(holdsData(first, 0, kSamples, 0));
    MixerHarness::advanceOneBuffer();
    const std::vector<float> second = h.mix();
    EXPECT_TRUE(holdsData(second, 0, 3000 - kSamples, kSamples));
    // The first iteration has 3000 - 2048 = 952 samples left for this buffer, and the second
    // iteration fills the other 1096.
    EXPECT_TRUE(holdsData(second, 3000 - kSamples, kSamples, 0));
    EXPECT_EQ(s.loops, 1);
}

TEST(MixerFade, GainsAtTheirSamplePoints)
{
    struct Row {
        const char* name;
        std::chrono::microseconds fadeIn;  // at play
        std::chrono::microseconds fadeOut; // a stop or pause issued with the first buffer
        bool stop;
        Uint32 at; // ms after play, at least one buffer period (the stream starts at sample 0)
        float gain;
        bool playing;
        bool paused;
        int finishes;
    };
    // Halfway through a fade the gain is 0.125, which is 0.5 cubed, in both directions. The gain
    // is worked out once per callback and holds for the whole buffer. A finished pause leaves the
    // stream playing, paused and registered, while a finished stop removes it and calls finish.
    const Row rows[] = {
        {"fade-in 1000 ms, at 500 ms", 1000ms, 0us, false, 500, 0.125f, true, false, 0},
        {"fade-in 1000 ms, at 1000 ms", 1000ms, 0us, false, 1000, 1.0f, true, false, 0},
        {"fade-in 1000 ms, long after", 1000ms, 0us, false, 5000, 1.0f, true, false, 0},
        {"fade-in below 1 ms ends at once", 500us, 0us, false, 21, 1.0f, true, false, 0},
        {"fade-out 200 ms to pause, at 100 ms", 0us, 200ms, false, 100, 0.125f, true, false, 0},
        {"fade-out 200 ms to pause, at 200 ms", 0us, 200ms, false, 200, 0.0f, true, true, 0},
        {"fade-out 200 ms to stop, at 100 ms", 0us, 200ms, true, 100, 0.125f, true, false, 0},
        {"fade-out 200 ms to stop, at 200 ms", 0us, 200ms, true, 200, 0.0f, false, false, 1},
        {"fade-out below 1 ms to stop", 0us, 900us, true, 21, 0.0f, false, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixerHarness h(kRate, 2, kFrames);
        TestStream s(knownSamples(1000000));
        ASSERT_TRUE(s->play(0, row.fadeIn));
        // Issued at the same tick as play, so row.at measures the fade-out as well as the time
        // since the start.
        if (row.fadeOut > 0us && row.stop)
            s->stop(row.fadeOut);
        else if (row.fadeOut > 0us)
            s->pause(row.fadeOut);
        MixerHarness::advance(row.at);
        const std::vector<float> out = h.mix();
        EXPECT_TRUE(holdsData(out, 0, kSamples, 0, row.gain));
        EXPECT_EQ(s->isPlaying(), row.playing);
        EXPECT_EQ(s->isPaused(), row.paused);
        EXPECT_EQ(s.finishes, row.finishes);
        EXPECT_EQ(Sonara::Stream_priv::fStreamList.size(), row.playing ? 1u : 0u);
    }
}

TEST(MixerFade, FadesWorkAfterTheTickCounterPassesTheSignedRange)
{
    MixerHarness h(kRate, 2, kFrames);
    // The clock is set before play, so the play stamp and the later tick both lie above
    // 0x7FFFFFFF, and only their difference of 500 ms may decide the gain.
    MixerHarness::setTicks(0x80000100u); // 24.8 days after SDL started
    TestStream s(knownSamples(1000000));
    ASSERT_TRUE(s->play(0, 1000ms));
    MixerHarness::advance(500);
    EXPECT_TRUE(holdsData(h.mix(), 0, kSamples, 0, 0.125f));
}

TEST(MixerFade, PausedStreamIsSkippedAndResumesAtFullGain)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(1000000));
    playNow(s, 0);
    s->pause(200ms);
    MixerHarness::advance(200);
    h.mix(); // the fade ends: paused
    ASSERT_TRUE(s->isPaused());
    // Read from the decoder and not assumed, so the test holds whether or not the buffer in which
    // the fade ended still pulled data.
    const size_t at = s.decoder->position();
    MixerHarness::advanceOneBuffer();
    EXPECT_TRUE(silent(h.mix(), 0, kSamples));
    EXPECT_EQ(s.decoder->position(), at) << "a paused stream is not pulled";

    s->resume(0us);
    MixerHarness::advanceOneBuffer();
    // Playback picks up at the exact sample where the pause left it, at full gain because the
    // resume has no fade.
    EXPECT_TRUE(holdsData(h.mix(), 0, kSamples, static_cast<int>(at)));
}

TEST(MixerGain, VolumeAndStereoPosition)
{
    struct Row {
        const char* name;
        float volume;
        float position;
        float left;
        float right;
    };
    // The position only lowers the far side: a value p below 0 scales right by 1 + p, and one
    // above 0 scales left by 1 - p. Volume multiplies both, so -0.25 at volume 0.5 gives left 0.5
    // and right 0.75 * 0.5 = 0.375.
    const Row rows[] = {
        {"centre, unity", 1.0f, 0.0f, 1.0f, 1.0f},
        {"hard left", 1.0f, -1.0f, 1.0f, 0.0f},
        {"half right", 1.0f, 0.5f, 0.5f, 1.0f},
        {"quarter left at volume 0.5", 0.5f, -0.25f, 0.5f, 0.375f},
        {"volume 2 amplifies", 2.0f, 0.0f, 2.0f, 2.0f},
        {"volume 0 adds nothing", 0.0f, 0.5f, 0.0f, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MixerHarness h(kRate, 2, kFrames);
        TestStream s(knownSamples(100000));
        s->setVolume(row.volume);
        s->setStereoPosition(row.position);
        playNow(s, 0);
        const std::vector<float> out = h.mix();
        for (int i = 0; i < kSamples; i += 2) {
            ASSERT_EQ(out[i], knownSample(i) * row.left) << "left " << i;
            ASSERT_EQ(out[i + 1], knownSample(i + 1) * row.right) << "right " << i + 1;
        }
    }
}

TEST(MixerGain, MonoOutputIgnoresStereoPosition)
{
    MixerHarness h(kRate, 1, kFrames);
    TestDecoder::Options mono;
    mono.channels = 1;
    TestStream s(knownSamples(100000), mono);
    // Hard left would silence the right channel on a stereo output. With one channel only the
    // volume may count, and the buffer holds kFrames samples instead of kSamples.
    s->setStereoPosition(-1.0f);
    s->setVolume(0.5f);
    playNow(s, 0);
    EXPECT_TRUE(holdsData(h.mix(), 0, kFrames, 0, 0.5f));
}

TEST(MixerGain, MutedStreamKeepsTimeButAddsNothing)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(100000));
    s->mute();
    playNow(s, 0);
    EXPECT_TRUE(silent(h.mix(), 0, kSamples));
    // A muted stream is still pulled for a full buffer, unlike a paused one, so after unmute the
    // sound goes on where it would have been.
    EXPECT_EQ(s.decoder->position(), static_cast<size_t>(kSamples));
    s->unmute();
    MixerHarness::advanceOneBuffer();
    EXPECT_TRUE(holdsData(h.mix(), 0, kSamples, kSamples));
}

TEST(MixerSum, TwoFullScaleStreamsClipOnlyInIntegerFormats)
{
    struct Row {
        SDL_AudioFormat format;
        const char* name;
    };
    for (const Row& row : {Row{AUDIO_S16LSB, "S16"}, Row{AUDIO_F32LSB, "F32"}}) {
        SCOPED_TRACE(row.name);
        MixerHarness h(kRate, 2, kFrames, row.format);
        TestStream a(std::vector<float>(100000, 1.0f));
        TestStream b(std::vector<float>(100000, 1.0f));
        // Both streams are played before the clock moves, so they start together at sample 0 and
        // their full-scale samples add up to 2.0 from the first one on.
        ASSERT_TRUE(a->play(0, 0us));
        ASSERT_TRUE(b->play(0, 0us));
        MixerHarness::advanceOneBuffer();
        const std::vector<Uint8> out = h.mixBytes();
        if (row.format == AUDIO_S16LSB) {
            // The two bytes are joined low byte first, as the LSB format stores them. The sum of
            // 2.0 has to be held at 32767, since wrapping round would give a wrong, possibly
            // negative, value.
            const int16_t first = static_cast<int16_t>(out[0] | (out[1] << 8));
            EXPECT_EQ(first, 32767);
        } else {
            float first = 0.0f;
            std::memcpy(&first, out.data(), sizeof first);
            EXPECT_EQ(first, 2.0f);
        }
    }
}

// dest = source * factor + offset; counts every sample it sees.
class AffineProcessor : public Sonara::Processor {
public:
    AffineProcessor(float factor, float offset)
        : fFactor(factor)
        , fOffset(offset)
    {
    }
    void process(float* dest, const float* source, int count) override
    {
        for (int i = 0; i < count; ++i)
            dest[i] = source[i] * fFactor + fOffset;
        // Lets a test tell a sample that was processed twice, or not at all, from one processed
        // once.
        seen += count;
    }
    int seen = 0;

private:
    float fFactor;
    float fOffset;
};

TEST(MixerProcessors, RunInOrderBeforeVolume)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(100000));
    s->addProcessor(std::make_shared<AffineProcessor>(2.0f, 0.0f));
    s->addProcessor(std::make_shared<AffineProcessor>(1.0f, 0.25f));
    s->setVolume(0.5f);
    playNow(s, 0);
    const std::vector<float> out = h.mix();
    // The processors do not commute: in the other order the result before volume would be (x +
    // 0.25) * 2, an offset of 0.5 in place of 0.25.
    for (int i = 0; i < kSamples; ++i)
        ASSERT_EQ(out[i], (knownSample(i) * 2.0f + 0.25f) * 0.5f) << i;
}

TEST(MixerProcessors, EverySampleIsProcessedOnceAcrossWrapArounds)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(500));
    auto half = std::make_shared<AffineProcessor>(0.5f, 0.0f);
    s->addProcessor(half);
    ASSERT_TRUE(s->play(0, 0us));
    MixerHarness::advance(5); // starts at 1536: three wrap-arounds before the buffer is full
    const std::vector<float> out = h.mix();
    EXPECT_TRUE(silent(out, 0, 1536));
    // From 1536 on there are 512 samples to fill: the 500 of the first pass and 12 of the next. A
    // part processed again after the wrap would carry a gain of 0.25.
    for (int i = 1536; i < kSamples; ++i)
        ASSERT_EQ(out[i], knownSample((i - 1536) % 500) * 0.5f) << i;
    EXPECT_EQ(half->seen, kSamples - 1536);
}

TEST(MixerCallbacks, FinishCallbackMayDestroyItsStream)
{
    MixerHarness h(kRate, 2, kFrames);
    auto* doomed = new TestStream(knownSamples(100));
    // Taken before the mix because doomed is deleted during it, and the log is read afterwards to
    // learn of the destruction.
    auto log = doomed->log;
    // Deleting the stream also destroys the callable stored in it while that callable is still
    // running, so the mixer may touch neither the stream nor its callback slot once the call
    // returns.
    doomed->stream->setFinishCallback([doomed](Stream&) { delete doomed; });
    TestStream other(knownSamples(100000));
    playNow(*doomed);
    ASSERT_TRUE(other->play(0, 0us));
    MixerHarness::advanceOneBuffer();
    const std::vector<float> out = h.mix();
    EXPECT_TRUE(log->destroyed);
    // The stream after it in the registry is still mixed in the same buffer.
    for (int i = 0; i < kSamples; ++i)
        ASSERT_EQ(out[i], knownSample(i) + (i < 100 ? knownSample(i) : 0.0f)) << i;
    EXPECT_EQ(Sonara::Stream_priv::fStreamList.size(), 1u);
}

TEST(MixerCallbacks, FinishCallbackMayRestartOrReplaceItself)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(100));
    int restarts = 0;
    s->setFinishCallback([&](Stream& stream) {
        ++restarts;
        // Playing again from inside the callback puts the stream back in the registry during the
        // mixer's own pass. It is stamped with the current tick, so it is heard from the start of
        // the next buffer.
        EXPECT_TRUE(stream.play(1, 0us));
        if (restarts == 2)
            stream.setFinishCallback([&](Stream&) { restarts += 100; });
    });
    playNow(s);
    // Each pass of 100 samples ends within its buffer: the counter reads 1, then 2 with the
    // callable replaced, then 102 from the replacement, which does not play again, so the fourth
    // buffer is silent.
    for (int b = 0; b < 4; ++b) {
        h.mix();
        MixerHarness::advanceOneBuffer();
    }
    // Restarted twice by the first callable, then its replacement ran once, then it ended.
    EXPECT_EQ(restarts, 102);
    EXPECT_FALSE(s->isPlaying());
}

// Throws from inside the mixer, as an allocation failure on the audio thread would.
class ThrowingProcessor : public Sonara::Processor {
public:
    void process(float*, const float*, int) override { throw std::bad_alloc(); }
};

TEST(MixerFailure, ExceptionInsideTheCallbackWritesSilence)
{
    // In U8 silence is 0x80, so a buffer that was merely zeroed or left untouched does not pass
    // for silence.
    MixerHarness h(kRate, 2, kFrames, AUDIO_U8);
    TestStream s(knownSamples(100000));
    s->addProcessor(std::make_shared<ThrowingProcessor>());
    playNow(s, 0);
    std::vector<Uint8> out;
    EXPECT_NO_THROW(out = h.mixBytes());
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0x80) << i;
    s->clearProcessors();
    MixerHarness::advanceOneBuffer();
    EXPECT_NE(h.mixBytes()[0], 0x80) << "the next buffer mixes again";
}

TEST(MixerFailure, ThrowingCallbackKeepsItsSlotAndTheStreamIntact)
{
    MixerHarness h(kRate, 2, kFrames);
    TestStream s(knownSamples(100));
    int calls = 0;
    s->setFinishCallback([&](Stream&) {
        ++calls;
        throw std::runtime_error("engine bug");
    });
    playNow(s);
    std::vector<float> out;
    EXPECT_NO_THROW(out = h.mix());
    // The 100 samples already mixed are dropped too: an exception turns the whole buffer into
    // silence, not only the part after it.
    EXPECT_TRUE(silent(out, 0, kSamples));
    EXPECT_EQ(calls, 1);
    // The stream was marked as stopped before its callback ran, so the exception cannot leave it
    // half finished and calling back again with each buffer.
    EXPECT_FALSE(s->isPlaying());
    // Called directly, outside the mixer, the exception does reach the caller. That the callable
    // runs at all shows it was put back in its slot after the first throw.
    EXPECT_THROW(s->invokeFinishCallback(), std::runtime_error);
    EXPECT_EQ(calls, 2) << "the callable was kept";
    // Destroying the stream afterwards must not reach the finished invocation.
    s.stream.reset();
}

} // namespace
