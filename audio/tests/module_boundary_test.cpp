// The library as the engine meets it: this program links the shared library (on Windows the DLL
// and its import library), not the internal archive, so every call, object and exception below
// crosses a real module boundary. The engine's own Decoder, Processor and callbacks run inside
// the library's mixer; objects made on one side are destroyed on the other; an exception thrown
// by engine code is caught by the library, and one the library passes on reaches the engine.
#include <Sonara/Decoder.h>
#include <Sonara/Processor.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>

#include <SDL_rwops.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct EngineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Counts events of the audio thread and lets the test wait for them.
class Events {
public:
    void add()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        ++fCount;
        fChanged.notify_all();
    }
    // True once the count reached `n`; false only if the mixer stalls for a minute.
    bool waitFor(int n)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        return fChanged.wait_for(lock, 60s, [&] { return fCount >= n; });
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(fMutex);
        return fCount;
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    int fCount = 0;
};

// An engine-side decoder of endless constant samples.
class EngineDecoder : public Sonara::Decoder {
public:
    explicit EngineDecoder(std::shared_ptr<std::atomic<bool>> destroyed)
        : fDestroyed(std::move(destroyed))
    {
    }
    ~EngineDecoder() override { *fDestroyed = true; }
    bool open(SDL_RWops*) override
    {
        setIsOpen(true);
        return true;
    }
    int getChannels() const override { return 2; }
    int getRate() const override { return 48000; }
    bool rewind() override { return true; }
    std::chrono::microseconds duration() const override { return 0us; }
    bool seekToTime(std::chrono::microseconds) override { return true; }

protected:
    int doDecoding(float* buf, int len, bool&) override
    {
        for (int i = 0; i < len; ++i)
            buf[i] = 0.25f;
        return len;
    }

private:
    std::shared_ptr<std::atomic<bool>> fDestroyed;
};

// An engine-side processor that halves the samples and, while `fThrow` holds, throws instead.
class EngineProcessor : public Sonara::Processor {
public:
    void process(float* dest, const float* source, int count) override
    {
        if (fThrow) {
            fThrows.add();
            throw EngineError("engine processor failed");
        }
        for (int i = 0; i < count; ++i)
            dest[i] = source[i] * 0.5f;
        fCalls.add();
    }
    std::atomic<bool> fThrow{false};
    Events fCalls;
    Events fThrows;
};

const char kByte = 0;

class ModuleBoundary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Sonara::init(48000, AUDIO_F32SYS, 2, 512)) << SDL_GetError();
    }
    void TearDown() override { Sonara::quit(); }
};

TEST_F(ModuleBoundary, EngineObjectsRunInTheLibraryMixerAndDieThere)
{
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto processor = std::make_shared<EngineProcessor>();
    auto callbackToken = std::make_shared<int>(0);
    {
        Sonara::Stream stream(SDL_RWFromConstMem(&kByte, 1),
            std::make_unique<EngineDecoder>(destroyed), std::make_unique<Sonara::ResamplerSpeex>(),
            true);
        stream.addProcessor(processor);
        stream.setFinishCallback([callbackToken](Sonara::Stream&) {});
        ASSERT_EQ(callbackToken.use_count(), 2) << "the library holds the engine's callback";
        ASSERT_TRUE(stream.play(0, 0us)) << SDL_GetError();
        ASSERT_TRUE(processor->fCalls.waitFor(3)) << "the mixer never ran the engine's processor";

        // An exception of the engine, thrown on the library's audio thread, is caught there:
        // the mixer goes on and calls the processor again once it stops throwing.
        processor->fThrow = true;
        ASSERT_TRUE(processor->fThrows.waitFor(1));
        const int before = processor->fCalls.count();
        processor->fThrow = false;
        EXPECT_TRUE(processor->fCalls.waitFor(before + 2)) << "the mixer stopped after the throw";

        stream.stop(0us);
        EXPECT_FALSE(*destroyed);
        EXPECT_GE(processor.use_count(), 2);
    }
    // The library destroyed what the engine made: decoder, processor reference, callback.
    EXPECT_TRUE(*destroyed);
    EXPECT_EQ(processor.use_count(), 1);
    EXPECT_EQ(callbackToken.use_count(), 1);
}

TEST_F(ModuleBoundary, EngineExceptionPassesThroughTheLibraryBackToTheEngine)
{
    Sonara::Stream stream(SDL_RWFromConstMem(&kByte, 1),
        std::make_unique<EngineDecoder>(std::make_shared<std::atomic<bool>>(false)), true);
    int calls = 0;
    stream.setLoopCallback([&](Sonara::Stream&) {
        ++calls;
        throw EngineError("engine callback failed");
    });
    try {
        stream.invokeLoopCallback();
        ADD_FAILURE() << "no exception";
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "engine callback failed");
    }
    // The library kept the callback through the exception.
    EXPECT_THROW(stream.invokeLoopCallback(), EngineError);
    EXPECT_EQ(calls, 2);
}

// A 16-bit stereo WAV file of four frames.
std::vector<uint8_t> tinyWav()
{
    const uint32_t dataBytes = 16;
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't',
        ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0xEE, 2, 0, 4, 0, 16, 0, 'd', 'a', 't',
        'a', dataBytes, 0, 0, 0};
    const uint32_t riff = static_cast<uint32_t>(f.size() - 8 + dataBytes);
    std::memcpy(&f[4], &riff, 4);
    f.resize(f.size() + dataBytes, 0);
    return f;
}

TEST_F(ModuleBoundary, LibraryObjectsDieInTheEngine)
{
    const std::vector<uint8_t> wav = tinyWav();
    SDL_RWops* rw = SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
    ASSERT_NE(rw, nullptr);
    {
        // Made by the library, owned and destroyed by the engine.
        std::unique_ptr<Sonara::Decoder> decoder = Sonara::Decoder::decoderFor(rw);
        ASSERT_NE(decoder, nullptr) << SDL_GetError();
        ASSERT_TRUE(decoder->open(rw)) << SDL_GetError();
        EXPECT_EQ(decoder->getChannels(), 2);
        EXPECT_EQ(decoder->getRate(), 48000);
        std::shared_ptr<Sonara::Decoder> shared = std::move(decoder);
        EXPECT_EQ(shared->duration(), std::chrono::microseconds(4 * 1000000 / 48000));
    }
    SDL_RWclose(rw);
    // A library class made by the engine's new and deleted by the engine through its base.
    std::unique_ptr<Sonara::Resampler> resampler = std::make_unique<Sonara::ResamplerSpeex>();
    resampler.reset();
}

} // namespace
