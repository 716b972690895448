// The bit reader: bit order, fetching words and single bytes, the span's end, and streams that
// run dry inside a span.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SmackerCommon::BitReader;
using SmackerCommon::FileStream;

namespace {

struct Stream {
    testfiles::ExactBytes bytes;
    FileStream fs;
    explicit Stream(std::vector<uint8_t> b)
        : bytes(b)
    {
        fs.Open(bytes.stream());
    }
    ~Stream() { fs.Close(); }
};

TEST(BitReader, LeastSignificantBitFirst)
{
    Stream s({0x01, 0x80});
    {
        BitReader r(s.fs, 2);
        EXPECT_EQ(r.GetBit(), 1u);
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(r.GetBit(), 0u) << i;
        EXPECT_EQ(r.GetBit(), 1u);
        EXPECT_EQ(r.GetPosition(), 16u);
        EXPECT_EQ(r.GetSize(), 16u);
    }
    s.fs.Seek(0, FileStream::SeekStart);
    BitReader r(s.fs, 2);
    EXPECT_EQ(r.GetBits(16), 0x8001u);
}

TEST(BitReader, WordsThenBytes)
{
    const std::vector<uint8_t> data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA};
    struct Case {
        uint32_t span;
        int64_t afterConstruction; // stream position: a word is fetched while more than 4 remain
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{4, 1}, Case{5, 4}, Case{6, 4}, Case{9, 4}}) {
        SCOPED_TRACE(c.span);
        Stream s(data);
        s.fs.Skip(1);
        BitReader r(s.fs, c.span);
        EXPECT_EQ(s.fs.GetPosition(), 1 + c.afterConstruction);
        for (uint32_t i = 0; i < c.span; ++i)
            EXPECT_EQ(r.GetBits(8), data[1 + i]) << "byte " << i;
        r.SkipBits(r.GetSize() - r.GetPosition());
        EXPECT_EQ(s.fs.GetPosition(), 1 + int64_t(c.span));
        // Past the span: zeros, the position still counts, the stream is not touched.
        EXPECT_EQ(r.GetBits(32), 0u);
        EXPECT_EQ(r.GetBit(), 0u);
        EXPECT_EQ(r.GetPosition(), 8 * c.span + 33);
        EXPECT_EQ(s.fs.GetPosition(), 1 + int64_t(c.span));
    }
}

TEST(BitReader, SixByteSpanFetchesAWordThenBytes)
{
    Stream s({1, 2, 3, 4, 5, 6, 7});
    BitReader r(s.fs, 6);
    EXPECT_EQ(s.fs.GetPosition(), 4);
    r.SkipBits(32);
    EXPECT_EQ(s.fs.GetPosition(), 4); // nothing fetched until a bit is wanted
    EXPECT_EQ(r.GetBit(), 1u);
    EXPECT_EQ(s.fs.GetPosition(), 5);
    r.SkipBits(7);
    EXPECT_EQ(r.GetBits(8), 6u);
    EXPECT_EQ(s.fs.GetPosition(), 6);
}

TEST(BitReader, ZeroBitsConsumeNothing)
{
    Stream s({0xFF});
    BitReader r(s.fs, 1);
    EXPECT_EQ(r.GetBits(0), 0u);
    EXPECT_EQ(r.GetPosition(), 0u);
    r.SkipBits(0);
    EXPECT_EQ(r.GetPosition(), 0u);
    EXPECT_EQ(r.GetBits(3), 7u);
    EXPECT_EQ(r.GetBits(32), 0x1Fu);
}

// A stream that ends inside the span: a short word read yields 0, the bits are 0, and the span's
// bytes are still counted.
TEST(BitReader, StreamRunningDryInsideTheSpan)
{
    Stream s({0xFF, 0xFF, 0xFF});
    BitReader r(s.fs, 8);
    EXPECT_EQ(r.GetBits(32), 0u);
    EXPECT_EQ(r.GetBits(32), 0u);
    EXPECT_EQ(r.GetPosition(), 64u);
    EXPECT_EQ(r.GetBits(8), 0u);
}

TEST(BitReader, ManyBitsAtOnce)
{
    Stream s({0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A, 0x01});
    BitReader r(s.fs, 9);
    EXPECT_EQ(r.GetBits(4), 0x8u);
    EXPECT_EQ(r.GetBits(32), 0x01234567u);
    EXPECT_EQ(r.GetBits(32), 0x19ABCDEFu);
    EXPECT_EQ(r.GetBits(4), 0x0u);
}

} // namespace

namespace {

// A stream that hands over its bytes in pieces (at most `limit` per read call) gives the same
// bits, bit positions, stream positions and end-of-stream flags as one that hands over all that
// is asked for: every read goes on until it has its bytes or the stream has ended.
TEST(BitReader, StreamsDeliveringInPieces)
{
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 29 + 3);
    struct Step {
        enum { Bits, Skip } kind;
        uint32_t n;
    };
    const Step steps[] = {{Step::Bits, 1}, {Step::Bits, 7}, {Step::Skip, 256}, {Step::Bits, 32},
        {Step::Skip, 13}, {Step::Bits, 16}, {Step::Skip, 75}, {Step::Bits, 32}, {Step::Skip, 600},
        {Step::Bits, 32}};
    auto play = [&](uint32_t span, size_t available, size_t limit) {
        testfiles::ExactBytes bytes(
            std::vector<uint8_t>(data.begin(), data.begin() + long(available)));
        FileStream fs;
        fs.Open(bytes.stream(limit));
        fs.Skip(1);
        std::vector<uint64_t> trace; // after each step: value, bit position, stream position, flag
        BitReader r(fs, span);
        for (const Step& s : steps) {
            if (s.kind == Step::Bits)
                trace.push_back(r.GetBits(s.n));
            else
                r.SkipBits(s.n);
            trace.push_back(r.GetPosition());
            trace.push_back(static_cast<uint64_t>(fs.GetPosition()));
            trace.push_back(fs.Is_Eos());
        }
        fs.Close();
        return trace;
    };
    for (uint32_t span : {0u, 1u, 4u, 5u, 9u, 40u, 150u}) {
        // The whole span there, and the stream ending inside it.
        for (size_t available : {size_t{200}, size_t{1 + span * 2 / 3}}) {
            const std::vector<uint64_t> whole = play(span, available, 0);
            for (size_t limit : {1, 3, 4, 7, 8, 64, 4096}) {
                SCOPED_TRACE("span " + std::to_string(span) + ", stream of "
                    + std::to_string(available) + " bytes, " + std::to_string(limit)
                    + " bytes per call");
                EXPECT_EQ(play(span, available, limit), whole);
            }
        }
    }

    // Skipping 256 bits over a stream that hands over 8 bytes per call lands on byte 32.
    testfiles::ExactBytes bytes(data);
    FileStream fs;
    fs.Open(bytes.stream(8));
    BitReader r(fs, 100);
    r.SkipBits(256);
    EXPECT_EQ(r.GetBits(32),
        uint32_t(data[32]) | uint32_t(data[33]) << 8 | uint32_t(data[34]) << 16
            | uint32_t(data[35]) << 24);
    EXPECT_EQ(fs.GetPosition(), 36);
    fs.Close();
}

} // namespace
