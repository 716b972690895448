// The encoder against the decoder: for every case, libreeldec shows exactly the pictures and
// palettes the encoder reconstructed, and plays exactly the samples it was given.
#include "ReelencFixtures.h"

#include "Edges.h"
#include "Input.h"
#include "Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace reelenctest;
using reelenc::EncodeOptions;
using reelenc::EncodeResult;
using reelenc::Pcm;
using reelenc::RgbPicture;

namespace {

// A tone of `frames` sample frames in the given format.
Pcm tone(uint32_t rate, unsigned channels, unsigned bits, size_t frames)
{
    Pcm pcm;
    pcm.format = {rate, channels, bits};
    std::vector<float> f(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (unsigned c = 0; c < channels; ++c)
            f[i * channels + c] = float(
                0.5 * std::sin(double(i) * (0.05 + 0.02 * c)) + 0.1 * std::sin(double(i) * 0.9));
    reelenc::floatToPcm(f.data(), f.size(), bits, pcm.bytes);
    return pcm;
}

void flat(size_t, RgbPicture& p)
{
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x)
            put(p, x, y, 40, 120, 200);
}

// A still backdrop with a small square that moves 3 pixels a frame.
void movingSquare(size_t frame, RgbPicture& p)
{
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const bool square = x >= 3 * frame + 2 && x < 3 * frame + 12 && y >= 8 && y < 18;
            if (square)
                put(p, x, y, 250, 250, 20);
            else
                put(p, x, y, int(x * 4), int(y * 5), 90);
        }
}

// Two scenes of different colours: warm stripes, then cold rings.
void sceneCut(size_t frame, RgbPicture& p)
{
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            if (frame < 4)
                put(p, x, y, 200 + int((x + frame) % 8) * 6, 80 + int(y % 16) * 8, 20);
            else
                put(p, x, y, 10, 60 + int((x * x + y * y + frame) % 40) * 3, 150 + int(y) * 2);
        }
}

// 256 colours of the palette grid, laid out so that every one of the 65,536 pixel pairs of full
// blocks occurs once: the full tree would need every value as a leaf, leaving none for its
// cache leaves.
void everyPixelPair(size_t, RgbPicture& p)
{
    auto colour = [](uint32_t i) {
        return std::array<int, 3>{int(reelenc::expand6(uint8_t(i % 64))),
            int(reelenc::expand6(uint8_t(i / 64 * 16))), 128};
    };
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t j = 0; j < p.width / 2; ++j) {
            const uint32_t k = (y * (p.width / 2) + j) % 65536;
            const auto lo = colour(k & 0xFF), hi = colour(k >> 8);
            put(p, 2 * j, y, lo[0], lo[1], lo[2]);
            put(p, 2 * j + 1, y, hi[0], hi[1], hi[2]);
        }
}

struct Case {
    const char* name;
    uint32_t width, height;
    size_t frames;
    GeneratedFrames::Painter paint;
    bool smk4 = true;
    int quality = -1; // -1: the default data rate
    bool dither = false;
    Pcm sound = {};
    // What the encoder must have chosen, beyond the round trip.
    std::function<void(const EncodeResult&)> expect = {};
};

uint64_t blockCount(const EncodeResult& r)
{
    return r.blocks[0] + r.blocks[1] + r.blocks[2] + r.blocks[3];
}

// At constant quality, nearly every block of a still picture is skipped after the first frame;
// the few others refine what the first frame left coarse.
void nearlyAllSkippedAfterFirst(const EncodeResult& r)
{
    const uint64_t perFrame = blockCount(r) / r.frames;
    EXPECT_GE(double(r.blocks[reelenc::kSkip]), 0.95 * double(perFrame * (r.frames - 1)));
    EXPECT_EQ(r.palettes, 1u);
}

void onlyFills(const EncodeResult& r)
{
    EXPECT_EQ(r.blocks[reelenc::kFill] + r.blocks[reelenc::kSkip], blockCount(r));
    EXPECT_EQ(r.blocks[reelenc::kFill], blockCount(r) / r.frames) << "the first frame only";
    EXPECT_TRUE(std::isinf(r.psnr) || r.psnr > 38) << r.psnr; // 6-bit palette components
}

void twoPalettes(const EncodeResult& r)
{
    EXPECT_EQ(r.palettes, 2u);
}

// The backdrop stays: most blocks of the later frames are skipped, yet the square shows.
void mostlySkipped(const EncodeResult& r)
{
    EXPECT_GT(double(r.blocks[reelenc::kSkip]), 0.6 * double(blockCount(r)));
    EXPECT_GT(r.psnr, 30.0);
}

void goodPicture(const EncodeResult& r)
{
    EXPECT_GT(r.psnr, 30.0);
}

class RoundTrip : public ::testing::TestWithParam<Case> { };

TEST_P(RoundTrip, DecoderShowsTheEncodersPictures)
{
    const Case& c = GetParam();
    GeneratedFrames frames(c.frames, c.width, c.height, c.paint);
    EncodeOptions options;
    options.smk4 = c.smk4;
    options.keepPictures = true;
    options.dither = c.dither;
    if (c.quality >= 0) {
        options.mode = reelenc::RateMode::Quality;
        options.quality = c.quality;
    }
    EncodeResult result;
    std::string error;
    ASSERT_TRUE(
        reelenc::encode(frames, c.sound.format.rate ? &c.sound : nullptr, options, result, error))
        << error;
    if (c.expect)
        c.expect(result);
    const Decoded d = decodeAll(result.file);
    ASSERT_TRUE(d.opened);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    ASSERT_EQ(d.frames, result.frames);
    ASSERT_EQ(result.pictures.size(), result.frames);
    for (size_t i = 0; i < result.frames; ++i) {
        ASSERT_EQ(d.pictures[i], result.pictures[i]) << "frame " << i;
        ASSERT_EQ(d.palettes[i], result.palettes768[i]) << "frame " << i;
    }
    if (c.sound.format.rate) {
        EXPECT_EQ(d.audio.sampleRate, c.sound.format.rate);
        EXPECT_EQ(d.audio.channelCount, c.sound.format.channels);
        EXPECT_EQ(d.audio.bitsPerSample, c.sound.format.bits);
        ASSERT_EQ(result.audioChunks.size(), 1u);
        ASSERT_EQ(result.audioChunks[0].size(), result.frames);
        std::vector<uint8_t> played;
        for (size_t i = 0; i < result.frames; ++i) {
            ASSERT_EQ(d.sound[i], result.audioChunks[0][i]) << "frame " << i;
            played.insert(played.end(), d.sound[i].begin(), d.sound[i].end());
        }
        // The samples given come first, then silence to the end of the pictures.
        ASSERT_GE(played.size(), c.sound.bytes.size());
        EXPECT_TRUE(std::equal(c.sound.bytes.begin(), c.sound.bytes.end(), played.begin()));
    }
}

const Case kCases[] = {
    {"StillPicture", 64, 48, 8, [](size_t, RgbPicture& p) { landscape(0, p); }, true, 60, false, {},
        nearlyAllSkippedAfterFirst},
    {"FlatColour", 32, 32, 3, flat, true, -1, false, {}, onlyFills},
    {"MovingSquare", 64, 32, 10, movingSquare, true, -1, false, {}, mostlySkipped},
    {"SceneCut", 48, 40, 8, sceneCut, true, -1, false, {}, twoPalettes},
    {"OddSize", 37, 21, 4, landscape},
    {"OneFrame", 16, 16, 1, landscape},
    {"Landscape", 96, 64, 12, landscape, true, -1, false, {}, goodPicture},
    {"Smk2", 64, 48, 6, landscape, false},
    {"Quality100", 48, 32, 4, landscape, true, 100, false, {}, goodPicture},
    {"Quality0", 48, 32, 4, landscape, true, 0},
    {"Dither", 48, 32, 4, landscape, true, 75, true},
    {"EveryPixelPair", 1024, 128, 1, everyPixelPair, true, 100, false, {},
        [](const EncodeResult& r) {
            // Three pairs are forbidden; their blocks change one colour to a near one.
            EXPECT_GT(r.psnr, 40.0);
        }},
    {"Sound16Stereo", 32, 32, 5, landscape, true, -1, false, tone(22050, 2, 16, 5 * 1470)},
    {"Sound8Mono", 32, 32, 5, landscape, true, -1, false, tone(11025, 1, 8, 5 * 735)},
    {"SoundLonger", 32, 32, 3, landscape, true, -1, false, tone(22050, 1, 16, 7000),
        [](const EncodeResult& r) { EXPECT_EQ(r.frames, 5u) << "7,000 samples at 1,470 a frame"; }},
    {"SoundShorter", 32, 32, 6, landscape, true, -1, false, tone(44100, 2, 16, 3000),
        [](const EncodeResult& r) { EXPECT_EQ(r.frames, 6u); }},
    {"SoundUnevenRate", 32, 32, 7, landscape, true, -1, false, tone(44100, 2, 8, 7 * 2940 - 5)},
};

// A size that is not a multiple of 4: the lines outside the block grid show palette entry 0 in
// every decoder, which must be the mean colour of those lines in the source over each scene.
TEST(UncodedLines, ShowTheMeanColourOfTheirScene)
{
    struct Row {
        const char* name;
        uint32_t width, height;
        size_t frames;
        GeneratedFrames::Painter paint;
        std::vector<size_t> sceneStarts;
    };
    const Row rows[] = {
        {"ColumnsAndRows", 37, 21, 4, landscape, {0}},
        {"RowsOnly", 40, 23, 3, landscape, {0}},
        {"ColumnsOnly", 42, 20, 3, movingSquare, {0}},
        {"TwoScenes", 38, 22, 8, sceneCut, {0, 4}},
    };
    for (const Row& r : rows) {
        GeneratedFrames frames(r.frames, r.width, r.height, r.paint);
        EncodeOptions options;
        options.mode = reelenc::RateMode::Quality;
        options.quality = 100;
        EncodeResult result;
        std::string error;
        ASSERT_TRUE(reelenc::encode(frames, nullptr, options, result, error)) << error;
        EXPECT_EQ(result.uncodedColumns, r.width % 4) << r.name;
        EXPECT_EQ(result.uncodedRows, r.height % 4) << r.name;
        const Decoded d = decodeAll(result.file);
        ASSERT_EQ(d.frames, r.frames) << r.name;
        const uint32_t codedWidth = r.width / 4 * 4, codedHeight = r.height / 4 * 4;
        auto uncoded = [&](uint32_t x, uint32_t y) { return x >= codedWidth || y >= codedHeight; };
        for (size_t s = 0; s < r.sceneStarts.size(); ++s) {
            const size_t first = r.sceneStarts[s];
            const size_t end = s + 1 < r.sceneStarts.size() ? r.sceneStarts[s + 1] : r.frames;
            double sum[3] = {0, 0, 0}, count = 0;
            RgbPicture pic;
            for (size_t i = first; i < end; ++i) {
                frames.read(i, pic, error);
                for (uint32_t y = 0; y < r.height; ++y)
                    for (uint32_t x = 0; x < r.width; ++x)
                        if (uncoded(x, y)) {
                            for (size_t c = 0; c < 3; ++c)
                                sum[c] += pic.rgb[(size_t(y) * r.width + x) * 3 + c];
                            ++count;
                        }
            }
            for (size_t i = first; i < end; ++i) {
                for (uint32_t y = 0; y < r.height; ++y)
                    for (uint32_t x = 0; x < r.width; ++x) {
                        if (uncoded(x, y)) {
                            ASSERT_EQ(d.pictures[i][size_t(y) * r.width + x], 0) << r.name;
                        }
                    }
                // The mean on the 6-bit grid: within 2 of it, 3 with the rounding of the mean.
                for (size_t c = 0; c < 3; ++c)
                    EXPECT_NEAR(d.palettes[i][c], sum[c] / count, 3.0)
                        << r.name << " frame " << i << " component " << c;
            }
        }
        // The block grid is coded as before.
        EXPECT_GT(result.psnr, 20.0) << r.name;
    }
}

// --pad repeats the last column and row up to a multiple of 4, --crop cuts down to one; either
// way every pixel is coded, and the decoder shows the padded or cropped source.
TEST(EdgeFrames, PadRepeatsTheEdgesAndCropCutsThem)
{
    GeneratedFrames source(2, 37, 21, landscape);
    for (const auto mode : {reelenc::EdgeMode::Pad, reelenc::EdgeMode::Crop}) {
        const bool pad = mode == reelenc::EdgeMode::Pad;
        reelenc::EdgeFrames edged(source, mode);
        RgbPicture in, out;
        std::string error;
        ASSERT_TRUE(source.read(1, in, error));
        ASSERT_TRUE(edged.read(1, out, error));
        ASSERT_EQ(out.width, pad ? 40u : 36u);
        ASSERT_EQ(out.height, pad ? 24u : 20u);
        for (uint32_t y = 0; y < out.height; ++y)
            for (uint32_t x = 0; x < out.width; ++x)
                for (size_t c = 0; c < 3; ++c)
                    ASSERT_EQ(out.rgb[(size_t(y) * out.width + x) * 3 + c],
                        in.rgb[(size_t(std::min(y, 20u)) * 37 + std::min(x, 36u)) * 3 + c])
                        << x << ", " << y;

        EncodeOptions options;
        options.mode = reelenc::RateMode::Quality;
        options.quality = 100;
        EncodeResult result;
        ASSERT_TRUE(reelenc::encode(edged, nullptr, options, result, error)) << error;
        EXPECT_EQ(result.uncodedColumns + result.uncodedRows, 0u);
        const Decoded d = decodeAll(result.file);
        ASSERT_EQ(d.width, out.width);
        // Against the padded or cropped source, including its last column and row.
        const Quality q = qualityAgainst(d, edged);
        for (double frame : q.frames)
            EXPECT_GT(frame, 30.0) << (pad ? "pad" : "crop");
    }
}

// The stored frame time of each rate, read back by libreeldec: a whole rate comes back as itself,
// as it does from any decoder that divides 1000 by the milliseconds or 100000 by the 10 us units.
TEST(FrameRate, WholeRatesReadBackAsAsked)
{
    struct Row {
        double fps;
        float reported; // libreeldec's whole-number rate
    };
    const Row rows[] = {{15, 15}, {24, 24}, {30, 30}, {25, 25}, {12, 12}, {10, 10}, {60, 60},
        {7, 7}, {1, 1}, {29.97, 29}, {12.5, 12}};
    for (const Row& r : rows) {
        GeneratedFrames frames(1, 8, 8, flat);
        EncodeOptions options;
        options.fps = r.fps;
        EncodeResult result;
        std::string error;
        ASSERT_TRUE(reelenc::encode(frames, nullptr, options, result, error)) << error;
        const Decoded d = decodeAll(result.file);
        EXPECT_EQ(d.frameRate, r.reported) << r.fps << " fps";
        const int32_t field = result.frameTimeField;
        const long other = field > 0 ? 1000 / field : 100000 / -field;
        EXPECT_EQ(other, long(r.reported)) << r.fps << " fps, field " << field;
        // The frame lasts within 10 us of 1 / fps.
        const double seconds = field > 0 ? field / 1000.0 : -field / 100000.0;
        EXPECT_NEAR(seconds, 1.0 / r.fps, 1.0e-5) << r.fps << " fps";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundTrip, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

} // namespace
