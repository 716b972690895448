// reelplay end to end on the bundled sample video: its arguments, the headless modes and what
// they write, checked against the sample's own description, and the window mode on SDL's dummy
// drivers.
#include "ImageFile.h"
#include "RunTool.h"
#include "SampleMedia.h"
#include "SoundFile.h"

#include <SmackerWriter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace samplemedia;

const std::string kExe = REELPLAY_EXE;
const std::string kSample = std::string(MEDIA_DIR) + "/sample.smk";

ToolResult reelplay(const std::vector<std::string>& args)
{
    return runTool(kExe, args);
}

// Looks at the folder's own entries only, and .png must be in lower case. The iterator throws if
// the folder doesn't exist, so callers first assert that the tool succeeded.
size_t countPngs(const std::string& dir)
{
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        n += entry.path().extension() == ".png";
    return n;
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class ReelplayUsage : public testing::TestWithParam<UsageCase> { };

// Each refusal must give status 1 and its reason on standard error.
TEST_P(ReelplayUsage, FailsWithExitStatus1AndSaysWhy)
{
    const ToolResult r = reelplay(GetParam().args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // The summaries of playing and of dumping both contain this word, so its absence shows that
    // the refusal came before any of that work.
    EXPECT_EQ(r.out.find("frames"), std::string::npos) << "nothing was played";
}

// The cases with --dump x depend on being refused early: x is a relative path, so a run that went
// on would write into the working directory. NotSmacker names a sound file that exists, so it
// tests the check of the contents and not the failure to open that MissingFile covers.
INSTANTIATE_TEST_SUITE_P(Arguments, ReelplayUsage,
    testing::Values(UsageCase{"NoFile", {}, "file is required"},
        UsageCase{"EveryWithoutDump", {kSample, "--every", "2"}, "--every requires"},
        UsageCase{"EveryZero", {kSample, "--dump", "x", "--every", "0"},
            "--every: must be a whole number of 1 or more, not '0'"},
        UsageCase{"EveryNotANumber", {kSample, "--dump", "x", "--every", "2.5"},
            "--every: must be a whole number of 1 or more, not '2.5'"},
        UsageCase{"DumpAndBench", {kSample, "--dump", "x", "--bench"}, "excludes"},
        UsageCase{"InfoAndBench", {kSample, "--info", "--bench"}, "excludes"},
        UsageCase{"ScaleWithInfo", {kSample, "--info", "--scale", "3"}, "excludes"},
        UsageCase{"ScaleTooLarge", {kSample, "--scale", "9"}, "--scale"},
        UsageCase{"UnknownOption", {kSample, "--fast"}, "--fast"},
        UsageCase{"MissingFile", {"/nonexistent/video.smk", "--info"},
            "/nonexistent/video.smk: Couldn't open"},
        UsageCase{"NotSmacker", {std::string(MEDIA_DIR) + "/chime.wav", "--info"},
            "not a playable Smacker video"}),
    [](const auto& p) { return std::string(p.param.name); });

// Help that was asked for is a success and goes to standard output, unlike the refusals above.
TEST(Reelplay, HelpExitsWith0)
{
    const ToolResult r = reelplay({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--dump"), std::string::npos);
}

TEST(Reelplay, RefusedFileGivesTheLibrarysReason)
{
    TempDir dir;
    // The signature starts like a Smacker file's but has an unknown version digit; real files
    // start with SMK2 or SMK4. The temporary stream closes at the end of the statement, so the
    // bytes are on disk before the tool starts.
    std::ofstream(dir.file("bad.smk"), std::ios::binary) << "SMK9 not a video at all";
    const ToolResult r = reelplay({dir.file("bad.smk"), "--info"});
    EXPECT_EQ(r.exitCode, 1);
    // "not a playable Smacker video (<the library's message>)"
    EXPECT_NE(r.err.find("not a playable Smacker video ("), std::string::npos) << r.err;
}

// The facts must agree with each other: 45 frames at 15 fps last 3.000 s. The spaces after the
// labels are part of the expected text.
TEST(Reelplay, InfoPrintsTheHeaderFacts)
{
    const ToolResult r = reelplay({kSample, "--info"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("frame size: 160 x 120"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames:     45"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame rate: 15 fps"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("duration:   3.000 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("22050 Hz, stereo, 16-bit"), std::string::npos) << r.out;
}

TEST(Reelplay, DumpWritesEveryFrameAndTheWholeSound)
{
    TempDir dir;
    const ToolResult r = reelplay({kSample, "--dump", dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countPngs(dir.file("out")), size_t(kVideoFrames));
    // Progress goes to standard error and the summary to standard output, so the two are looked
    // for in different streams.
    EXPECT_NE(r.err.find("frame 45 of 45"), std::string::npos) << "progress line: " << r.err;
    EXPECT_NE(r.out.find("wrote 45 of 45 frames"), std::string::npos) << r.out;

    // The last frame, pixel by pixel: the sample's own picture through its own palette.
    tools::RgbImage image;
    std::string error;
    // File numbers count from 0 while the progress line counts from 1, so frame 45 of 45 is
    // frame_00044.png.
    ASSERT_TRUE(tools::readPngRgb(dir.file("out/frame_00044.png"), image, error)) << error;
    // The size must be right before the loop reads pixels by position.
    ASSERT_EQ(image.width, kVideoWidth);
    ASSERT_EQ(image.height, kVideoHeight);
    const std::vector<uint8_t> picture = videoPicture(44);
    const std::vector<uint8_t> palette = videoPalette(44);
    // Steps of 7 and 5 check a grid of 18 rows by 32 columns, 576 pixels spread over the whole
    // picture.
    for (uint32_t y = 0; y < kVideoHeight; y += 7) {
        for (uint32_t x = 0; x < kVideoWidth; x += 5) {
            // A picture byte is a palette index, and each palette entry takes 3 bytes.
            const uint8_t* expected = &palette[picture[y * kVideoWidth + x] * 3u];
            const uint8_t* got = image.pixel(x, y);
            ASSERT_TRUE(got[0] == expected[0] && got[1] == expected[1] && got[2] == expected[2])
                << "pixel " << x << "," << y;
        }
    }

    // The sound: 45 frames of 1470 stereo frames, sample for sample (the codec is lossless).
    tools::SoundData wav;
    ASSERT_TRUE(tools::readSoundFile(dir.file("out/audio.wav"), wav, error)) << error;
    EXPECT_EQ(wav.rate, int(kAudioRate));
    EXPECT_EQ(wav.channels, 2);
    // 45 * 1470 = 66150 stereo frames, exactly 3 s at 22050 Hz.
    ASSERT_EQ(wav.frames, int64_t(kVideoFrames) * kAudioFramesPerVideoFrame);
    // Checks the first, middle and last video frame. Each holds 2940 interleaved samples, so frame
    // 22 starts at sample 64680; sound lost or doubled earlier would shift it. The odd step of 97
    // visits both channels in turn.
    for (uint32_t frame : {0u, 22u, 44u}) {
        const std::vector<int16_t> pcm = videoSound(frame);
        for (size_t i = 0; i < pcm.size(); i += 97) {
            // The file is read as floats with full scale at 1.0, so they are scaled back to 16-bit
            // units before the comparison.
            const float got = wav.samples[frame * pcm.size() + i] * 32768.0f;
            ASSERT_NEAR(got, pcm[i], 1.0) << "frame " << frame << " sample " << i;
        }
    }
}

TEST(Reelplay, DumpEveryNthFrameNamesFilesByFrameIndex)
{
    TempDir dir;
    const ToolResult r = reelplay({kSample, "--dump", dir.path(), "--every", "10"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Frames 0, 10, 20, 30 and 40 are written. Their names keep the index in the video, so the
    // files are not renumbered 0 to 4. The target folder already exists here, which must be
    // accepted.
    EXPECT_EQ(countPngs(dir.path()), 5u);
    for (const char* name : {"frame_00000.png", "frame_00010.png", "frame_00040.png"})
        EXPECT_TRUE(fs::exists(dir.file(name))) << name;
    // The sound is never thinned out.
    tools::SoundData wav;
    std::string error;
    ASSERT_TRUE(tools::readSoundFile(dir.file("audio.wav"), wav, error)) << error;
    EXPECT_EQ(wav.frames, int64_t(kVideoFrames) * kAudioFramesPerVideoFrame);
}

TEST(Reelplay, DumpIntoAPlaceThatIsNotAFolderFails)
{
    TempDir dir;
    // A plain file occupies the path, so no folder of that name can be made.
    std::ofstream(dir.file("file")) << "x";
    const ToolResult r = reelplay({kSample, "--dump", dir.file("file")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
}

// The speed depends on the machine, so only the unit is checked and not the figure.
TEST(Reelplay, BenchReportsFramesPerSecond)
{
    const ToolResult r = reelplay({kSample, "--bench"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("frames/s"), std::string::npos) << r.out;
}

// A small video written for a test: `frames` frames of 16 x 16 pixels, each a different fill,
// and `pcmPerFrame` bytes of sound in every frame.
std::string writeVideo(const TempDir& dir, uint32_t frames, int32_t frameRate, uint32_t sampleRate,
    bool sixteenBit, size_t pcmPerFrame)
{
    // A positive frameRate is in milliseconds per frame and a negative one in units of 10
    // microseconds, so 100 means 100 ms and -7000 means 70 ms. For a video without sound,
    // sampleRate and pcmPerFrame are both 0.
    smkwriter::PictureSequence seq;
    seq.width = 16;
    seq.height = 16;
    seq.frameRate = frameRate;
    seq.sampleRate = sampleRate;
    seq.sixteenBit = sixteenBit;
    for (uint32_t i = 0; i < frames; ++i) {
        smkwriter::PictureFrame frame;
        // 256 pixels fill the 16 x 16 picture with index i + 1. The index wraps after 255, so
        // fills stay distinct for up to 256 frames.
        frame.pixels.assign(256, static_cast<uint8_t>(i + 1));
        // Only the first frame gets a palette; later frames leave theirs empty and differ by their
        // index alone. Entry c is (c, 255 - c, 0), so no two indices share a colour.
        if (i == 0) {
            frame.palette.resize(256);
            for (size_t c = 0; c < 256; ++c)
                frame.palette[c] = {uint8_t(c), uint8_t(255 - c), 0};
        }
        // The bytes run from 0x80, silence in unsigned 8-bit sound, up to 0xBF. Shifting the
        // pattern by 7 per frame makes a swapped or repeated frame visible.
        for (size_t b = 0; b < pcmPerFrame; ++b)
            frame.pcm.push_back(static_cast<uint8_t>(0x80 + (i * 7 + b) % 64));
        seq.frames.push_back(std::move(frame));
    }
    const std::vector<uint8_t> bytes = smkwriter::encodeSequence(seq);
    const std::string path = dir.file("test.smk");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // The name is fixed, so a second video in the same TempDir would replace the first.
    return path;
}

TEST(Reelplay, DumpWritesEightBitSoundAsUnsignedBytes)
{
    TempDir dir;
    // 1102 one-byte samples at 11025 Hz last 99.95 ms, close to the stated 100 ms per frame.
    const std::string video = writeVideo(dir, 3, 100, 11025, false, 1102);
    const ToolResult r = reelplay({video, "--dump", dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    tools::SoundData wav;
    std::string error;
    ASSERT_TRUE(tools::readSoundFile(dir.file("out/audio.wav"), wav, error)) << error;
    // The low 16 bits of a libsndfile format hold the sample encoding; the mask leaves out the
    // container type above them.
    EXPECT_EQ(wav.format & 0xFFFF, 0x0005) << "SF_FORMAT_PCM_U8";
    EXPECT_EQ(wav.rate, 11025);
    EXPECT_EQ(wav.channels, 1);
    ASSERT_EQ(wav.frames, 3 * 1102);
    // Byte b of frame i was 0x80 + (7i + b) mod 64.
    EXPECT_FLOAT_EQ(wav.samples[0], 0.0f);
    // The second byte of the second frame was 0x80 + (7 + 1) = 136, and (136 - 128) / 128 =
    // 0.0625. Finding it right after the first 1102 samples shows that the frames' sounds are
    // joined without a gap.
    EXPECT_FLOAT_EQ(wav.samples[1102 + 1], 8 / 128.0f);
}

TEST(Reelplay, VideoWithoutSoundDumpsOnlyPicturesAndPlaysOnTheWallClock)
{
    TempDir dir;
    const std::string video = writeVideo(dir, 3, 50, 0, false, 0);
    ToolResult r = reelplay({video, "--dump", dir.file("out")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(countPngs(dir.file("out")), 3u);
    // A missing track must leave no empty sound file behind, and the summary has to say so.
    EXPECT_FALSE(fs::exists(dir.file("out/audio.wav")));
    EXPECT_NE(r.out.find("no audio track"), std::string::npos) << r.out;

    // With no sound to follow, the three 50 ms frames must still come to an end on their own
    // timing.
    r = reelplay({video});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("played 3 frames"), std::string::npos) << r.out;
}

// The stated rate is whole frames per second: -7000 (70 ms) states 14 fps while every frame
// carries 1/15 s of sound. The pictures follow the sound, so the video lasts as long as its
// 15 frames of sound (1.0 s), not 15/14 s.
TEST(Reelplay, PicturesFollowTheSoundWhenTheStatedRateIsRounded)
{
    TempDir dir;
    // 1470 samples of 2 bytes at 22050 Hz are 1/15 s per frame, so 15 frames last 1.0 s. Pacing by
    // the stated 14 fps would take 1.07 s, which rounds to 1.1 and fails the check below.
    const std::string video = writeVideo(dir, 15, -7000, 22050, true, 1470 * 2);
    const ToolResult r = reelplay({video});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("played 15 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" in 1.0 s"), std::string::npos) << r.out;
}

// The window and the sound on SDL's dummy drivers: the whole video plays to its end, paced by
// the sound, and every frame is either shown or skipped as late.
TEST(Reelplay, PlaysToTheEndInAWindow)
{
    const ToolResult r = reelplay({kSample});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The total covers shown and skipped frames, so a slow machine that drops some still passes.
    EXPECT_NE(r.out.find("played 45 frames"), std::string::npos) << r.out;
}

} // namespace
