// Video data: block grid, the four block kinds, the SMK4 full-block modes, run lengths, the
// recent-value caches across blocks and frames, long codes, and packets whose video data is cut.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace smkwriter;
using testfiles::OpenedFile;
using testfiles::pixels;

namespace {

BlockPixels monoPixels(const MonoBlock& m)
{
    BlockPixels p{};
    for (int i = 0; i < 16; ++i)
        p[i] = (m.mask >> i) & 1 ? m.high : m.low;
    return p;
}

// Writes block b of a picture `width` pixels wide.
void paint(std::vector<uint8_t>& picture, uint32_t width, uint32_t b, const BlockPixels& p)
{
    const uint32_t across = width / 4;
    for (uint32_t i = 0; i < 16; ++i)
        picture[(4 * (b / across) + i / 4) * width + 4 * (b % across) + i % 4] = p[i];
}

std::vector<std::vector<uint8_t>> play(const File& f)
{
    OpenedFile o(f);
    EXPECT_TRUE(o.opened);
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t i = 0; i < o.decoder.GetNumFrames(); ++i) {
        o.decoder.GetNextFrame();
        out.push_back(o.picture());
    }
    return out;
}

const BlockPixels kSixteen = {
    0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F};
const BlockPixels kDoubled = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
const BlockPixels kLineDoubled = {1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8};

// An 8 x 4 picture (two blocks): frame 0 fills it with 0x11, frame 1 is the case's runs.
TEST(BlockKinds, PaintTwoBlocks)
{
    struct Case {
        const char* name;
        bool smk4;
        std::vector<BlockRun> runs;
        std::vector<std::string> expected;
    };
    BlockRun skipWithColour = BlockRun::skip(2);
    skipWithColour.colour = 0x99;
    const Case cases[] = {
        {"fill", true, {BlockRun::fill(2, 0xAB)},
            {"ab ab ab ab ab ab ab ab", "ab ab ab ab ab ab ab ab", "ab ab ab ab ab ab ab ab",
                "ab ab ab ab ab ab ab ab"}},
        {"skip keeps the previous frame", true, {skipWithColour},
            {"11 11 11 11 11 11 11 11", "11 11 11 11 11 11 11 11", "11 11 11 11 11 11 11 11",
                "11 11 11 11 11 11 11 11"}},
        {"mono: colours, then mask", true,
            {BlockRun::monoRun({{0x12, 0x34, 0x0001}, {0xA0, 0x0B, 0x8421}})},
            {"12 34 34 34 a0 0b 0b 0b", "34 34 34 34 0b a0 0b 0b", "34 34 34 34 0b 0b a0 0b",
                "34 34 34 34 0b 0b 0b a0"}},
        {"full, SMK2", false, {BlockRun::fullRun({kSixteen, kLineDoubled})},
            {"40 41 42 43 01 02 03 04", "44 45 46 47 01 02 03 04", "48 49 4a 4b 05 06 07 08",
                "4c 4d 4e 4f 05 06 07 08"}},
        {"full plain, SMK4", true, {BlockRun::fullRun({kSixteen, kDoubled})},
            {"40 41 42 43 01 01 02 02", "44 45 46 47 01 01 02 02", "48 49 4a 4b 03 03 04 04",
                "4c 4d 4e 4f 03 03 04 04"}},
        {"full doubled", true, {BlockRun::fullRun({kDoubled, kDoubled}, FullMode::Doubled)},
            {"01 01 02 02 01 01 02 02", "01 01 02 02 01 01 02 02", "03 03 04 04 03 03 04 04",
                "03 03 04 04 03 03 04 04"}},
        {"full line-doubled", true,
            {BlockRun::fullRun({kLineDoubled, kDoubled}, FullMode::LineDoubled)},
            {"01 02 03 04 01 01 02 02", "01 02 03 04 01 01 02 02", "05 06 07 08 03 03 04 04",
                "05 06 07 08 03 03 04 04"}},
        {"kinds in turn", true, {BlockRun::fill(1, 0x77), BlockRun::skip(1)},
            {"77 77 77 77 11 11 11 11", "77 77 77 77 11 11 11 11", "77 77 77 77 11 11 11 11",
                "77 77 77 77 11 11 11 11"}},
        {"a run ends at the last block", true, {BlockRun::fill(2048, 5)},
            {"05 05 05 05 05 05 05 05", "05 05 05 05 05 05 05 05", "05 05 05 05 05 05 05 05",
                "05 05 05 05 05 05 05 05"}},
        {"a mono run cut by the frame's end", true,
            {BlockRun::skip(1),
                [] {
                    BlockRun r = BlockRun::monoRun({{0xEE, 0xDD, 0xFFF0}});
                    r.length = 7; // the six blocks past the end are neither read nor painted
                    return r;
                }()},
            {"11 11 11 11 dd dd dd dd", "11 11 11 11 ee ee ee ee", "11 11 11 11 ee ee ee ee",
                "11 11 11 11 ee ee ee ee"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        f.smk4 = c.smk4;
        f.width = 8;
        f.height = 4;
        f.frames.push_back(testfiles::videoFrame({BlockRun::fill(2, 0x11)}));
        f.frames.push_back(testfiles::videoFrame(c.runs));
        const auto frames = play(testfiles::fitted(f));
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[1], pixels(c.expected));
    }
}

// Hand-assembled bits pin the order of the pairs: with pair A = 0x2211 (code 0) and B = 0x4433
// (code 1), each plain row is the second pair's bytes, then the first's.
TEST(BlockKinds, FullBlockPairOrderAndModeBits)
{
    struct Case {
        const char* name;
        bool smk4;
        const char* bits; // mode bits, then pair codes
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"SMK2 reads no mode bits", false, "01010101",
            {"33 44 11 22", "33 44 11 22", "33 44 11 22", "33 44 11 22"}},
        {"SMK4 plain: 0, 0", true,
            "00"
            "01011001",
            {"33 44 11 22", "33 44 11 22", "11 22 33 44", "33 44 11 22"}},
        {"SMK4 doubled: 1", true,
            "1"
            "01",
            {"11 11 22 22", "11 11 22 22", "33 33 44 44", "33 33 44 44"}},
        {"SMK4 line-doubled: 0, 1", true,
            "01"
            "0110",
            {"33 44 11 22", "33 44 11 22", "11 22 33 44", "11 22 33 44"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        f.smk4 = c.smk4;
        f.width = 4;
        f.height = 4;
        f.type = HeaderTree::of(Tree::leaf(BlockRun::fullRun({kSixteen}).typeCode())); // no bits
        f.full = HeaderTree::of(Tree::node(Tree::leaf(0x2211), Tree::leaf(0x4433)));
        BitWriter bits;
        for (const char* p = c.bits; *p; ++p)
            bits.putBit(*p == '1');
        Frame frame;
        frame.video.raw = bits.bytes();
        f.frames.push_back(frame);
        const auto frames = play(f);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], pixels(c.expected));
    }
}

// Every run length a type code can hold, in a row of 2050 blocks: frame k paints a fill run of
// the k-th length, then fills the rest with another colour.
TEST(BlockRuns, EveryRunLength)
{
    const uint32_t blocks = 2050;
    File f;
    f.width = 4 * blocks;
    f.height = 4;
    std::vector<uint32_t> lengths;
    for (uint32_t i = 1; i <= 59; ++i)
        lengths.push_back(i);
    for (uint32_t l : {128u, 256u, 512u, 1024u, 2048u})
        lengths.push_back(l);
    for (uint32_t l : lengths)
        f.frames.push_back(testfiles::videoFrame(
            {BlockRun::fill(l, 0x10), BlockRun::fill(2048, 0x20), BlockRun::fill(2048, 0x20)}));
    const auto pictures = play(testfiles::fitted(f));
    ASSERT_EQ(pictures.size(), lengths.size());
    for (size_t k = 0; k < lengths.size(); ++k) {
        std::vector<uint8_t> expected(size_t(4) * f.width);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = (i % f.width) / 4 < lengths[k] ? 0x10 : 0x20;
        EXPECT_EQ(pictures[k], expected) << "run of " << lengths[k];
    }
}

TEST(BlockGrid, PixelsOutsideTheGridStayZero)
{
    struct Case {
        uint32_t width, height;
    };
    for (const Case c : {Case{320, 200}, Case{322, 202}, Case{3, 8}, Case{8, 3}, Case{7, 5}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        File f;
        f.width = c.width;
        f.height = c.height;
        // 4000 blocks at most: the second run stops at the last block.
        f.frames.push_back(
            testfiles::videoFrame({BlockRun::fill(2048, 9), BlockRun::fill(2048, 9)}));
        f.frames.push_back(
            testfiles::videoFrame({BlockRun::fill(2048, 9), BlockRun::fill(2048, 9)}));
        f.type = HeaderTree::of(Tree::leaf(BlockRun::fill(2048, 9).typeCode()));
        f.allowDisputed = true; // a one-leaf tree codes the runs in 0 bits: no video data
        const auto frames = play(f);
        std::vector<uint8_t> expected(size_t(c.width) * c.height, 0);
        for (uint32_t y = 0; y < c.height / 4 * 4; ++y)
            for (uint32_t x = 0; x < c.width / 4 * 4; ++x)
                expected[y * c.width + x] = 9;
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0], expected);
        EXPECT_EQ(frames[1], expected);
    }
}

// Repeated values are coded through the escape leaves, which yield the cached recent values;
// the caches start at 0, 0, 0 in every frame.
TEST(RecentValues, CachesWorkAcrossBlocksAndRestartEachFrame)
{
    const MonoBlock x{0x01, 0x02, 0x00FF}, y{0x03, 0x04, 0xFF00}, z{0x00, 0x00, 0x0000};
    const std::vector<std::vector<MonoBlock>> frames = {
        {x, y, x, y, y, x},
        {z, x, x, y, z, x}, // starts with 0, 0: found only in the freshly cleared cache
        {y, y, y, y, y, y},
    };
    File f;
    f.width = 24;
    f.height = 4;
    for (const auto& blocks : frames)
        f.frames.push_back(testfiles::videoFrame({BlockRun::monoRun(blocks)}));
    f = testfiles::fitted(f);
    // Repeats are coded through the cache leaves, so the picture depends on the cache.
    const std::vector<uint32_t> leaves = f.monoColour.big.leaves();
    EXPECT_NE(std::find(leaves.begin(), leaves.end(), f.monoColour.escapes[0]), leaves.end());
    EXPECT_NE(std::find(leaves.begin(), leaves.end(), f.monoColour.escapes[1]), leaves.end());

    const auto pictures = play(f);
    ASSERT_EQ(pictures.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> expected(24 * 4);
        for (uint32_t b = 0; b < 6; ++b)
            paint(expected, 24, b, monoPixels(frames[i][b]));
        EXPECT_EQ(pictures[i], expected);
    }
}

// Full blocks that use every one of the 65536 pair values leave no value to spare for escapes:
// the tree then has all three escapes at 0, a fixed leaf 0 and a later cache leaf 0.
TEST(RecentValues, EveryPairValueInUse)
{
    File f;
    f.width = 512;
    f.height = 64;
    const uint32_t blocks = 128 * 16;
    std::vector<std::vector<uint8_t>> expected;
    for (uint32_t frame = 0; frame < 5; ++frame) {
        std::vector<BlockPixels> full;
        std::vector<uint8_t> picture(512 * 64);
        for (uint32_t b = 0; b < blocks; ++b) {
            BlockPixels p;
            for (uint32_t j = 0; j < 8; ++j) {
                // Frames 0-3 hold each pair value once; frame 4 repeats one pair per block.
                const uint32_t v = frame < 4 ? (frame * blocks + b) * 8 + j : b * 31;
                p[2 * j] = static_cast<uint8_t>(v & 0xFF);
                p[2 * j + 1] = static_cast<uint8_t>(v >> 8);
            }
            full.push_back(p);
            paint(picture, 512, b, p);
        }
        std::vector<BlockRun> runs;
        for (uint32_t at = 0; at < blocks; at += 1024)
            runs.push_back(BlockRun::fullRun(
                std::vector<BlockPixels>(full.begin() + at, full.begin() + at + 1024)));
        f.frames.push_back(testfiles::videoFrame(runs));
        expected.push_back(picture);
    }
    f = testfiles::fitted(f);
    EXPECT_EQ(f.full.escapes, (std::array<uint16_t, 3>{0, 0, 0}));
    EXPECT_EQ(play(f), expected);
}

// Codes far longer than any lookup table: a chain tree of type codes 41 levels deep, and full
// pairs with codes of 1 to 20 bits.
TEST(LongCodes, DeepLeavesDecode)
{
    const uint32_t blocks = 41;
    File f;
    f.width = 4 * blocks;
    f.height = 8;
    Tree chain = Tree::leaf(BlockRun::fill(1, 41).typeCode());
    for (int c = 40; c >= 1; --c)
        chain
            = Tree::node(Tree::leaf(BlockRun::fill(1, static_cast<uint8_t>(c)).typeCode()), chain);
    // The second row of blocks is one full run; its type code is the deepest leaf's sibling.
    std::vector<std::pair<uint32_t, unsigned>> pairLengths;
    for (unsigned len = 1; len <= 19; ++len)
        pairLengths.emplace_back(0x0101u * len, len);
    pairLengths.emplace_back(0x1414, 20);
    pairLengths.emplace_back(0x1515, 20);
    f.full = HeaderTree::of(Tree::fromLengths(pairLengths));

    std::vector<BlockRun> runs;
    std::vector<uint8_t> expected(size_t(f.width) * f.height, 0);
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint8_t colour = static_cast<uint8_t>(41 - b); // deepest first
        runs.push_back(BlockRun::fill(1, colour));
        BlockPixels p;
        p.fill(colour);
        paint(expected, f.width, b, p);
    }
    std::vector<BlockPixels> full;
    for (uint32_t b = 0; b < blocks; ++b) {
        BlockPixels p;
        for (int i = 0; i < 16; ++i) // pairs of equal pixels: pair values 0x0101 x (1..21)
            p[i] = static_cast<uint8_t>(1 + (b * 8 + i / 2) * 7 % 21);
        full.push_back(p);
        paint(expected, f.width, blocks + b, p);
    }
    BlockRun fullRun = BlockRun::fullRun(full);
    fullRun.length = 41;
    runs.push_back(fullRun);
    chain = Tree::node(chain, Tree::leaf(fullRun.typeCode()));
    f.type = HeaderTree::of(chain);
    f.frames.push_back(testfiles::videoFrame(runs));
    const auto pictures = play(f);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0], expected);
}

// The video data is read only up to the packet's declared end: past it every bit is 0. The type
// codes are 0 = fill 0x11, 10 = fill 0x22, 11 = fill 0x05; frame 0 fills everything with 0x05,
// frame 1 codes 64 blocks of 0x22 in 16 bytes after a 16-byte audio chunk.
TEST(PacketRemainder, VideoDataEndsWithThePacket)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> declared; // frame 1's table entry; by default its real size
        uint32_t blocksOf22;              // the others read zero bits and become 0x11
        bool painted;                     // false: no video data is read at all
    };
    const Case cases[] = {
        {"whole packet", std::nullopt, 64, true},
        {"four bytes of video data", 16 + 4, 16, true},
        {"four bytes, low bits set", 16 + 4 + 3, 16, true},
        {"no video data: only zero bits", 16, 0, true},
        {"chunks claim more than the packet", 12, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        f.width = 64 * 4;
        f.height = 4;
        f.tracks[0] = TrackInfo{22050, false, false};
        f.allowDisputed = true; // the track's only chunk comes in frame 1
        const BlockRun a = BlockRun::fill(1, 0x11), b = BlockRun::fill(1, 0x22);
        const BlockRun all = BlockRun::fill(128, 0x05); // ends at the last block
        f.type = HeaderTree::of(Tree::node(Tree::leaf(a.typeCode()),
            Tree::node(Tree::leaf(b.typeCode()), Tree::leaf(all.typeCode()))));
        f.frames.push_back(testfiles::videoFrame({all}));
        Frame frame = testfiles::videoFrame(std::vector<BlockRun>(64, b));
        AudioChunk chunk;
        chunk.raw = std::vector<uint8_t>(12, 0); // the track has no buffer: skipped whole
        frame.audio[0] = chunk;
        frame.size = c.declared;
        f.frames.push_back(frame);
        Layout layout;
        OpenedFile o(write(f, &layout));
        ASSERT_TRUE(o.opened);
        ASSERT_EQ(layout.packetSizes[1], 16u + 16u);
        o.decoder.GetNextFrame();
        o.decoder.GetNextFrame();
        std::vector<uint8_t> expected(64 * 16, 0x05);
        if (c.painted)
            for (uint32_t i = 0; i < expected.size(); ++i)
                expected[i] = (i % 256) / 4 < c.blocksOf22 ? 0x22 : 0x11;
        EXPECT_EQ(o.picture(), expected);
    }
}

// An audio chunk whose length field claims fewer than its own 4 bytes: the video data still ends
// with the packet, so the next packet is found where it starts.
TEST(PacketRemainder, AudioLengthBelowFourStaysInsideThePacket)
{
    for (uint8_t length : {0, 1, 2, 3}) {
        SCOPED_TRACE(int(length));
        const auto pictures = play(testfiles::audioLengthBelowFour(length));
        ASSERT_EQ(pictures.size(), 3u);
        EXPECT_EQ(pictures[1], std::vector<uint8_t>(32, 0x22));
        EXPECT_EQ(pictures[2], std::vector<uint8_t>(32, 0x33));
    }
}

} // namespace
