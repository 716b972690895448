// Concurrency: several threads create, play, pause, resume, stop and destroy streams while
// SDL's audio thread mixes them, and finish callbacks restart or destroy their own stream.
// Every thread runs a fixed sequence of operations (fixed seeds), so the test is bounded; what
// it checks holds for every interleaving: nothing crashes, races or deadlocks, every stream is
// destroyed exactly once, and the registry is empty at the end.
#include "TestDecoder.h"
#include "stream_p.h"

#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Sonara::Stream;
using sonaratest::knownSamples;
using sonaratest::TestDecoder;

std::atomic<int> gLiveDecoders{0};
std::atomic<int> gSelfDestroyed{0};
std::atomic<int> gFinishCalls{0};
std::atomic<int> gDecodeCalls{0};

class CountedDecoder : public TestDecoder {
public:
    explicit CountedDecoder(int samples)
        : TestDecoder(knownSamples(samples))
    {
        ++gLiveDecoders;
    }
    ~CountedDecoder() override { --gLiveDecoders; }

protected:
    int doDecoding(float* buf, int len, bool& callAgain) override
    {
        ++gDecodeCalls;
        return TestDecoder::doDecoding(buf, len, callAgain);
    }
};

std::unique_ptr<Stream> newStream(int samples)
{
    return std::make_unique<Stream>(
        sonaratest::dummyInput(), std::make_unique<CountedDecoder>(samples), true);
}

// A stream that restarts itself from its finish callback a few times.
std::unique_ptr<Stream> restartingStream(std::mt19937& rng)
{
    std::unique_ptr<Stream> s = newStream(200 + static_cast<int>(rng() % 3000));
    auto restarts = std::make_shared<int>(static_cast<int>(rng() % 4));
    s->setFinishCallback([restarts](Stream& self) {
        ++gFinishCalls;
        if ((*restarts)-- > 0)
            self.play(1 + (*restarts % 2), 0us);
    });
    s->setLoopCallback([](Stream& self) { self.setVolume(self.volume() * 0.9f); });
    return s;
}

// Plays a stream that destroys itself when it finishes; the caller must not touch it again.
void playSelfDestroying(std::mt19937& rng)
{
    Stream* s = newStream(100 + static_cast<int>(rng() % 2000)).release();
    s->setFinishCallback([](Stream& self) {
        ++gFinishCalls;
        ++gSelfDestroyed;
        delete &self;
    });
    const bool fadedStop = rng() % 3 == 0;
    // Under the device lock, so the callback cannot run before the stream is set up.
    SDL_LockAudioDevice(Sonara::Stream_priv::fDeviceId);
    EXPECT_TRUE(s->play(1 + static_cast<int>(rng() % 3), 0us));
    if (fadedStop)
        s->stop(std::chrono::milliseconds(1 + rng() % 20));
    SDL_UnlockAudioDevice(Sonara::Stream_priv::fDeviceId);
}

void worker(unsigned seed, int operations, int& selfDestroyingPlayed)
{
    std::mt19937 rng(seed);
    std::vector<std::unique_ptr<Stream>> mine;
    for (int op = 0; op < operations; ++op) {
        const unsigned what = rng() % 10;
        if (mine.empty() || what == 0) {
            mine.push_back(restartingStream(rng));
            continue;
        }
        Stream& s = *mine[rng() % mine.size()];
        const auto fade = std::chrono::milliseconds(rng() % 3 == 0 ? rng() % 30 : 0);
        switch (what) {
        case 1:
        case 2:
            EXPECT_TRUE(s.play(static_cast<int>(rng() % 3), fade));
            break;
        case 3:
            s.pause(fade);
            break;
        case 4:
            s.resume(fade);
            break;
        case 5:
            s.stop(fade);
            break;
        case 6:
            s.setStereoPosition(static_cast<float>(rng() % 200) / 100.0f - 1.0f);
            s.isMuted() ? s.unmute() : s.mute();
            break;
        case 7:
            mine.erase(mine.begin() + static_cast<long>(rng() % mine.size()));
            break;
        case 8:
            playSelfDestroying(rng);
            ++selfDestroyingPlayed;
            break;
        default:
            s.rewind();
            (void)s.isPlaying();
            break;
        }
        // Give the audio thread room to mix between bursts of operations.
        if (op % 8 == 0)
            std::this_thread::sleep_for(500us);
    }
}

TEST(Stress, ThreadsAndCallbacksShareTheMixer)
{
    ASSERT_TRUE(Sonara::init(48000, AUDIO_F32SYS, 2, 128)) << SDL_GetError();
    constexpr int kThreads = 4;
    constexpr int kOperations = 2000;
    std::vector<int> selfDestroying(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(worker, 1234u + static_cast<unsigned>(t), kOperations,
            std::ref(selfDestroying[static_cast<size_t>(t)]));
    for (std::thread& t : threads)
        t.join();

    // The self-destroying streams finish on the audio thread; wait for them, bounded.
    int played = 0;
    for (int n : selfDestroying)
        played += n;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (gSelfDestroyed < played && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(gSelfDestroyed, played);
    EXPECT_GE(gFinishCalls, played);
    EXPECT_GT(gDecodeCalls, 100) << "the device hardly mixed";

    Sonara::quit();
    EXPECT_EQ(gLiveDecoders, 0);
    std::lock_guard<Sonara::SdlMutex> lock(Sonara::Stream_priv::fStreamListMutex);
    EXPECT_TRUE(Sonara::Stream_priv::fStreamList.empty());
}

} // namespace
