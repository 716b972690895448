// Library start and stop on SDL's dummy audio driver, the granted spec and its converter, the
// warning line, and the fatal path of the mutex wrapper.
#include "SdlMutex.h"
#include "sampleconv.h"
#include "sonara_p.h"
#include "stream_p.h"

#include <Sonara/Sonara.h>

#include <SDL.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using Sonara::Stream_priv;

class Lifecycle : public ::testing::Test {
protected:
    void TearDown() override { Sonara::quit(); }
};

// What SDL itself grants on this driver for a request of `frames` frames.
int grantedFrames(int frames)
{
    SDL_InitSubSystem(SDL_INIT_AUDIO);
    SDL_AudioSpec want{};
    SDL_AudioSpec got{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(frames);
    want.callback = [](void*, Uint8* out, int len) { SDL_memset(out, 0, len); };
    const SDL_AudioDeviceID id
        = SDL_OpenAudioDevice(nullptr, 0, &want, &got, Sonara::priv::kAllowedChanges);
    SDL_CloseAudioDevice(id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return got.samples;
}

TEST_F(Lifecycle, ChannelCountIsClampedToMonoOrStereo)
{
    struct Row {
        int asked;
        int granted;
    };
    for (const Row row : {Row{-3, 1}, Row{0, 1}, Row{1, 1}, Row{2, 2}, Row{3, 2}, Row{8, 2}}) {
        ASSERT_TRUE(Sonara::init(48000, AUDIO_S16SYS, row.asked, 1024)) << SDL_GetError();
        EXPECT_EQ(Sonara::channelCount(), row.granted) << row.asked;
        EXPECT_EQ(Sonara::sampleRate(), 48000);
        Sonara::quit();
    }
}

TEST_F(Lifecycle, FrameSizeIsCutTo16BitsAndReportedAsGranted)
{
    struct Row {
        int asked;
        int cut;
    };
    // 69632 keeps its low 16 bits, 4096. A size that is not a power of two (70000 gives 4464)
    // would test the same cut, but SDL 2.26's dummy driver then rounds the device up to 8192
    // frames while its own buffer stays 4464 frames long, and overruns it.
    for (const Row row : {Row{1024, 1024}, Row{69632, 4096}, Row{65536, 0}}) {
        const int expected = grantedFrames(row.cut);
        ASSERT_TRUE(Sonara::init(48000, AUDIO_S16SYS, 2, row.asked)) << SDL_GetError();
        EXPECT_EQ(Sonara::frameSize(), expected) << row.asked;
        Sonara::quit();
    }
}

TEST_F(Lifecycle, ConverterMatchesTheGrantedFormat)
{
    for (const SDL_AudioFormat format :
        {AUDIO_U8, AUDIO_S8, AUDIO_S16LSB, AUDIO_U16MSB, AUDIO_S32MSB, AUDIO_F32LSB}) {
        ASSERT_TRUE(Sonara::init(44100, format, 2, 512)) << SDL_GetError();
        EXPECT_EQ(Stream_priv::fSampleConverter, Sonara::converterFor(Sonara::sampleFormat()))
            << format;
        EXPECT_NE(Stream_priv::fSampleConverter, nullptr);
        Sonara::quit();
        EXPECT_EQ(Stream_priv::fSampleConverter, nullptr);
    }
}

TEST_F(Lifecycle, FormatWithoutConverterIsRefusedWithOneWarning)
{
    // The dummy driver grants whatever format it is asked for.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Sonara::init(48000, 0x1234, 2, 1024));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "SDL_sonaralib warning: Unknown audio format spec: 4660\n");
    EXPECT_EQ(Stream_priv::fSampleConverter, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the audio subsystem is shut down again";
    EXPECT_TRUE(Sonara::init(48000, AUDIO_S16SYS, 2, 1024)) << "state unchanged: 0";
}

TEST_F(Lifecycle, DeviceThatCannotOpenLeavesTheLibraryStopped)
{
    EXPECT_FALSE(Sonara::init(48000, AUDIO_S16SYS, 2, 1024, "no such device"));
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_TRUE(Sonara::init(48000, AUDIO_S16SYS, 2, 1024));
}

TEST_F(Lifecycle, SecondStartIsRefusedUntilQuit)
{
    const std::string refused = "SDL_sonaralib already initialized, cannot initialize again.";
    ASSERT_TRUE(Sonara::init(48000, AUDIO_F32SYS, 2, 1024));
    const SDL_AudioDeviceID device = Stream_priv::fDeviceId;
    EXPECT_FALSE(Sonara::init(22050, AUDIO_S16SYS, 1, 256));
    EXPECT_EQ(SDL_GetError(), refused);
    EXPECT_FALSE(Sonara::initWithoutOutput(22050, 1));
    EXPECT_EQ(SDL_GetError(), refused);
    EXPECT_EQ(Stream_priv::fDeviceId, device);
    EXPECT_EQ(Sonara::sampleRate(), 48000);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PLAYING);

    Sonara::quit();
    Sonara::quit(); // not started: nothing happens
    EXPECT_TRUE(Sonara::init(22050, AUDIO_S16SYS, 1, 256));
}

TEST_F(Lifecycle, StartWithoutOutputFixesRateAndAnyChannelCount)
{
    const int framesBefore = Sonara::frameSize();
    ASSERT_TRUE(Sonara::initWithoutOutput(22050, 6));
    EXPECT_EQ(Sonara::sampleRate(), 22050);
    EXPECT_EQ(Sonara::channelCount(), 6);
    EXPECT_EQ(Sonara::frameSize(), framesBefore);
    EXPECT_EQ(Stream_priv::fSampleConverter, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "no device, no SDL audio";
}

TEST_F(Lifecycle, QuitAfterStartWithoutOutputLeavesForeignSdlAudioAlone)
{
    // The engine uses SDL audio itself, with its own device.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = [](void*, Uint8* out, int len) { SDL_memset(out, 0, len); };
    // A start and stop with output first, so the library remembers a device id.
    ASSERT_TRUE(Sonara::init(48000, AUDIO_S16SYS, 2, 512));
    const SDL_AudioDeviceID ours = Stream_priv::fDeviceId;
    Sonara::quit();
    const SDL_AudioDeviceID engines = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    ASSERT_NE(engines, 0u) << SDL_GetError();
    // SDL hands out the freed slot again, so the engine's device has the id the library
    // remembers; a stop after a start without output must not close it.
    EXPECT_EQ(engines, ours);

    ASSERT_TRUE(Sonara::initWithoutOutput(48000, 2));
    Sonara::quit();
    EXPECT_NE(SDL_WasInit(SDL_INIT_AUDIO), 0u);
    EXPECT_NE(SDL_GetAudioDeviceStatus(engines), SDL_AUDIO_STOPPED);
    SDL_CloseAudioDevice(engines);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST(WarningLine, FillsPlaceholdersAndWritesOneLine)
{
    struct Row {
        const char* name;
        void (*emit)();
        const char* line;
    };
    const Row rows[] = {
        {"unsigned value", [] { sonara::log::warnLn("Unknown audio format spec: {}", 4660u); },
            "SDL_sonaralib warning: Unknown audio format spec: 4660\n"},
        {"several values",
            [] { sonara::log::warnLn("{} of {} in {}", -3, 7L, std::string("file.wav")); },
            "SDL_sonaralib warning: -3 of 7 in file.wav\n"},
        {"no placeholder", [] { sonara::log::warnLn("plain text"); },
            "SDL_sonaralib warning: plain text\n"},
    };
    for (const Row& row : rows) {
        testing::internal::CaptureStderr();
        row.emit();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line) << row.name;
    }
}

TEST(FatalPath, ReporterPrintsAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(Sonara::priv::throw_(std::runtime_error("no mutex for you")),
        "^exception: no mutex for you\n");
}

TEST(FatalPath, MutexThatCannotBeUnlockedAborts)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports the wrong-thread unlock this test provokes";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Sonara::SdlMutex mutex;
    mutex.lock();
    mutex.unlock();
    // Unlocking a mutex this thread does not hold fails in SDL.
    EXPECT_DEATH(mutex.unlock(), "^exception: ");
}

} // namespace
