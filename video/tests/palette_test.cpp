// Palette chunks: literal entries, skip and copy runs (including copies that reach past the last
// entry), the chunk's declared length, and the palette-changed flag.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <vector>

using namespace smkwriter;
using testfiles::OpenedFile;

namespace {

using Rgb = std::array<uint8_t, 3>;

// 6-bit components to the 8 bits a palette holds: 0 -> 0, 1 -> 4, 16 -> 65, 32 -> 130, 63 -> 255.
uint8_t eight(uint8_t six)
{
    return static_cast<uint8_t>(six << 2 | six >> 4);
}

PaletteChunk chunk(std::vector<PaletteOp> ops)
{
    PaletteChunk c;
    c.ops = std::move(ops);
    c.completeWithSkips();
    return c;
}

// A 4 x 4 file with one palette chunk per frame (or none where the chunk is absent).
File paletteFile(const std::vector<std::optional<PaletteChunk>>& chunks)
{
    File f;
    f.width = 4;
    f.height = 4;
    for (const auto& c : chunks) {
        Frame frame = testfiles::videoFrame({BlockRun::fill(1, 0x5A)});
        frame.palette = c;
        f.frames.push_back(frame);
    }
    return testfiles::fitted(f);
}

Rgb entry(const std::vector<uint8_t>& palette, size_t i)
{
    return {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]};
}

// Literal ops for entries 0..n-1 with distinct colours (i, 63 - i, i / 2), 6-bit.
std::vector<PaletteOp> literals(unsigned n)
{
    std::vector<PaletteOp> ops;
    for (unsigned i = 0; i < n; ++i)
        ops.push_back(PaletteOp::literal(static_cast<uint8_t>(i % 64),
            static_cast<uint8_t>(63 - i % 64), static_cast<uint8_t>(i / 2 % 64)));
    return ops;
}

Rgb literalColour(unsigned i)
{
    return {eight(i % 64), eight(static_cast<uint8_t>(63 - i % 64)), eight(i / 2 % 64)};
}

TEST(Palette, LiteralEntriesExpandSixBitComponents)
{
    // Only the low 6 bits of the green and blue bytes count.
    OpenedFile o(paletteFile({chunk({PaletteOp::literal(0x3F, 0x7F, 0xC0),
        PaletteOp::literal(0x10, 0x20, 0x41), PaletteOp::literal(0, 0xFF, 0x3E)})}));
    ASSERT_TRUE(o.opened);
    o.decoder.GetNextFrame();
    const std::vector<uint8_t> p = o.palette();
    EXPECT_EQ(entry(p, 0), (Rgb{255, 255, 0}));
    EXPECT_EQ(entry(p, 1), (Rgb{65, 130, 4}));
    EXPECT_EQ(entry(p, 2), (Rgb{0, 255, 251}));
    EXPECT_EQ(entry(p, 3), (Rgb{0, 0, 0}));
}

TEST(Palette, RunsAgainstThePreviousPalette)
{
    struct Case {
        const char* name;
        std::vector<PaletteOp> second; // applied over a first palette of 256 literal entries
        std::vector<std::pair<unsigned, unsigned>>
            expected;                                  // (entry, colour of first-palette entry)
        std::vector<std::pair<unsigned, Rgb>> literal; // (entry, colour)
    };
    const Rgb x{eight(9), eight(9), eight(9)};
    const Case cases[] = {
        {"skip keeps entries", {PaletteOp::skip(1), PaletteOp::literal(9, 9, 9)},
            {{0, 0}, {2, 2}, {255, 255}}, {{1, x}}},
        {"copy 0x41 from 0x10", {PaletteOp::skip(5), PaletteOp::copy(2, 0x10)},
            {{4, 4}, {5, 16}, {6, 17}, {7, 7}}, {}},
        {"copy reads the palette as it was before the chunk",
            {PaletteOp::literal(9, 9, 9), PaletteOp::copy(1, 0)}, {{1, 0}, {2, 2}}, {{0, x}}},
        {"copy onto itself shifted", {PaletteOp::copy(64, 1)}, {{0, 1}, {63, 64}, {64, 64}}, {}},
        {"copy past entry 255: those entries keep their values",
            {PaletteOp::skip(2), PaletteOp::copy(4, 254), PaletteOp::literal(9, 9, 9)},
            {{2, 254}, {3, 255}, {4, 4}, {5, 5}, {7, 7}}, {{6, x}}},
        {"copy from 255 of 64 entries", {PaletteOp::copy(64, 255), PaletteOp::literal(9, 9, 9)},
            {{0, 255}, {1, 1}, {63, 63}}, {{64, x}}},
        {"copy stops at the last entry",
            {PaletteOp::skip(128), PaletteOp::skip(126), PaletteOp::copy(4, 0)},
            {{253, 253}, {254, 0}, {255, 1}}, {}},
    };
    std::vector<PaletteOp> first;
    for (unsigned i = 0; i < 256; ++i)
        first.push_back(literals(256)[i]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedFile o(paletteFile({chunk(first), chunk(c.second)}));
        ASSERT_TRUE(o.opened);
        o.decoder.GetNextFrame();
        const std::vector<uint8_t> before = o.palette();
        for (unsigned i = 0; i < 256; ++i)
            ASSERT_EQ(entry(before, i), literalColour(i));
        o.decoder.GetNextFrame();
        const std::vector<uint8_t> after = o.palette();
        for (const auto& [at, from] : c.expected)
            EXPECT_EQ(entry(after, at), literalColour(from)) << "entry " << at;
        for (const auto& [at, rgb] : c.literal)
            EXPECT_EQ(entry(after, at), rgb) << "entry " << at;
        // The video after the chunk is found at the chunk's end.
        EXPECT_EQ(o.picture(), std::vector<uint8_t>(16, 0x5A));
    }
}

// The chunk is 4 x L bytes whatever its ops consume: the video that follows is found either way.
TEST(Palette, ChunkEndComesFromItsLengthByte)
{
    struct Case {
        const char* name;
        std::vector<PaletteOp> ops;
        uint8_t lengthByte;
    };
    const Case cases[] = {
        {"length 1 with two skips and a spare byte", {PaletteOp::skip(128), PaletteOp::skip(128)},
            1},
        {"padded chunk", {PaletteOp::literal(1, 2, 3), PaletteOp::skip(128), PaletteOp::skip(127)},
            40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PaletteChunk pc;
        pc.ops = c.ops;
        pc.lengthByte = c.lengthByte;
        Layout layout;
        const File f = paletteFile({pc});
        OpenedFile o(write(f, &layout));
        ASSERT_TRUE(o.opened);
        EXPECT_EQ(layout.videoOffsets[0] - layout.packetOffsets[0], 4u * c.lengthByte);
        o.decoder.GetNextFrame();
        EXPECT_TRUE(o.decoder.DidPaletteChange());
        EXPECT_EQ(o.picture(), std::vector<uint8_t>(16, 0x5A));
        EXPECT_EQ(o.decoder.nextPos, layout.packetOffsets[0] + layout.packetSizes[0]);
    }
}

TEST(Palette, ChangedFlagIsReportedOnce)
{
    OpenedFile o(paletteFile(
        {chunk({PaletteOp::skip(128), PaletteOp::skip(128)}), std::nullopt, chunk(literals(1))}));
    ASSERT_TRUE(o.opened);
    EXPECT_FALSE(o.decoder.DidPaletteChange());
    o.decoder.GetNextFrame();
    EXPECT_TRUE(o.decoder.DidPaletteChange()); // even though no entry changed
    EXPECT_FALSE(o.decoder.DidPaletteChange());
    o.decoder.GetNextFrame();
    EXPECT_FALSE(o.decoder.DidPaletteChange());
    o.decoder.GetNextFrame();
    o.decoder.GetNextFrame(); // past the end: nothing read, nothing changes
    EXPECT_TRUE(o.decoder.DidPaletteChange());
    EXPECT_FALSE(o.decoder.DidPaletteChange());
}

} // namespace
