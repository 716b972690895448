// End to end on SDL's disk driver: an MP3 at 44,100 Hz, probed with decoderFor and converted
// with ResamplerSpeex, plays on a 48,000 Hz device with the expected number of samples and no
// gap where it loops. The test synchronises on the finish callback and the output file, and
// every wait is bounded.
#include "DiskOutput.h"
#include <Sonara/Decoder.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>

#include "fixtures.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// 220 whole periods of the 441 Hz test signal, so that the looped signal is one continuous sine.
constexpr int kFrames = 22000;
constexpr int kDeviceFrames = 1024;

class Mp3Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        fDir = sonara_fixtures::makeTempDir("mp3playback_test");
        ASSERT_FALSE(fDir.empty());
        fMp3 = fDir + "/loop.mp3";
        ASSERT_TRUE(sonara_fixtures::writeMp3(fMp3, 2, 44100, kFrames, 128));
        sonaratest::setEnvironment("SDL_AUDIODRIVER", "disk");
        sonaratest::setEnvironment("SDL_DISKAUDIOFILE", fCapture.path());
        ASSERT_TRUE(Sonara::init(48000, AUDIO_F32SYS, 2, kDeviceFrames)) << SDL_GetError();
        ASSERT_EQ(Sonara::sampleRate(), 48000);
        ASSERT_EQ(Sonara::sampleFormat(), AUDIO_F32SYS);
    }
    void TearDown() override
    {
        Sonara::quit();
        std::filesystem::remove_all(fDir);
    }

    std::vector<float> output() const { return fCapture.samples(); }

    sonaratest::DiskCapture fCapture{"sonara_mp3playback"};
    std::string fDir;
    std::string fMp3;
};

TEST_F(Mp3Playback, LoopsWithoutAGapAtTheOutputRate)
{
    std::unique_ptr<Sonara::Decoder> decoder = Sonara::Decoder::decoderFor(fMp3);
    ASSERT_NE(decoder, nullptr);
    Sonara::Stream stream(fMp3, std::move(decoder), std::make_unique<Sonara::ResamplerSpeex>());
    std::atomic<int> finishes{0};
    std::atomic<int> loops{0};
    stream.setFinishCallback([&](Sonara::Stream&) { ++finishes; });
    stream.setLoopCallback([&](Sonara::Stream&) { ++loops; });
    ASSERT_TRUE(stream.play(2, 0us)) << SDL_GetError();
    EXPECT_EQ(stream.duration(), std::chrono::microseconds(kFrames * 1000000LL / 44100));

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (finishes == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(finishes, 1) << "the stream did not finish in time";
    EXPECT_EQ(loops, 1);
    // Let the buffer that carried the end reach the file.
    const size_t atFinish = output().size();
    while (output().size() < atFinish + 4 * 2 * kDeviceFrames
        && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    Sonara::quit();
    const std::vector<float> out = output();

    // The audible part: from the first to the last frame that is not silent.
    auto loud = [&](size_t frame) {
        return std::fabs(out[2 * frame]) > 1e-3f || std::fabs(out[2 * frame + 1]) > 1e-3f;
    };
    const size_t frames = out.size() / 2;
    size_t first = 0;
    while (first < frames && !loud(first))
        ++first;
    size_t last = frames;
    while (last > first && !loud(last - 1))
        --last;
    ASSERT_LT(first, frames) << "nothing was heard";

    // Two passes of 22,000 frames at 44,100 Hz make 47,891 frames at 48,000 Hz; the
    // resampler's filter holds back a few dozen frames at the very end.
    const double expected = 2.0 * kFrames * 48000.0 / 44100.0;
    EXPECT_NEAR(static_cast<double>(last - first), expected, 128.0);

    // No gap and no jump anywhere, the loop point included: the output is one sine whose
    // largest step between frames is 0.5 * 2 * pi * 441 / 48,000 = 0.029.
    int silentRun = 0;
    int longestSilentRun = 0;
    float largestStep = 0.0f;
    for (size_t f = first; f < last; ++f) {
        silentRun = loud(f) ? 0 : silentRun + 1;
        longestSilentRun = std::max(longestSilentRun, silentRun);
        if (f + 1 < last)
            largestStep = std::max(largestStep, std::fabs(out[2 * f + 2] - out[2 * f]));
    }
    EXPECT_LE(longestSilentRun, 2);
    EXPECT_LT(largestStep, 0.045f);
}

} // namespace
