// The mixer's steady state allocates nothing: once the buffers are sized and the registry copy
// has grown to the number of playing streams, a callback makes no heap allocation, whatever
// the streams do (gains, fades, processors, wrap-arounds, loop callbacks, mute); and when an
// allocation fails inside the callback, that buffer is silent and the next one mixes again.
// This file replaces the global allocation functions, so it is a test program of its own.
#include "MixerHarness.h"
#include "TestDecoder.h"

#include <Sonara/Processor.h>
#include <Sonara/Stream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

// The replacements below pair malloc with free, which GCC cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
std::atomic<bool> gFailing{false};
} // namespace

void* operator new(std::size_t size)
{
    if (gCounting)
        ++gAllocations;
    if (gFailing)
        throw std::bad_alloc();
    if (void* p = std::malloc(size > 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using namespace std::chrono_literals;
using Sonara::Stream;
using sonaratest::knownSamples;
using sonaratest::MixerHarness;
using sonaratest::TestDecoder;

class Halver : public Sonara::Processor {
public:
    void process(float* dest, const float* source, int count) override
    {
        for (int i = 0; i < count; ++i)
            dest[i] = source[i] * 0.5f;
    }
};

std::unique_ptr<Stream> makeStream(int samples)
{
    return std::make_unique<Stream>(
        sonaratest::dummyInput(), std::make_unique<TestDecoder>(knownSamples(samples)), true);
}

TEST(MixerAllocation, SteadyStateCallbackAllocatesNothing)
{
    MixerHarness h(48000, 2, 1024);
    std::vector<std::unique_ptr<Stream>> streams;
    int loops = 0;
    for (int i = 0; i < 8; ++i)
        streams.push_back(makeStream(i % 2 == 0 ? 700 : 100000));
    streams[0]->setLoopCallback([&loops](Stream&) { ++loops; });
    streams[1]->addProcessor(std::make_shared<Halver>());
    streams[2]->setVolume(0.7f);
    streams[3]->setStereoPosition(-0.4f);
    streams[5]->mute();
    for (size_t i = 0; i < streams.size(); ++i)
        ASSERT_TRUE(streams[i]->play(i == 0 ? 1000 : 0, i == 4 ? 10000ms : 0ms));
    streams[7]->stop(5000ms);

    std::vector<Uint8> out(static_cast<size_t>(h.bytesPerBuffer()));
    const auto callback = [&] {
        MixerHarness::advanceOneBuffer();
        Sonara::Stream_priv::fSdlCallbackImpl(nullptr, out.data(), static_cast<int>(out.size()));
    };
    callback(); // sizes the buffers and grows the registry copy
    gCounting = true;
    for (int i = 0; i < 100; ++i)
        callback();
    gCounting = false;
    EXPECT_EQ(gAllocations, 0);
    EXPECT_GT(loops, 10) << "the looping stream wrapped around";
}

TEST(MixerAllocation, FailedAllocationInsideTheCallbackWritesSilence)
{
    MixerHarness h(48000, 2, 1024, AUDIO_U8);
    std::vector<std::unique_ptr<Stream>> streams;
    streams.push_back(makeStream(100000));
    ASSERT_TRUE(streams[0]->play(0, 0ms));
    MixerHarness::advanceOneBuffer();
    const auto callback = [&](int bytes) {
        std::vector<Uint8> out(static_cast<size_t>(bytes), 0x11);
        gFailing = true;
        Sonara::Stream_priv::fSdlCallbackImpl(nullptr, out.data(), bytes);
        gFailing = false;
        return out;
    };
    const auto isU8Silence = [](const std::vector<Uint8>& out) {
        for (Uint8 b : out)
            if (b != 0x80)
                return false;
        return true;
    };
    ASSERT_FALSE(isU8Silence(callback(2048))) << "sized once, the callback needs no allocation";

    // The registry copy must grow for more streams than ever played before in this program.
    for (int i = 0; i < 40; ++i) {
        streams.push_back(makeStream(100000));
        ASSERT_TRUE(streams.back()->play(0, 0ms));
    }
    MixerHarness::advanceOneBuffer();
    EXPECT_TRUE(isU8Silence(callback(2048)));
    // The buffers must be resized for another device buffer size.
    EXPECT_TRUE(isU8Silence(callback(1024)));

    // Memory is back: mixing goes on.
    std::vector<Uint8> out(1024);
    Sonara::Stream_priv::fSdlCallbackImpl(nullptr, out.data(), 1024);
    EXPECT_FALSE(isU8Silence(out));
}

} // namespace
