// Stream operations: opening and its failures, play/stop/pause/resume with their fades and
// flags, the stored settings, processors, callbacks, seeking and destruction. The mixer runs on
// the test clock of MixerHarness where an operation's effect is only audible.
#include "MixerHarness.h"
#include "TestDecoder.h"

#include <Sonara/Processor.h>
#include <Sonara/Resampler.h>
#include <Sonara/Stream.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Sonara::Stream;
using Sonara::Stream_priv;
using sonaratest::knownSample;
using sonaratest::knownSamples;
using sonaratest::MixerHarness;
using sonaratest::TestDecoder;
using sonaratest::TestStream;

constexpr int kRate = 48000;
constexpr int kFrames = 1024;

// The gain the stream was mixed with in the next buffer (first sample, a known value), after
// `ms` milliseconds; 0 when silent.
float nextGain(MixerHarness& h, TestStream& s, Uint32 ms = MixerHarness::bufferPeriodMs())
{
    MixerHarness::advance(ms);
    const size_t at = s.decoder->position();
    const std::vector<float> out = h.mix();
    return out[0] / knownSample(static_cast<int>(at));
}

// One more buffer, after one buffer period, is all silence.
bool nextBufferIsSilent(MixerHarness& h)
{
    MixerHarness::advanceOneBuffer();
    for (float v : h.mix())
        if (v != 0.0f)
            return false;
    return true;
}

bool registered(const Stream* s)
{
    for (const Stream* entry : Stream_priv::fStreamList)
        if (entry == s)
            return true;
    return false;
}

// An SDL_RWops that only counts how often it is closed.
struct CountingInput {
    int closes = 0;
    SDL_RWops* rwops = nullptr;

    CountingInput()
    {
        rwops = SDL_AllocRW();
        rwops->hidden.unknown.data1 = this;
        rwops->close = [](SDL_RWops* rw) {
            ++static_cast<CountingInput*>(rw->hidden.unknown.data1)->closes;
            SDL_FreeRW(rw);
            return 0;
        };
    }
};

class StreamTest : public ::testing::Test {
protected:
    MixerHarness h{kRate, 2, kFrames};
};

TEST_F(StreamTest, OpenFailuresLeaveTheStreamClosedWithAReason)
{
    struct Row {
        const char* name;
        std::function<std::unique_ptr<Stream>()> make;
        std::string errorPart;
    };
    TestDecoder::Options refusing;
    refusing.failOpen = true;
    const Row rows[] = {
        {"no decoder",
            [] { return std::make_unique<Stream>(sonaratest::dummyInput(), nullptr, true); },
            "no decoder"},
        {"no decoder, file input",
            [] { return std::make_unique<Stream>("/nonexistent/a.wav", nullptr); }, "no decoder"},
        {"missing file",
            [] {
                return std::make_unique<Stream>(
                    "/nonexistent/b.wav", std::make_unique<TestDecoder>(knownSamples(10)));
            },
            "/nonexistent/b.wav"},
        {"null input",
            [] {
                return std::make_unique<Stream>(
                    nullptr, std::make_unique<TestDecoder>(knownSamples(10)), nullptr, false);
            },
            "no input"},
        {"decoder refuses the input",
            [refusing] {
                return std::make_unique<Stream>(sonaratest::dummyInput(),
                    std::make_unique<TestDecoder>(knownSamples(10), refusing), true);
            },
            "test decoder refuses its input"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<Stream> s = row.make();
        SDL_ClearError();
        EXPECT_FALSE(s->open());
        EXPECT_NE(std::string(SDL_GetError()).find(row.errorPart), std::string::npos)
            << SDL_GetError();
        EXPECT_FALSE(s->play(1, 0us));
        EXPECT_FALSE(s->rewind());
        s->pause(0us);
        EXPECT_FALSE(s->isPaused());
        EXPECT_FALSE(s->isPlaying());
        EXPECT_TRUE(Stream_priv::fStreamList.empty());
        s->stop(100ms); // recorded only
        EXPECT_TRUE(nextBufferIsSilent(h));
    }
}

TEST_F(StreamTest, OpenOpensOnceAndSetsTheResamplerUp)
{
    class NullResampler : public Sonara::Resampler {
    protected:
        int adjustForOutputSpec(int, int, int) override { return 0; }
        void doResampling(float*, const float*, int& dstLen, int& srcLen) override
        {
            dstLen = srcLen = 0;
        }
        void doDiscardPendingSamples() override { }
    };
    auto resampler = std::make_unique<NullResampler>();
    Sonara::Resampler* r = resampler.get();
    auto decoder = std::make_unique<TestDecoder>(knownSamples(100));
    auto log = decoder->log();
    Stream s(sonaratest::dummyInput(), std::move(decoder), std::move(resampler), true);
    EXPECT_EQ(r->currentRate(), 0);
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.play(1, 0us));
    ASSERT_TRUE(s.open());
    EXPECT_EQ(log->opens, 1);
    EXPECT_EQ(r->currentRate(), kRate);
    EXPECT_EQ(r->currentChannels(), 2);
    EXPECT_EQ(r->currentChunkSize(), kFrames);
}

TEST_F(StreamTest, PlayWhilePlayingKeepsTheFirstCall)
{
    TestStream s(knownSamples(1500));
    ASSERT_TRUE(s->play(2, 0us));
    EXPECT_TRUE(s->play(5, 1000ms));
    EXPECT_EQ(nextGain(h, s), 1.0f) << "no fade-in from the second call";
    EXPECT_EQ(s.loops, 1);
    MixerHarness::advanceOneBuffer();
    h.mix();
    EXPECT_EQ(s.finishes, 1) << "two iterations, from the first call";
    EXPECT_FALSE(s->isPlaying());
}

TEST_F(StreamTest, PlayAfterTheEndStartsFromTheBeginning)
{
    TestStream s(knownSamples(1000));
    ASSERT_TRUE(s->play(1, 0us));
    MixerHarness::advanceOneBuffer();
    h.mix();
    ASSERT_EQ(s.finishes, 1);
    ASSERT_TRUE(s->play(1, 0us));
    MixerHarness::advanceOneBuffer();
    const std::vector<float> out = h.mix();
    EXPECT_EQ(out[0], knownSample(0));
    EXPECT_EQ(out[999], knownSample(999));
    EXPECT_EQ(s.finishes, 2);
}

TEST_F(StreamTest, StopWithoutFadeRewindsAndCallsNothing)
{
    TestStream s;
    ASSERT_TRUE(s->play(0, 0us));
    MixerHarness::advanceOneBuffer();
    h.mix();
    s->stop(0us);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_FALSE(registered(s.stream.get()));
    EXPECT_EQ(s.decoder->position(), 0u);
    MixerHarness::advanceOneBuffer();
    EXPECT_TRUE(nextBufferIsSilent(h));
    EXPECT_EQ(s.finishes + s.loops, 0);
}

TEST_F(StreamTest, FadedStopStaysAudibleUntilItEnds)
{
    TestStream s;
    ASSERT_TRUE(s->play(0, 0us));
    MixerHarness::advanceOneBuffer();
    h.mix();
    s->stop(500ms);
    EXPECT_GT(nextGain(h, s, 250), 0.0f);
    EXPECT_TRUE(registered(s.stream.get()));
    EXPECT_EQ(s.finishes, 0);
    EXPECT_EQ(nextGain(h, s, 250), 0.0f);
    EXPECT_FALSE(registered(s.stream.get()));
    EXPECT_FALSE(s->isPlaying());
    EXPECT_EQ(s.finishes, 1);
    MixerHarness::advanceOneBuffer();
    h.mix();
    EXPECT_EQ(s.finishes, 1);
}

TEST_F(StreamTest, PauseAndPlayFlagsAreIndependent)
{
    // Paused, then played: still registered and paused, silent until resumed.
    TestStream a;
    ASSERT_TRUE(a->play(0, 0us));
    a->pause(0us);
    EXPECT_TRUE(a->play(0, 0us));
    EXPECT_TRUE(a->isPaused());
    EXPECT_TRUE(registered(a.stream.get()));
    EXPECT_EQ(nextGain(h, a), 0.0f);

    // Paused, stopped and played again: playing and paused at once.
    a->stop(0us);
    ASSERT_TRUE(a->play(0, 0us));
    EXPECT_TRUE(a->isPlaying());
    EXPECT_TRUE(a->isPaused());
    EXPECT_EQ(nextGain(h, a), 0.0f);
    a->resume(0us);
    EXPECT_FALSE(a->isPaused());
    EXPECT_EQ(nextGain(h, a), 1.0f);
}

TEST_F(StreamTest, ResumeDuringAFadeToPauseChangesNothing)
{
    TestStream s;
    ASSERT_TRUE(s->play(0, 0us));
    MixerHarness::advanceOneBuffer();
    h.mix();
    s->pause(200ms);
    s->resume(0us);
    EXPECT_EQ(nextGain(h, s, 100), 0.125f);
    EXPECT_EQ(nextGain(h, s, 100), 0.0f);
    EXPECT_TRUE(s->isPaused());
    EXPECT_TRUE(s->isPlaying());
}

TEST_F(StreamTest, ResumeWithFadeRisesCubically)
{
    TestStream s;
    ASSERT_TRUE(s->play(0, 0us));
    s->pause(0us);
    s->resume(1000ms);
    EXPECT_EQ(nextGain(h, s, 500), 0.125f);
    EXPECT_EQ(nextGain(h, s, 500), 1.0f);
}

TEST_F(StreamTest, RecordedFadeOutOutlivesAStopAndPlay)
{
    TestStream s;
    ASSERT_TRUE(s->play(0, 0us));
    s->stop(200ms);
    s->stop(0us);
    MixerHarness::advance(300);
    ASSERT_TRUE(s->play(0, 0us));
    // The fade-out recorded 300 ms ago is over: the first pass stops the stream again.
    EXPECT_EQ(nextGain(h, s), 0.0f);
    EXPECT_FALSE(s->isPlaying());
    EXPECT_EQ(s.finishes, 1);
}

TEST_F(StreamTest, StoredSettingsAreClamped)
{
    TestStream s;
    struct Row {
        float in;
        float volume;
        float position;
    };
    const Row rows[]
        = {{-0.5f, 0.0f, -0.5f}, {2.0f, 2.0f, 1.0f}, {-3.0f, 0.0f, -1.0f}, {0.25f, 0.25f, 0.25f}};
    for (const Row& row : rows) {
        s->setVolume(row.in);
        s->setStereoPosition(row.in);
        EXPECT_EQ(s->volume(), row.volume) << row.in;
        EXPECT_EQ(s->getStereoPosition(), row.position) << row.in;
    }
    EXPECT_FALSE(s->isMuted());
    s->mute();
    EXPECT_TRUE(s->isMuted());
    s->unmute();
    EXPECT_FALSE(s->isMuted());
}

class Doubler : public Sonara::Processor {
public:
    void process(float* dest, const float* source, int count) override
    {
        for (int i = 0; i < count; ++i)
            dest[i] = source[i] * 2.0f;
    }
};

TEST_F(StreamTest, ProcessorListIgnoresDuplicatesAndUnknowns)
{
    TestStream s;
    auto doubler = std::make_shared<Doubler>();
    Doubler stranger;
    s->addProcessor(doubler);
    s->addProcessor(doubler);
    s->addProcessor(nullptr);
    s->removeProcessor(&stranger);
    ASSERT_TRUE(s->play(0, 0us));
    EXPECT_EQ(nextGain(h, s), 2.0f);
    EXPECT_EQ(doubler.use_count(), 2);

    s->removeProcessor(doubler.get());
    EXPECT_EQ(doubler.use_count(), 1);
    EXPECT_EQ(nextGain(h, s), 1.0f);

    s->addProcessor(doubler);
    s->addProcessor(std::make_shared<Doubler>());
    EXPECT_EQ(nextGain(h, s), 4.0f);
    s->clearProcessors();
    EXPECT_EQ(doubler.use_count(), 1);
    EXPECT_EQ(nextGain(h, s), 1.0f);
}

TEST_F(StreamTest, SeekAndDurationForwardToTheDecoder)
{
    TestStream s(knownSamples(96000)); // one second of stereo at 48 kHz
    EXPECT_FALSE(s->seekToTime(0us)) << "never opened";
    EXPECT_EQ(s->duration(), 1000000us);
    ASSERT_TRUE(s->open());
    EXPECT_TRUE(s->seekToTime(500000us));
    EXPECT_EQ(s.decoder->position(), 48000u);
    EXPECT_TRUE(s->rewind());
    EXPECT_EQ(s.decoder->position(), 0u);
}

TEST_F(StreamTest, DestructionUnregistersAndClosesOnlyOwnedInput)
{
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "owned input" : "borrowed input");
        CountingInput input;
        int finishes = 0;
        {
            Stream s(input.rwops, std::make_unique<TestDecoder>(knownSamples(100000)), owned);
            s.setFinishCallback([&](Stream&) { ++finishes; });
            ASSERT_TRUE(s.play(0, 0us));
            EXPECT_TRUE(registered(&s));
        }
        EXPECT_TRUE(Stream_priv::fStreamList.empty());
        EXPECT_EQ(finishes, 0);
        EXPECT_EQ(input.closes, owned ? 1 : 0);
        if (!owned)
            SDL_RWclose(input.rwops);
    }
}

TEST_F(StreamTest, CallbackMayUnsetOrReplaceItselfWhileRunning)
{
    TestStream s;
    std::vector<std::string> calls;
    const std::string first = "first, a capture long enough to live on the heap";
    s->setFinishCallback([&calls, first](Stream& stream) {
        stream.setFinishCallback([&calls](Stream&) { calls.push_back("second"); });
        calls.push_back(first); // still alive after its slot was reassigned
    });
    s->invokeFinishCallback();
    s->invokeFinishCallback();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], first);
    EXPECT_EQ(calls[1], "second");

    s->setLoopCallback([&calls, first](Stream& stream) {
        stream.unsetLoopCallback();
        calls.push_back(first);
    });
    s->invokeLoopCallback();
    s->invokeLoopCallback();
    EXPECT_EQ(calls.size(), 3u);

    int kept = 0;
    s->setLoopCallback([&kept](Stream&) { ++kept; });
    s->invokeLoopCallback();
    s->invokeLoopCallback();
    EXPECT_EQ(kept, 2);
}

} // namespace
