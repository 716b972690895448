// reelenc end to end: PNG pictures of every colour type, numbered patterns, sound files, and
// the failures that must end with exit status 1 and leave no file behind.
#include "ImageFile.h"
#include "ReelencFixtures.h"
#include "RunTool.h"
#include "SoundFile.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using reelenctest::decodeAll;
using reelenctest::Decoded;

// The tests drive the program from outside, through its arguments, exit code, printed text and the
// file it leaves, so the options and the wording of the messages are under test too.
const std::string kExe = REELENC_EXE;

ToolResult reelenc(const std::vector<std::string>& args)
{
    return runTool(kExe, args);
}

// A file that cannot be opened gives an empty vector and no error, because reading from a failed
// stream ends at once. The checks on the decoded result or on the size have to catch that.
std::vector<uint8_t> readFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are on platforms that translate line ends in text files.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes a PNG of one of libpng's simplified formats; `pixels` holds its channels per pixel.
void writePng(const std::string& path, uint32_t width, uint32_t height, png_uint_32 format,
    const std::vector<uint8_t>& pixels)
{
    png_image image;
    // libpng's simplified interface needs the structure zeroed, its opaque pointer above all, and
    // the version set before the call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    // The zeros mean no conversion to 8 bits and tightly packed rows, so pixels must hold width *
    // height * channels bytes; its size is not checked here. The null is the colour map, which the
    // formats used here do not need. A failed ASSERT leaves just this helper: the calling test
    // goes on and fails later at the encoder.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr))
        << image.message;
}

// A picture of one RGB colour, as an RGB PNG.
void writeFlat(
    const std::string& path, uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b)
{
    std::vector<uint8_t> px;
    for (uint32_t i = 0; i < width * height; ++i)
        px.insert(px.end(), {r, g, b});
    writePng(path, width, height, PNG_FORMAT_RGB, px);
}

// The colour the decoder shows at a pixel of a frame.
std::array<int, 3> shown(const Decoded& d, size_t frame, uint32_t x, uint32_t y)
{
    // Pictures hold one palette index a pixel, row after row, and palettes three bytes an entry.
    // Index 7, for instance, takes its colour from bytes 21, 22 and 23. Nothing is range checked,
    // so the frame must have been decoded and x and y must lie inside the picture.
    const uint8_t index = d.pictures[frame][size_t(y) * d.width + x];
    const auto& pal = d.palettes[frame];
    return {pal[index * 3], pal[index * 3 + 1], pal[index * 3 + 2]};
}

// Palette components have 6 bits, which makes steps of about 4 on the scale of 0 to 255, so a
// colour need not come back exactly. A tolerance of 4 allows for that and still tells the test
// colours apart.
void expectNear(const std::array<int, 3>& got, int r, int g, int b, const char* what)
{
    EXPECT_NEAR(got[0], r, 4) << what;
    EXPECT_NEAR(got[1], g, 4) << what;
    EXPECT_NEAR(got[2], b, 4) << what;
}

// Each of the four files becomes one frame, in the order of the arguments, so the frame number in
// the checks below tells which colour type went wrong.
TEST(Reelenc, ReadsEveryColourTypeOfPng)
{
    TempDir dir;
    const uint32_t w = 8, h = 8;
    writeFlat(dir.file("rgb.png"), w, h, 200, 40, 40);
    writePng(dir.file("grey.png"), w, h, PNG_FORMAT_GRAY, std::vector<uint8_t>(w * h, 128));
    // Fully transparent green: over black it is black.
    std::vector<uint8_t> rgba;
    // The first 32 of the 64 pixels, rows 0 to 3, have alpha 0 and the rest alpha 255. The checks
    // at row 0 and row 7 therefore hit one half each.
    for (uint32_t i = 0; i < w * h; ++i)
        rgba.insert(rgba.end(), {0, 255, 0, uint8_t(i < w * h / 2 ? 0 : 255)});
    writePng(dir.file("rgba.png"), w, h, PNG_FORMAT_RGBA, rgba);
    std::vector<uint8_t> palette(768, 0);
    palette[3 * 7 + 2] = 250; // entry 7: blue
    std::string error;
    // All pixels hold index 7. A reader that took the index for a grey level would give 7, 7, 7
    // instead of the blue of entry 7, and the check on frame 3 would fail.
    ASSERT_TRUE(tools::writeIndexedPng(dir.file("indexed.png"),
        std::vector<uint8_t>(w * h, 7).data(), w, h, palette.data(), error))
        << error;

    const ToolResult r = reelenc({dir.file("rgb.png"), dir.file("grey.png"), dir.file("rgba.png"),
        dir.file("indexed.png"), "--quality", "100", "-o", dir.file("out.smk")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("4 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PSNR"), std::string::npos) << r.out;
    const Decoded d = decodeAll(readFile(dir.file("out.smk")));
    ASSERT_TRUE(d.opened);
    ASSERT_EQ(d.frames, 4u);
    expectNear(shown(d, 0, 3, 3), 200, 40, 40, "RGB");
    expectNear(shown(d, 1, 3, 3), 128, 128, 128, "grey");
    expectNear(shown(d, 2, 1, 0), 0, 0, 0, "transparent over black");
    expectNear(shown(d, 2, 1, 7), 0, 255, 0, "opaque");
    expectNear(shown(d, 3, 3, 3), 0, 0, 250, "palettised");
    // No rate is asked for, so this is also the default. 100000 / 6666 is about 15.0015, and the
    // decoder reports the whole number.
    EXPECT_EQ(d.frameRate, 15.0f); // 15 fps is stored as 6,666 units of 10 us
}

TEST(Reelenc, NumberedPatternAndFrameTime)
{
    TempDir dir;
    // The numbers start at 1, so the pattern has to work without a picture 0. Red is 60, 120 and
    // 180 in turn, which lets the last check prove that the third file became the third frame.
    for (int i = 1; i <= 3; ++i)
        writeFlat(
            dir.file("shot_00" + std::to_string(i) + ".png"), 16, 12, uint8_t(60 * i), 90, 30);
    // A frame time of 66 ms is 1000 / 66 = 15.15 frames a second, reported as 15 below.
    const ToolResult r = reelenc({"--frames", dir.file("shot_%03d.png"), "--frame-time", "66",
        "--version", "2", "-o", dir.file("out.smk")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> file = readFile(dir.file("out.smk"));
    // This has to stop the test on a short or unreadable file, since the next line reads four
    // bytes from the start.
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "SMK2");
    const Decoded d = decodeAll(file);
    ASSERT_EQ(d.frames, 3u);
    EXPECT_EQ(d.frameRate, 15.0f);
    EXPECT_EQ(d.width, 16u);
    expectNear(shown(d, 2, 5, 5), 180, 90, 30, "third picture");
}

// The output is written beside its name and renamed over it: an older file there is replaced,
// keeping its mode, and no temporary file is left.
TEST(Reelenc, ReplacesAnExistingOutput)
{
    TempDir dir;
    writeFlat(dir.file("a.png"), 16, 12, 40, 160, 80);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the encoder looks at the file.
    std::ofstream(dir.file("out.smk"), std::ios::binary) << "an older file, to be replaced\n";
    // Read and write for the owner alone differs from what a new file gets under the common umask
    // of 022, so a file that merely took the default mode would show.
    fs::permissions(dir.file("out.smk"), fs::perms::owner_read | fs::perms::owner_write);
    const ToolResult r = reelenc({dir.file("a.png"), "-o", dir.file("out.smk")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fs::status(dir.file("out.smk")).permissions(),
        fs::perms::owner_read | fs::perms::owner_write);
    const Decoded d = decodeAll(readFile(dir.file("out.smk")));
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.frames, 1u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    // Comparing the whole list catches a leftover under whatever name it has.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.png", "out.smk"}));
}

TEST(Reelenc, SoundIsStoredLosslessly)
{
    TempDir dir;
    for (int i = 0; i < 6; ++i)
        writeFlat(dir.file("f" + std::to_string(i) + ".png"), 16, 16, 10, uint8_t(40 * i), 10);
    // 0.3 s of 16-bit stereo at 22,050 Hz: 6 frames at 20 fps hold 6,615 sample frames.
    std::vector<int16_t> samples;
    for (int i = 0; i < 6615; ++i) {
        // The two channels get different waves, so swapped or mixed channels would not compare
        // equal. The peaks, 9000 and about 7018, stay well inside 16 bits.
        samples.push_back(int16_t(9000 * std::sin(i * 0.03)));
        samples.push_back(int16_t(-7000 * std::sin(i * 0.011) + (i % 7) * 3));
    }
    tools::WavWriter wav;
    ASSERT_TRUE(wav.open(dir.file("voice.wav"), 22050, 2, 16)) << wav.error();
    // The count is in single samples, not sample frames: 2 * 6615 = 13230.
    ASSERT_TRUE(wav.writeS16(samples.data(), samples.size()));
    ASSERT_TRUE(wav.close());

    std::vector<std::string> args;
    for (int i = 0; i < 6; ++i)
        args.push_back(dir.file("f" + std::to_string(i) + ".png"));
    for (const char* a : {"--fps", "20", "--audio"})
        args.push_back(a);
    args.push_back(dir.file("voice.wav"));
    args.insert(args.end(), {"-o", dir.file("out.smk")});
    ToolResult r = reelenc(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Decoded d = decodeAll(readFile(dir.file("out.smk")));
    ASSERT_EQ(d.frames, 6u);
    EXPECT_EQ(d.audio.sampleRate, 22050u);
    EXPECT_EQ(d.audio.channelCount, 2u);
    EXPECT_EQ(d.audio.bitsPerSample, 16u);
    std::vector<int16_t> played;
    // 1,102.5 sample frames a frame: chunks of 1,103 and 1,102, the first the largest (decoders
    // size their buffer from it).
    ASSERT_EQ(d.sound.size(), 6u);
    // A stereo frame of 16-bit samples takes 4 bytes, so the largest chunk is 4412 bytes.
    EXPECT_EQ(d.audio.bufferSize, 1103u * 4);
    for (const auto& chunk : d.sound) {
        EXPECT_LE(chunk.size(), 1103u * 4);
        // Samples are put together low byte first, whatever the byte order of the machine. The
        // condition i + 1 < size keeps the second read inside a chunk of odd length.
        for (size_t i = 0; i + 1 < chunk.size(); i += 2)
            played.push_back(int16_t(chunk[i] | chunk[i + 1] << 8));
    }
    // Padding after the given sound is allowed, a shortfall is not. The size must be asserted
    // first because std::equal reads as many elements from played as samples holds.
    ASSERT_GE(played.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), played.begin()));

    // Resampled to 11,025 Hz mono 8-bit: half as many frames, one channel of bytes.
    args.insert(args.end() - 2, {"--rate", "11025", "--channels", "1", "--bits", "8"});
    r = reelenc(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    d = decodeAll(readFile(dir.file("out.smk")));
    EXPECT_EQ(d.audio.sampleRate, 11025u);
    EXPECT_EQ(d.audio.channelCount, 1u);
    EXPECT_EQ(d.audio.bitsPerSample, 8u);
    size_t total = 0;
    for (const auto& chunk : d.sound)
        total += chunk.size();
    // 6615 / 2 = 3307.5 sample frames, at one byte each.
    EXPECT_EQ(total, 3308u) << "0.3 s at 11,025 Hz, rounded up";
}

TEST(Reelenc, Mp3SoundLongerThanThePicturesHoldsTheLastPicture)
{
    TempDir dir;
    writeFlat(dir.file("a.png"), 16, 16, 200, 100, 0);
    writeFlat(dir.file("b.png"), 16, 16, 0, 100, 200);
    // Two pictures at 10 fps last just 0.2 s, so the sound decides the length of the film. The
    // channel count is not given and must come from the sound file.
    const ToolResult r = reelenc({dir.file("a.png"), dir.file("b.png"), "--fps", "10", "--audio",
        std::string(MEDIA_DIR) + "/pad.mp3", "--rate", "22050", "-o", dir.file("out.smk")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("the last picture holds"), std::string::npos) << r.out;
    const Decoded d = decodeAll(readFile(dir.file("out.smk")));
    // 2 s of sound at 10 fps: 20 frames, the last 18 showing the second picture.
    EXPECT_EQ(d.frames, 20u);
    EXPECT_EQ(d.audio.sampleRate, 22050u);
    EXPECT_EQ(d.audio.channelCount, 2u);
    ASSERT_EQ(d.pictures.size(), 20u);
    expectNear(shown(d, 19, 8, 8), 0, 100, 200, "held picture");
    size_t bytes = 0;
    for (const auto& chunk : d.sound)
        bytes += chunk.size();
    // 2 s at 22050 Hz are 44100 sample frames of 4 bytes. The sum over the chunks is checked
    // because the sound is spread over the frames.
    EXPECT_EQ(bytes, 44100u * 4) << "2 s of 16-bit stereo";
}

// A size that is not a multiple of 4 is never encoded silently; --crop and --pad make one.
TEST(Reelenc, SizeNotAMultipleOfFour)
{
    TempDir dir;
    // 18 leaves 2 columns beyond the last multiple of 4 and 13 leaves 1 row, which gives both the
    // plural and the singular wording of the warning. Cropping goes down to 16 x 12, padding up to
    // 20 x 16.
    writeFlat(dir.file("a.png"), 18, 13, 200, 60, 20);
    struct Row {
        const char* option;
        uint32_t width, height;
        bool warned;
    };
    for (const Row& r :
        {Row{nullptr, 18, 13, true}, Row{"--crop", 16, 12, false}, Row{"--pad", 20, 16, false}}) {
        // With -q the warning about the size must still be printed. Each round writes the same
        // output file, so the one before it is replaced.
        std::vector<std::string> args{dir.file("a.png"), "-q", "-o", dir.file("out.smk")};
        if (r.option)
            args.push_back(r.option);
        const ToolResult t = reelenc(args);
        ASSERT_EQ(t.exitCode, 0) << t.err;
        // Both directions are checked: the warning must appear without an edge option and must be
        // absent with one.
        EXPECT_EQ(t.err.find("not a multiple of 4") != std::string::npos, r.warned) << t.err;
        if (r.warned) {
            EXPECT_NE(t.err.find("the last 2 columns and the last row"), std::string::npos)
                << t.err;
        }
        const Decoded d = decodeAll(readFile(dir.file("out.smk")));
        // The size is asserted before the loops because they run to the expected width and height,
        // and shown would read outside a smaller picture.
        ASSERT_EQ(d.width, r.width);
        ASSERT_EQ(d.height, r.height);
        // Every pixel, the uncoded ones too, shows the picture's colour.
        for (uint32_t y = 0; y < r.height; ++y)
            for (uint32_t x = 0; x < r.width; ++x)
                expectNear(shown(d, 0, x, y), 200, 60, 20, r.option ? r.option : "uncoded");
    }
}

// The arguments come from a function because the paths depend on a temporary directory that exists
// only while a test runs, whereas the cases are set up earlier. The message is a part of the
// expected error text, and the name ends up in the test's name, so it must be unique and made of
// letters, digits or underscores.
struct FailureCase {
    const char* name;
    std::function<std::vector<std::string>(const TempDir&)> args;
    const char* message;
};

class ReelencFails : public testing::TestWithParam<FailureCase> { };

// Each case gets the same set of input files and picks what it needs. A new input file must not
// have "out" in its name, because the last loop takes any such name in the directory for something
// the encoder left behind.
TEST_P(ReelencFails, WithExitStatus1AndNoFile)
{
    TempDir dir;
    writeFlat(dir.file("a.png"), 16, 16, 1, 2, 3);
    writeFlat(dir.file("b.png"), 16, 16, 1, 2, 3);
    writeFlat(dir.file("wide.png"), 20, 16, 1, 2, 3);
    // 2 x 2 pixels do not fill even one block of 4 x 4.
    writeFlat(dir.file("tiny.png"), 2, 2, 1, 2, 3);
    std::ofstream(dir.file("text.png")) << "not a picture";
    std::ofstream(dir.file("text.wav")) << "not a sound at all, just some words in a file";
    const ToolResult r = reelenc(GetParam().args(dir));
    // These are EXPECT checks, so a wrong exit code does not hide the error text or a file left
    // behind.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("out"), std::string::npos)
            << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReelencFails,
    testing::Values(FailureCase{"MissingPicture",
                        [](const TempDir& d) {
                            return std::vector<std::string>{
                                d.file("a.png"), d.file("gone.png"), "-o", d.file("out.smk")};
                        },
                        "cannot read picture"},
        FailureCase{"NotAPicture",
            [](const TempDir& d) {
                return std::vector<std::string>{
                    d.file("a.png"), d.file("text.png"), "-o", d.file("out.smk")};
            },
            "cannot read picture"},
        FailureCase{"SizesDiffer",
            [](const TempDir& d) {
                // Pictures are counted from 1 in the message, so the second argument is picture 2.
                return std::vector<std::string>{
                    d.file("a.png"), d.file("wide.png"), "-o", d.file("out.smk")};
            },
            "picture 2 is 20 x 16 pixels, the first one 16 x 16"},
        FailureCase{"TooSmall",
            [](const TempDir& d) {
                return std::vector<std::string>{d.file("tiny.png"), "-o", d.file("out.smk")};
            },
            "cannot be stored"},
        FailureCase{"UnreadableSound",
            [](const TempDir& d) {
                return std::vector<std::string>{
                    d.file("a.png"), "--audio", d.file("text.wav"), "-o", d.file("out.smk")};
            },
            "cannot read the sound"},
        FailureCase{"MissingSound",
            [](const TempDir& d) {
                return std::vector<std::string>{
                    d.file("a.png"), "--audio", d.file("gone.wav"), "-o", d.file("out.smk")};
            },
            "cannot read the sound"},
        FailureCase{"NoPattern",
            [](const TempDir& d) {
                // Two integer conversions are one too many, since a single running number has to
                // fill the pattern.
                return std::vector<std::string>{
                    "--frames", d.file("x_%d_%d.png"), "-o", d.file("out.smk")};
            },
            "exactly one integer conversion"},
        FailureCase{"PatternMatchesNothing",
            [](const TempDir& d) {
                // The pattern itself is valid here, with one conversion, so the failure comes from
                // the search for files.
                return std::vector<std::string>{
                    "--frames", d.file("none_%04d.png"), "-o", d.file("out.smk")};
            },
            "no picture matches"},
        FailureCase{"NoPictures",
            [](const TempDir& d) {
                return std::vector<std::string>{"-o", d.file("out.smk")};
            },
            "no pictures given"},
        FailureCase{"QualityAndRate",
            [](const TempDir& d) {
                return std::vector<std::string>{d.file("a.png"), "--quality", "50", "--data-rate",
                    "1000", "-o", d.file("out.smk")};
            },
            "excludes"},
        FailureCase{"PadAndCrop",
            [](const TempDir& d) {
                return std::vector<std::string>{
                    d.file("a.png"), "--pad", "--crop", "-o", d.file("out.smk")};
            },
            "excludes"},
        FailureCase{"UnwritableOutput",
            [](const TempDir& d) {
                // The directories in this path do not exist, and the encoder is expected to report
                // that instead of creating them.
                return std::vector<std::string>{
                    d.file("a.png"), "-o", d.file("no/such/dir/out.smk")};
            },
            "cannot write"}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

} // namespace
