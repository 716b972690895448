// The bit reader: bit order, fetching words and single bytes, the span's end, and streams that
// run dry inside a span.
#include "TestFiles.h"

#include <gtest/gtest.h>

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
