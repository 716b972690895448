// reelenc with YUV4MPEG2 input: the same pictures as PNG and as a stream in each colour space,
// matrix, range and depth give the same file's pictures; cut and malformed streams fail cleanly.
//
// The streams are written here from the RGB pictures with the standard forward conversion, so
// the expectation is the source pictures, not the reader. The pictures are 4 x 4 cells of
// colours whose components are 6-bit expansions in 65..190: a rounding step of 1 either way
// stays in the same 6-bit colour, chroma subsampling keeps whole cells flat, and at quality 100
// the encoder keeps every colour, so both inputs must decode to the same pictures exactly, while
// a wrong matrix or range moves the saturated colours by far more than one step.
#include "ReelencFixtures.h"
#include "RunTool.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using reelenctest::decodeAll;
using reelenctest::Decoded;

const std::string kExe = REELENC_EXE;
// Both sizes are multiples of 4, so the picture holds 6 x 4 whole cells. A chroma shift of up to 2
// also divides them exactly: 24 >> 2 is 6 samples, one for each cell of a row.
constexpr uint32_t kWidth = 24, kHeight = 16;
constexpr int kFrames = 3;

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Widens a 6-bit value to 8 bits by repeating its top two bits at the bottom: 47 gives 188 | 2 =
// 190 and 16 gives 64 | 1 = 65. v must be 63 or less, since higher bits are lost in the cast.
uint8_t expand6(unsigned v)
{
    return uint8_t(v << 2 | v >> 4);
}

// Frame f: cells of 4 x 4 pixels in saturated colours that move from frame to frame.
std::vector<uint8_t> picture(int frame, bool grey)
{
    static const unsigned kCells[][3]
        = {{47, 16, 16}, {16, 47, 16}, {16, 16, 47}, {47, 47, 16}, {30, 20, 44}, {40, 33, 17}};
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            // The colour index moves by 1 per column, 2 per row and 1 per frame. Pixel (8, 4) of
            // frame 1 takes (2 + 2 + 1) % 6 = 5, the colour {40, 33, 17}. With six columns, each
            // row shows all six colours.
            const unsigned* c = kCells[(x / 4 + y / 4 * 2 + unsigned(frame)) % 6];
            // Grey repeats the first component three times. The luma weights add up to 1, so a
            // mono stream's luma is then that same value and the source picture can be recovered
            // without chroma.
            for (int k = 0; k < 3; ++k)
                rgb.push_back(expand6(grey ? c[0] : c[k]));
        }
    return rgb;
}

// The assertion is fatal only for this helper: on failure it returns to the caller, which carries
// on. The row stride of 0 means tightly packed rows, which is how picture() lays them out.
void writePng(const std::string& path, const std::vector<uint8_t>& rgb)
{
    png_image image;
    // libpng needs the control structure zeroed, its opaque pointer included, before the version
    // and the picture's fields are set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr))
        << image.message;
}

// One stream format, stated twice: tags goes into the header as text, while the other fields drive
// the conversion. Both must agree, because nothing compares them. A tags string that isn't empty
// starts with a space, as it is appended straight after A1:1. The chroma shifts are powers of two,
// so 1, 1 halves both directions and 2, 0 quarters the width. kr and kb are the red and blue luma
// weights, and green gets the rest.
struct StreamCase {
    const char* name;
    const char* tags; // after W and H
    unsigned chromaShiftX, chromaShiftY;
    bool mono;
    unsigned depth;
    double kr, kb;
    bool fullRange;
    const char* input; // "-" for standard input, else the stream's file name
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of the struct's raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

// The stream of the pictures in a case's format, converted as the standard defines it.
std::string stream(const StreamCase& c)
{
    std::string out = "YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight)
        + " F30:1 Ip A1:1" + c.tags + "\n";
    // Limited-range levels are defined for 8 bits and grow by 2^(depth - 8). At depth 10 the scale
    // is 4, so black is 64, white is 64 + 876 = 940 and maxCode is 1023. The depth must be 8 or
    // more for the shift to be valid.
    const double scale = double(1u << (c.depth - 8)), maxCode = double((1u << c.depth) - 1);
    // Appends one sample, low byte first, with a second byte only above 8 bits: 940 (0x3AC)
    // becomes AC 03. The code isn't clamped, so it must already lie in 0 to maxCode. The pictures'
    // components of 65 to 190 keep it there: full-range 8-bit chroma stays within 128 plus or
    // minus 62.5.
    auto put = [&](double code) {
        const long v = std::lround(code);
        out.push_back(char(v & 0xFF));
        if (c.depth > 8)
            out.push_back(char(v >> 8));
    };
    // Rounds up, so that a size the subsampling doesn't divide would still get a chroma sample for
    // its last pixels. For 24 x 16 the division is exact: 4:2:0 gives 12 x 8, and an 8-bit frame
    // is 384 + 2 * 96 = 576 bytes.
    const uint32_t cw = (kWidth + (1u << c.chromaShiftX) - 1) >> c.chromaShiftX;
    const uint32_t ch = (kHeight + (1u << c.chromaShiftY) - 1) >> c.chromaShiftY;
    for (int f = 0; f < kFrames; ++f) {
        out += "FRAME\n";
        const std::vector<uint8_t> rgb = picture(f, c.mono);
        auto at
            = [&](uint32_t x, uint32_t y, int k) { return rgb[(y * kWidth + x) * 3 + k] / 255.0; };
        auto luma = [&](uint32_t x, uint32_t y) {
            return c.kr * at(x, y, 0) + (1 - c.kr - c.kb) * at(x, y, 1) + c.kb * at(x, y, 2);
        };
        // Full range spreads luma over 0 to maxCode, limited range over 16 to 235 times the scale.
        // At 16 bits full range, grey 190 becomes 190 * 257 = 48830, which maps back to 190
        // exactly.
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                put(c.fullRange ? maxCode * luma(x, y) : 16 * scale + 219 * scale * luma(x, y));
        // A mono frame ends after its luma plane, so the next FRAME line must follow at once.
        if (c.mono)
            continue;
        // The planes follow luma in the order blue difference, then red difference. Swapping them
        // would exchange the colours without changing the stream's length.
        for (int plane = 0; plane < 2; ++plane)
            for (uint32_t y = 0; y < ch; ++y)
                for (uint32_t x = 0; x < cw; ++x) {
                    // One pixel, the block's top left, stands for the whole block. That equals the
                    // average because each block lies inside one flat cell; pictures with finer
                    // detail would need real averaging here.
                    const uint32_t px = x << c.chromaShiftX, py = y << c.chromaShiftY;
                    // Dividing by twice (1 - weight) brings the difference into -0.5 to 0.5: pure
                    // blue has a luma of kb, so it gives (1 - kb) / (2 * (1 - kb)) = 0.5.
                    const double diff = plane == 0
                        ? (at(px, py, 2) - luma(px, py)) / (2 * (1 - c.kb))
                        : (at(px, py, 0) - luma(px, py)) / (2 * (1 - c.kr));
                    put(128 * scale + (c.fullRange ? maxCode : 224 * scale) * diff);
                }
    }
    return out;
}

class ReelencYuv4mpeg : public testing::TestWithParam<StreamCase> { };

TEST_P(ReelencYuv4mpeg, ShowsTheSamePicturesAsPngInput)
{
    const StreamCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> pngArgs;
    for (int f = 0; f < kFrames; ++f) {
        pngArgs.push_back(dir.file("f" + std::to_string(f) + ".png"));
        writePng(pngArgs.back(), picture(f, c.mono));
    }
    // PNG files are given an explicit rate equal to the stream's F30:1, so both runs encode the
    // same sequence.
    pngArgs.insert(pngArgs.end(), {"--fps", "30", "--quality", "100", "-o", dir.file("png.smk")});
    ToolResult r = runTool(kExe, pngArgs);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const bool fromStdin = std::string(c.input) == "-";
    // The file name is part of the case: IN.Y4M has an upper-case extension, and frames.yuv has
    // one that doesn't name the format. Standard input carries no name, so there the file is only
    // the source of the bytes.
    const std::string path = dir.file(fromStdin ? "stream" : c.input);
    writeFile(path, stream(c));
    // The stream's F30:1 is the default frame rate.
    const std::vector<std::string> args{
        fromStdin ? "-" : path, "--quality", "100", "-o", dir.file("y4m.smk")};
    r = runTool(kExe, args, {}, fromStdin ? path : "/dev/null");
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const Decoded fromPng = decodeAll(readFile(dir.file("png.smk")));
    const Decoded fromStream = decodeAll(readFile(dir.file("y4m.smk")));
    ASSERT_TRUE(fromStream.opened);
    // The count is asserted before the loop below uses the frame number to index the decoded
    // stream's pictures and palettes.
    ASSERT_EQ(fromStream.frames, unsigned(kFrames));
    EXPECT_EQ(fromStream.frameRate, 30.0f);
    for (int f = 0; f < kFrames; ++f) {
        const std::vector<uint8_t> source = picture(f, c.mono);
        // Keeps the largest error of the frame, so a wrong matrix or range is reported once per
        // frame with its size and not once for each pixel.
        int worst = 0;
        for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p)
            for (int k = 0; k < 3; ++k) {
                const int shown = fromStream.palettes[f][fromStream.pictures[f][p] * 3 + k];
                worst = std::max(worst, std::abs(shown - int(source[p * 3 + k])));
            }
        EXPECT_EQ(worst, 0) << "frame " << f << " differs from the source";
        // Indices and palettes are compared separately, which is stricter than equal colours: both
        // inputs must also lead the encoder to the same palette order.
        EXPECT_EQ(fromStream.pictures[f], fromPng.pictures[f]) << "frame " << f;
        EXPECT_EQ(fromStream.palettes[f], fromPng.palettes[f]) << "frame " << f;
    }
}

// GoogleTest builds the test names from the row names, which must therefore be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ReelencYuv4mpeg,
    testing::Values(
        // No C and no X tags: 4:2:0, BT.601, limited range.
        StreamCase{"Default420Bt601Limited", "", 1, 1, false, 8, 0.299, 0.114, false, "in.y4m"},
        StreamCase{"Bt709Full444", " C444 XCOLORRANGE=FULL XCOLORMATRIX=BT709", 0, 0, false, 8,
            0.2126, 0.0722, true, "in.y4m"},
        StreamCase{"Bt2020Limited422Depth10KnownBySignature", " C422p10 XCOLORMATRIX=BT2020", 1, 0,
            false, 10, 0.2627, 0.0593, false, "frames.yuv"},
        StreamCase{"Mpeg2SitedFromStandardInput", " C420mpeg2 XCOLORRANGE=LIMITED", 1, 1, false, 8,
            0.299, 0.114, false, "-"},
        StreamCase{"Chroma411Full", " C411 XCOLORRANGE=FULL", 2, 0, false, 8, 0.299, 0.114, true,
            "IN.Y4M"},
        StreamCase{"Mono16Full", " Cmono16 XCOLORRANGE=FULL", 0, 0, true, 16, 0.299, 0.114, true,
            "in.y4m"}),
    [](const testing::TestParamInfo<StreamCase>& row) { return std::string(row.param.name); });

// bytes is a function, so a stream is built only when its test runs. message is a part of the
// expected error text, not all of it.
struct BadStream {
    const char* name;
    std::function<std::string()> bytes;
    const char* message;
    bool fromStdin;
};

void PrintTo(const BadStream& c, std::ostream* os)
{
    *os << c.name;
}

// Three 8-bit 4:2:0 frames, each a 6-byte FRAME line and 576 bytes of samples. The cut cases count
// back from the end of this layout, so a change of size, format or frame count changes their
// numbers and messages.
std::string goodStream()
{
    return stream(StreamCase{"", "", 1, 1, false, 8, 0.299, 0.114, false, "in.y4m"});
}

class ReelencBadYuv4mpeg : public testing::TestWithParam<BadStream> { };

TEST_P(ReelencBadYuv4mpeg, FailsWithAMessageAndNoFile)
{
    TempDir dir;
    writeFile(dir.file("in.y4m"), GetParam().bytes());
    const bool fromStdin = GetParam().fromStdin;
    const ToolResult r
        = runTool(kExe, {fromStdin ? "-" : dir.file("in.y4m"), "-o", dir.file("out.smk")}, {},
            fromStdin ? dir.file("in.y4m") : "/dev/null");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // Looks for out anywhere in the file names, so a partly written file under a name derived from
    // out.smk is caught as well. The input's name must not contain it.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("out"), std::string::npos)
            << "left behind: " << entry.path();
}

INSTANTIATE_TEST_SUITE_P(Cases, ReelencBadYuv4mpeg,
    testing::Values(BadStream{"CutInsideAFrame",
                        [] {
                            // Removes 100 of the last frame's 576 bytes, which leaves the 476 in
                            // the message. The messages count frames from 1.
                            const std::string s = goodStream();
                            return s.substr(0, s.size() - 100);
                        },
                        "the stream ends inside frame 3 (476 of its 576 bytes)", false},
        BadStream{"CutOnStandardInput",
            [] {
                // A single missing byte must be enough to refuse the stream.
                const std::string s = goodStream();
                return s.substr(0, s.size() - 1);
            },
            "standard input: the stream ends inside frame 3", true},
        BadStream{"CutInAFrameLine",
            [] {
                // Drops the last frame's 576 bytes and 3 of its 6-byte FRAME line, so the stream
                // ends in FRA.
                const std::string s = goodStream();
                return s.substr(0, s.size() - 576 - 3);
            },
            "frame 3 is cut off in its FRAME line", false},
        BadStream{"GarbageBetweenFrames", [] { return goodStream() + "junk\n"; },
            "frame 4 does not start with a FRAME line", false},
        BadStream{"NotAStream", [] { return std::string("P6\n24 16\n255\n"); },
            "does not start with YUV4MPEG2", false},
        BadStream{"NoHeight", [] { return std::string("YUV4MPEG2 W24 F30:1\nFRAME\n"); },
            "names no width (W) or height (H)", false},
        BadStream{"TooWide", [] { return std::string("YUV4MPEG2 W20000 H16\nFRAME\n"); },
            "the width W20000 is not 1 to 16,384", false},
        BadStream{"UnknownColourSpace",
            [] { return std::string("YUV4MPEG2 W24 H16 C444alpha\nFRAME\n"); },
            "the colour space C444alpha is not one of", false},
        BadStream{"UnknownMatrix",
            [] { return std::string("YUV4MPEG2 W24 H16 XCOLORMATRIX=SMPTE240M\n"); },
            "the colour matrix SMPTE240M is not BT601, BT709 or BT2020", false},
        BadStream{"NoFrames", [] { return std::string("YUV4MPEG2 W24 H16\n"); }, "holds no frames",
            false},
        BadStream{"EmptyStandardInput", [] { return std::string(); },
            "standard input is not a YUV4MPEG2 stream", true}),
    [](const testing::TestParamInfo<BadStream>& row) { return std::string(row.param.name); });

} // namespace
