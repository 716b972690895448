// sonaraplay end to end on the bundled sample sounds: its arguments, files it cannot play, and
// renders through SDL's disk driver whose length follows the plan of the mix.
#include "RunTool.h"
#include "SoundFile.h"

#include <Sonara/Decoder.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

const std::string kExe = SONARAPLAY_EXE;
const std::string kChime = std::string(MEDIA_DIR) + "/chime.wav"; // 1.2 s
const std::string kPad = std::string(MEDIA_DIR) + "/pad.mp3";     // 2.0 s

ToolResult sonaraplay(const std::vector<std::string>& args)
{
    return runTool(kExe, args);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class SonaraplayUsage : public testing::TestWithParam<UsageCase> { };

TEST_P(SonaraplayUsage, FailsWithExitStatus1AndSaysWhy)
{
    const ToolResult r = sonaraplay(GetParam().args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Arguments, SonaraplayUsage,
    testing::Values(UsageCase{"NoSound", {}, "sound is required"},
        UsageCase{"BadDefaultVolume", {kChime, "--volume", "-2"}, "--volume must be"},
        UsageCase{"BadDefaultResampler", {kChime, "--resampler", "fast"}, "--resampler must be"},
        UsageCase{"BadSoundSetting", {kChime + ",pan=4"}, "pan must be a number from -1 to 1"},
        UsageCase{"ZeroLimit", {kChime, "--limit", "0"}, "--limit must be"},
        UsageCase{"RateTooLow", {kChime, "--rate", "100"}, "--rate"},
        UsageCase{"MissingFile", {"/nonexistent/sound.wav"}, "/nonexistent/sound.wav"},
        UsageCase{"NotASound", {std::string(MEDIA_DIR) + "/sample.smk"}, "not a WAV or MP3 file"},
        UsageCase{"EndlessRender", {kChime + ",repeat=0", "--out", "/tmp/never.wav"},
            "--out needs an end"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Sonaraplay, HelpExitsWith0)
{
    const ToolResult r = sonaraplay({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--out"), std::string::npos);
}

// Peak level of the stereo frames [from, to) seconds.
float peak(const tools::SoundData& d, double from, double to)
{
    const auto a = size_t(from * d.rate) * 2,
               b = std::min(d.samples.size(), size_t(to * d.rate) * 2);
    float p = 0;
    for (size_t i = a; i < b; ++i)
        p = std::max(p, std::fabs(d.samples[i]));
    return p;
}

struct RenderCase {
    const char* name;
    std::vector<std::string> args;
    int64_t frames; // at 48,000 Hz
};

class SonaraplayRender : public testing::TestWithParam<RenderCase> { };

// The file covers the plan exactly: from the start of playback to the end of the last sound.
TEST_P(SonaraplayRender, WritesAWavAsLongAsThePlan)
{
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--out", dir.file("mix.wav")});
    const ToolResult r = sonaraplay(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    tools::SoundData mix;
    std::string error;
    ASSERT_TRUE(tools::readSoundFile(dir.file("mix.wav"), mix, error)) << error;
    EXPECT_EQ(mix.rate, 48000);
    EXPECT_EQ(mix.channels, 2);
    EXPECT_EQ(mix.frames, GetParam().frames);
    EXPECT_NE(
        r.out.find("wrote " + std::to_string(GetParam().frames) + " frames"), std::string::npos)
        << r.out;
    EXPECT_GT(peak(mix, 0.0, 1.0), 0.05f) << "the sound is in the file";
}

INSTANTIATE_TEST_SUITE_P(Plans, SonaraplayRender,
    testing::Values(RenderCase{"OneWav", {kChime}, 57600},
        RenderCase{"WavAndDelayedMp3", {kChime, kPad + ",delay=0.25,resampler=sdl"}, 108000},
        RenderCase{"TwoPlays", {kChime + ",repeat=2,resampler=speex:2"}, 115200},
        RenderCase{
            "EndlessCutByLimit", {kChime + ",repeat=0,fade-out=100ms", "--limit", "0.5"}, 24000}),
    [](const auto& p) { return std::string(p.param.name); });

// The chime as the mixer gets it: decoded and resampled to 48,000 Hz stereo by the library
// itself, pulled one device buffer of 1,024 frames at a time as the mixer pulls it.
std::vector<float> chimeThroughTheLibrary()
{
    std::vector<float> all;
    if (!Sonara::initWithoutOutput(48000, 2))
        return all;
    std::shared_ptr<Sonara::Decoder> decoder = Sonara::Decoder::decoderFor(kChime);
    SDL_RWops* rw = SDL_RWFromFile(kChime.c_str(), "rb");
    if (decoder && rw && decoder->open(rw)) {
        Sonara::ResamplerSpeex resampler(5);
        resampler.setDecoder(decoder);
        resampler.setSpec(48000, 2, 1024);
        std::vector<float> block(2048);
        int n;
        while ((n = resampler.resample(block.data(), int(block.size()))) > 0)
            all.insert(all.end(), block.begin(), block.begin() + n);
    }
    decoder.reset();
    if (rw)
        SDL_RWclose(rw);
    Sonara::quit();
    return all;
}

struct ExactCase {
    const char* name;
    std::vector<std::string> args;
    int64_t silentFrames; // before the chime begins
};

class SonaraplayExactRender : public testing::TestWithParam<ExactCase> { };

// Where the sound lies in the file does not follow the scheduler: the file begins with the
// plan, so the chime's first sample is the file's first (or comes after exactly its delay),
// and every sample is the library's own resampling of the chime, to the 16-bit rounding.
TEST_P(SonaraplayExactRender, HoldsTheSoundSampleForSample)
{
    const std::vector<float> chime = chimeThroughTheLibrary();
    ASSERT_GT(chime.size(), 100000u);
    TempDir dir;
    std::vector<std::string> args = GetParam().args;
    args.insert(args.end(), {"--out", dir.file("mix.wav")});
    const ToolResult r = sonaraplay(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    tools::SoundData mix;
    std::string error;
    ASSERT_TRUE(tools::readSoundFile(dir.file("mix.wav"), mix, error)) << error;
    ASSERT_EQ(mix.channels, 2);
    const size_t silent = size_t(GetParam().silentFrames) * 2;
    ASSERT_EQ(mix.samples.size(), silent + 57600 * 2);
    size_t differ = 0, firstDiffer = 0;
    for (size_t i = 0; i < mix.samples.size(); ++i) {
        const float want = i < silent ? 0.0f : i - silent < chime.size() ? chime[i - silent] : 0.0f;
        if (std::fabs(mix.samples[i] - want) > 1.5f / 32768 && differ++ == 0)
            firstDiffer = i;
    }
    EXPECT_EQ(differ, 0u) << "the first at frame " << firstDiffer / 2;
}

INSTANTIATE_TEST_SUITE_P(Plans, SonaraplayExactRender,
    testing::Values(ExactCase{"AtOnce", {kChime}, 0},
        ExactCase{"Delayed", {kChime + ",delay=0.25"}, 12000},
        ExactCase{"LargeBuffer", {kChime, "--buffer", "4096"}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Sonaraplay, VolumeAndPositionShapeTheMix)
{
    TempDir dir;
    const ToolResult r = sonaraplay({kChime + ",pan=-1,volume=0.5", "--out", dir.file("left.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    tools::SoundData mix;
    std::string error;
    ASSERT_TRUE(tools::readSoundFile(dir.file("left.wav"), mix, error)) << error;
    float left = 0, right = 0;
    for (size_t i = 0; i + 1 < mix.samples.size(); i += 2) {
        left = std::max(left, std::fabs(mix.samples[i]));
        right = std::max(right, std::fabs(mix.samples[i + 1]));
    }
    EXPECT_GT(left, 0.05f);
    EXPECT_LT(left, 0.5f) << "half the chime's peak of about 0.7";
    EXPECT_LT(right, left * 0.01f) << "hard left";
}

} // namespace
