// End to end on SDL's real audio thread: the disk driver writes every device buffer to a file,
// which the tests read back. They synchronise on the file's content, never on timing; every
// wait is bounded.
#include "DiskOutput.h"
#include "TestDecoder.h"

#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Sonara::Stream;
using sonaratest::knownSample;
using sonaratest::knownSamples;
using sonaratest::TestDecoder;

constexpr int kFrames = 256;
constexpr int kBufferSamples = kFrames * 2;
// How far the file may lag behind the mixer: the buffer being mixed during a call, plus what
// the driver's buffered file output has not flushed yet (a few KiB).
constexpr size_t kLagSamples = 8 * kBufferSamples;

class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        sonaratest::setEnvironment("SDL_AUDIODRIVER", "disk");
        sonaratest::setEnvironment("SDL_DISKAUDIOFILE", fCapture.path());
        ASSERT_TRUE(Sonara::init(48000, AUDIO_F32SYS, 2, kFrames)) << SDL_GetError();
        ASSERT_EQ(Sonara::sampleFormat(), AUDIO_F32SYS);
        ASSERT_EQ(Sonara::frameSize(), kFrames);
    }
    void TearDown() override { Sonara::quit(); }

    // The samples written so far.
    std::vector<float> output() const { return fCapture.samples(); }

    // Waits until `done` holds for the output, at most ten seconds.
    std::vector<float> waitFor(const std::function<bool(const std::vector<float>&)>& done) const
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<float> out = output();
        while (!done(out) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
            out = output();
        }
        return out;
    }

    // Waits for `buffers` more device buffers after `from` samples.
    std::vector<float> waitForMore(size_t from, int buffers) const
    {
        const size_t until = from + static_cast<size_t>(buffers * kBufferSamples);
        return waitFor([until](const std::vector<float>& out) { return out.size() >= until; });
    }

    sonaratest::DiskCapture fCapture{"sonara_playback"};
};

int firstNonZero(const std::vector<float>& v, size_t from = 0)
{
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return static_cast<int>(i);
    return -1;
}

std::unique_ptr<Stream> makeStream(int samples, TestDecoder** decoder = nullptr)
{
    auto owned = std::make_unique<TestDecoder>(knownSamples(samples));
    if (decoder != nullptr)
        *decoder = owned.get();
    return std::make_unique<Stream>(sonaratest::dummyInput(), std::move(owned), true);
}

TEST_F(Playback, PlayedStreamAppearsWithItsSamplesAfterItsStart)
{
    constexpr int kData = 5000;
    std::unique_ptr<Stream> s = makeStream(kData);
    std::atomic<int> finishes{0};
    s->setFinishCallback([&](Stream&) { ++finishes; });
    const size_t before = output().size();
    ASSERT_TRUE(s->play(1, 0us));

    std::vector<float> out = waitFor([&](const std::vector<float>&) { return finishes > 0; });
    ASSERT_EQ(finishes, 1) << "the stream did not finish in time";
    out = waitForMore(out.size(), 3);

    const int start = firstNonZero(out, before);
    ASSERT_GE(start, 0);
    EXPECT_EQ(start % 2, 0) << "starts on a whole frame";
    ASSERT_GE(out.size(), static_cast<size_t>(start + kData));
    for (int i = 0; i < kData; ++i)
        ASSERT_EQ(out[static_cast<size_t>(start + i)], knownSample(i)) << "sample " << i;
    EXPECT_LT(firstNonZero(out, static_cast<size_t>(start + kData)), 0) << "silent after the end";
    EXPECT_FALSE(s->isPlaying());
}

TEST_F(Playback, StopAndPauseTakeEffectAndResumeGoesOn)
{
    TestDecoder* decoder = nullptr;
    std::unique_ptr<Stream> s = makeStream(100000, &decoder);
    ASSERT_TRUE(s->play(0, 0us));
    std::vector<float> out
        = waitFor([](const std::vector<float>& o) { return firstNonZero(o) >= 0; });
    ASSERT_GE(firstNonZero(out), 0) << "never audible";

    // Pause: what the file has not caught up with yet may still carry the stream.
    s->pause(0us);
    const size_t pausedAt = output().size() + kLagSamples;
    out = waitForMore(pausedAt, 4);
    ASSERT_GE(out.size(), pausedAt + 4 * kBufferSamples);
    EXPECT_LT(firstNonZero(out, pausedAt), 0) << "audible while paused";
    const int lastHeard = [&] {
        for (size_t i = pausedAt; i-- > 0;)
            if (out[i] != 0.0f)
                return static_cast<int>(i);
        return -1;
    }();
    ASSERT_GE(lastHeard, 0);

    // Resume: the stream goes on with the sample after the last one heard.
    const size_t resumedFrom = out.size();
    s->resume(0us);
    out = waitFor([&](const std::vector<float>& o) { return firstNonZero(o, resumedFrom) >= 0; });
    const int again = firstNonZero(out, resumedFrom);
    ASSERT_GE(again, 0) << "not audible after resume";
    const float last = out[static_cast<size_t>(lastHeard)];
    int lastIndex = -1;
    for (int i = 0; i < 1000 && lastIndex < 0; ++i)
        if (knownSample(i) == last)
            lastIndex = i;
    EXPECT_EQ(out[static_cast<size_t>(again)], knownSample(lastIndex + 1));

    // Stop: silence from the next buffer on.
    s->stop(0us);
    const size_t stoppedAt = output().size() + kLagSamples;
    out = waitForMore(stoppedAt, 4);
    ASSERT_GE(out.size(), stoppedAt + 4 * kBufferSamples);
    EXPECT_LT(firstNonZero(out, stoppedAt), 0) << "audible after stop";
    EXPECT_FALSE(s->isPlaying());
    EXPECT_EQ(decoder->position(), 0u) << "stop rewinds";
}

} // namespace
