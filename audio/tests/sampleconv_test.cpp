// The ten float-to-device converters: values, clamps, truncation, byte order and the buffer.
// Built twice: against the library (SSE2 path on x86) and as sampleconv_scalar_test against the
// portable path alone.
#include "sampleconv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Sonara::SampleConverter;

struct Format {
    const char* name;
    SampleConverter convert;
    SDL_AudioFormat sdlFormat;
    int width;     // bytes per sample
    bool isSigned; // integer formats only
    bool bigEndian;
    bool isFloat;
};

const Format kFormats[] = {
    {"S8", Sonara::floatToS8, AUDIO_S8, 1, true, false, false},
    {"U8", Sonara::floatToU8, AUDIO_U8, 1, false, false, false},
    {"S16LSB", Sonara::floatToS16LSB, AUDIO_S16LSB, 2, true, false, false},
    {"S16MSB", Sonara::floatToS16MSB, AUDIO_S16MSB, 2, true, true, false},
    {"U16LSB", Sonara::floatToU16LSB, AUDIO_U16LSB, 2, false, false, false},
    {"U16MSB", Sonara::floatToU16MSB, AUDIO_U16MSB, 2, false, true, false},
    {"S32LSB", Sonara::floatToS32LSB, AUDIO_S32LSB, 4, true, false, false},
    {"S32MSB", Sonara::floatToS32MSB, AUDIO_S32MSB, 4, true, true, false},
    {"FloatLSB", Sonara::floatToFloatLSB, AUDIO_F32LSB, 4, true, false, true},
    {"FloatMSB", Sonara::floatToFloatMSB, AUDIO_F32MSB, 4, true, true, true},
};

const Format& format(const std::string& name)
{
    for (const Format& f : kFormats)
        if (name == f.name)
            return f;
    throw std::runtime_error("no format " + name);
}

// Reads sample i of the output back as an integer of the format's width and signedness.
int64_t readInteger(const Format& f, const uint8_t* out, int i)
{
    uint64_t u = 0;
    for (int b = 0; b < f.width; ++b) {
        const int shift = f.bigEndian ? 8 * (f.width - 1 - b) : 8 * b;
        u |= static_cast<uint64_t>(out[i * f.width + b]) << shift;
    }
    if (f.isSigned && (u >> (8 * f.width - 1)))
        return static_cast<int64_t>(u) - (int64_t{1} << (8 * f.width));
    return static_cast<int64_t>(u);
}

// Converts x as every sample of a buffer long enough for both the vector loop and the scalar
// tail, checks that all samples agree, and returns the value.
int64_t convertInteger(const Format& f, float x)
{
    constexpr int n = 35;
    Buffer<float> in(n);
    for (int i = 0; i < n; ++i)
        in[i] = x;
    uint8_t out[n * 4] = {};
    f.convert(out, in);
    const int64_t first = readInteger(f, out, 0);
    for (int i = 1; i < n; ++i)
        EXPECT_EQ(readInteger(f, out, i), first) << "sample " << i;
    return first;
}

const float kBelowOne = std::nextafter(1.0f, 0.0f);

struct Case {
    const char* what;
    const char* format;
    float input;
    int64_t expected;
};

// Every integer format in both byte orders is covered; the MSB/LSB twins share the values.
const Case kCases[] = {
    // Silence.
    {"zero", "S8", 0.0f, 0},
    {"zero", "U8", 0.0f, 128},
    {"zero", "S16LSB", 0.0f, 0},
    {"zero", "U16LSB", 0.0f, 32768},
    {"zero", "U16MSB", 0.0f, 32768},
    {"zero", "S32LSB", 0.0f, 0},
    // Half scale, both signs.
    {"half", "S8", 0.5f, 64},
    {"half", "U8", 0.5f, 192},
    {"half", "S16LSB", 0.5f, 16384},
    {"half", "S16MSB", 0.5f, 16384},
    {"half", "U16LSB", 0.5f, 49152},
    {"half", "U16MSB", 0.5f, 49152},
    {"half", "S32LSB", 0.5f, 1073741824},
    {"half", "S32MSB", 0.5f, 1073741824},
    {"minus half", "S8", -0.5f, -64},
    {"minus half", "U8", -0.5f, 64},
    {"minus half", "S16LSB", -0.5f, -16384},
    {"minus half", "U16LSB", -0.5f, 16384},
    {"minus half", "S32LSB", -0.5f, -1073741824},
    // Truncation toward zero.
    {"small negative truncates", "S16LSB", -0.0001f, -3},
    {"small negative truncates", "S8", -0.0001f, 0},
    {"0.999 truncates", "S16LSB", 0.999f, 32735},
    {"0.999 truncates", "U8", 0.999f, 255},
    // Clamps: 1.0 through the clamp, -1.0 through the formula.
    {"one", "S16LSB", 1.0f, 32767},
    {"above one", "S16LSB", 1.5f, 32767},
    {"minus one", "S16LSB", -1.0f, -32768},
    {"below minus one", "S16LSB", -1.5f, -32768},
    {"one", "U8", 1.0f, 255},
    {"below minus one", "U8", -7.0f, 0},
    {"minus one", "U16MSB", -1.0f, 0},
    {"one", "S32MSB", 1.0f, 2147483647},
    {"minus one", "S32LSB", -1.0f, -2147483647LL - 1},
    {"below minus one", "S8", -1.01f, -128},
    // The largest float below 1.0; the unsigned formats round up to max + 1 and are held.
    {"largest below one", "S8", kBelowOne, 127},
    {"largest below one", "S16LSB", kBelowOne, 32767},
    {"largest below one", "S32LSB", kBelowOne, 2147483520},
    {"largest below one", "U8", kBelowOne, 255},
    {"largest below one", "U16LSB", kBelowOne, 65535},
    {"largest below one", "U16MSB", kBelowOne, 65535},
    // Infinities follow the clamps; NaN is silence.
    {"plus infinity", "S16LSB", std::numeric_limits<float>::infinity(), 32767},
    {"minus infinity", "U16LSB", -std::numeric_limits<float>::infinity(), 0},
    {"NaN", "S16LSB", std::numeric_limits<float>::quiet_NaN(), 0},
    {"NaN", "U8", std::numeric_limits<float>::quiet_NaN(), 128},
};

TEST(SampleConverters, IntegerValues)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.format) + ": " + c.what);
        EXPECT_EQ(convertInteger(format(c.format), c.input), c.expected);
    }
}

TEST(SampleConverters, ByteOrder)
{
    Buffer<float> in(1);
    in[0] = 1.0f / 32768.0f; // value 1 in 16 bits
    uint8_t out[2] = {0xAA, 0xAA};
    Sonara::floatToS16MSB(out, in);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x01);
    Sonara::floatToS16LSB(out, in);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(out[1], 0x00);

    in[0] = 0.5f; // 0x40000000
    uint8_t out32[4] = {};
    Sonara::floatToS32MSB(out32, in);
    EXPECT_EQ(std::vector<uint8_t>(out32, out32 + 4), (std::vector<uint8_t>{0x40, 0, 0, 0}));
}

TEST(SampleConverters, FloatFormatsPassValuesUnchanged)
{
    const float values[] = {1.5f, -3.25f, 0.0f, kBelowOne};
    Buffer<float> in(4);
    for (int i = 0; i < 4; ++i)
        in[i] = values[i];

    uint8_t lsb[16];
    Sonara::floatToFloatLSB(lsb, in);
    EXPECT_EQ(std::memcmp(lsb, values, sizeof values), 0);

    uint8_t msb[16];
    Sonara::floatToFloatMSB(msb, in);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(msb[i], lsb[(i / 4) * 4 + 3 - i % 4]) << "byte " << i;
}

TEST(SampleConverters, WholeBufferInOrderAndNothingForEmpty)
{
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        // A length-0 buffer writes nothing.
        Buffer<float> empty;
        uint8_t guard[8];
        std::memset(guard, 0x5A, sizeof guard);
        f.convert(guard, empty);
        for (uint8_t b : guard)
            EXPECT_EQ(b, 0x5A);

        // Every sample lands in its own slot and nothing past the end is touched.
        const int n = 37;
        Buffer<float> in(n);
        for (int i = 0; i < n; ++i)
            in[i] = (i - n / 2) / 32.0f;
        std::vector<uint8_t> out(n * f.width + 8, 0x5A);
        f.convert(out.data(), in);
        for (size_t i = n * f.width; i < out.size(); ++i)
            EXPECT_EQ(out[i], 0x5A);
        Buffer<float> one(1);
        std::vector<uint8_t> single(f.width);
        for (int i = 0; i < n; ++i) {
            one[0] = in[i];
            f.convert(single.data(), one);
            EXPECT_EQ(std::memcmp(single.data(), out.data() + i * f.width, f.width), 0) << i;
        }
    }
}

TEST(SampleConverters, PickedBySdlFormat)
{
    for (const Format& f : kFormats)
        EXPECT_EQ(Sonara::converterFor(f.sdlFormat), f.convert) << f.name;
    EXPECT_EQ(Sonara::converterFor(0x1234), nullptr);
}

TEST(Buffer, ZeroedAndResettable)
{
    Buffer<float> b(5);
    ASSERT_EQ(b.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b[i], 0.0f);
    b[2] = 3.0f;
    b.reset(3);
    EXPECT_EQ(b.size(), 3);
    EXPECT_EQ(b[2], 0.0f);

    Buffer<float> empty;
    EXPECT_EQ(empty.size(), 0);
    EXPECT_NE(empty.get(), nullptr);
}

} // namespace
