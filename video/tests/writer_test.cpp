// The fixture writer's own contract, which the benchmark, the fuzz seeds and the sample-video
// generator rely on: bit order, tree building, the cache model, the file layout, and refusals of
// descriptions that cannot be written.
#include "SmackerWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace smkwriter;

namespace {

// Assembles four bytes, lowest address first, so 03 00 00 00 reads as 3. The caller must keep at +
// 3 inside the vector, since operator[] does not check.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    // The casts matter for the top byte: a uint8_t promotes to signed int, and shifting 0x80 or
    // more by 24 would go past its positive range.
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// 0x8001 has only its lowest and highest bits set, so swapped bytes or reversed bits would both
// show in the result.
TEST(Writer, BitsGoLeastSignificantFirst)
{
    BitWriter w;
    w.putBits(0x8001, 16);
    w.putBit(true);
    EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0x01, 0x80, 0x01}));
    EXPECT_EQ(w.bitCount(), 17u);
    // Padding moves the next write to a fresh byte. Without it the two bits would land beside the
    // 17th and make the third byte 0x07 instead of adding 0x03.
    w.padToByte();
    w.putBits(0x3, 2);
    EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0x01, 0x80, 0x01, 0x03}));
}

// Checks the length limit together with completeness: capping the depth must neither lose a rare
// value nor leave a bit pattern without a leaf.
TEST(Writer, HuffmanLengthsAreBoundedAndComplete)
{
    // Fibonacci counts make an unbounded Huffman code 39 levels deep.
    std::map<uint32_t, uint64_t> counts;
    uint64_t a = 1, b = 1;
    for (uint32_t v = 0; v < 40; ++v) {
        counts[v] = a;
        const uint64_t next = a + b;
        a = b;
        b = next;
    }
    const Tree t = Tree::fromCounts(counts, 16);
    // Adds up 2^-length over all the codes. The sum is 1 exactly when the prefix code is complete;
    // a smaller sum would mean unused bit patterns.
    double kraft = 0;
    for (uint32_t v = 0; v < 40; ++v) {
        const std::optional<Code> c = t.codeOf(v);
        // ASSERT rather than EXPECT, because the lines below dereference the optional.
        ASSERT_TRUE(c.has_value()) << v;
        EXPECT_LE(c->length, 16u);
        kraft += std::ldexp(1.0, -static_cast<int>(c->length));
    }
    // With lengths of at most 16 each term is a power of two that a double holds exactly, so no
    // rounding blurs the comparison.
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    // A lone value needs no branch: the tree is just a root leaf, whatever its count.
    EXPECT_EQ(Tree::fromCounts({{7, 100}}).leaves(), std::vector<uint32_t>{7});
}

// Follows the encoder's cache through a short sequence, checking the cache and the emitted bits,
// since the encoder has to pick codes from the same cache state that a decoder will have.
TEST(Writer, CacheModelFollowsTheDecodedValues)
{
    // 5 has a leaf of its own; every other value only exists while it is cached.
    const HeaderTree h = HeaderTree::of(
        Tree::node(Tree::leaf(5),
            Tree::node(Tree::leaf(0x100), Tree::node(Tree::leaf(0x200), Tree::leaf(0x300)))),
        {0x100, 0x200, 0x300});
    TreeEncoder e(h);
    e.resetCache();
    BitWriter w;
    // After the reset all three slots hold 0, so 0 can be written through an escape although no
    // leaf carries it. 7 is neither a leaf nor cached.
    EXPECT_TRUE(e.canEncode(0));
    EXPECT_FALSE(e.canEncode(7));
    e.encode(w, 5);
    EXPECT_EQ(e.cache(), (std::array<uint16_t, 3>{5, 0, 0}));
    // Slots 1 and 2 both hold 0 here and the lower one is used. Escape 2 (111) would make the
    // final byte 0x0E.
    e.encode(w, 0); // through escape 1
    EXPECT_EQ(e.cache(), (std::array<uint16_t, 3>{0, 5, 0}));
    // 5 is now reachable both by its own leaf (0) and through escape 1 (110); the one-bit leaf is
    // expected.
    e.encode(w, 5);
    EXPECT_EQ(e.cache(), (std::array<uint16_t, 3>{5, 0, 5}));
    EXPECT_THROW(e.encode(w, 9), WriterError);
    e.resetCache();
    EXPECT_EQ(e.cache(), (std::array<uint16_t, 3>{0, 0, 0}));
    // Bits: 5 = "0", escape 1 ("110") for 0, then "0" again.
    EXPECT_EQ(w.bytes(), (std::vector<uint8_t>{0x06}));
}

// Writes a small three-frame sequence and checks the header fields, the offsets reported in Layout
// and the packet sizes against one another.
TEST(Writer, LayoutOfAFile)
{
    PictureSequence seq;
    seq.width = 16;
    seq.height = 8;
    seq.sampleRate = 22050;
    seq.sixteenBit = true;
    for (int f = 0; f < 3; ++f) {
        PictureFrame frame;
        frame.pixels.assign(16 * 8, static_cast<uint8_t>(f * 3));
        // 9 differs from each frame's background (0, 3 and 6), so no picture is a single flat
        // colour.
        frame.pixels[5] = 9;
        frame.palette.assign(256, {static_cast<uint8_t>(40 * f), 0, 0});
        // The first frame carries the most sound; a later frame with more than the first is
        // refused, as the test of refusals below shows.
        frame.pcm.assign(f == 0 ? 22 : 10, static_cast<uint8_t>(f));
        seq.frames.push_back(frame);
    }
    Layout layout;
    const File file = describeSequence(seq);
    const std::vector<uint8_t> bytes = write(file, &layout);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "SMK4");
    EXPECT_EQ(le32(bytes, 12), 3u);
    // The rate sits in the low bits and bits 29 to 31 are set above it, giving 0xE0005622.
    EXPECT_EQ(le32(bytes, 72), 22050u | 1u << 29 | 0xC0000000u);
    // After the 104 fixed bytes come a 4-byte size and a 1-byte flag for each frame, so three
    // frames put the trees at 119.
    EXPECT_EQ(layout.treeOffset, 104u + 5 * 3);
    EXPECT_EQ(layout.firstFrameOffset, layout.treeOffset + le32(bytes, 52));
    // Running position: each packet must begin where the one before ended, and the last must end
    // the file, which rules out gaps and trailing bytes.
    uint32_t at = layout.firstFrameOffset;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(layout.packetOffsets[i], at);
        EXPECT_EQ(layout.packetSizes[i] % 4, 0u); // packets end on a 32-bit boundary
        EXPECT_EQ(le32(bytes, 104 + 4 * i), layout.packetSizes[i]);
        at += layout.packetSizes[i];
    }
    EXPECT_EQ(at, bytes.size());
    // Each tree's size field allows 4 bytes for every node, leaves and inner nodes alike, and for
    // the three cache entries, as decoders that count the size against every node need.
    const HeaderTree* trees[4] = {&file.monoMap, &file.monoColour, &file.full, &file.type};
    // The four size fields lie at 56, 60, 64 and 68, in the order of the array. A tree with two
    // leaves has three nodes, so its field would be 4 * (3 + 3) = 24.
    for (size_t t = 0; t < 4; ++t)
        EXPECT_EQ(le32(bytes, 56 + 4 * t), 4 * (trees[t]->big.nodes().size() + 3)) << t;
    // The flag bytes follow the three 4-byte sizes, hence 104 + 12. The palette's red changes with
    // each frame (0, 40, 80) and each frame has sound, so all three flags agree.
    EXPECT_EQ(bytes[104 + 12], 0x03); // palette and track 0
    EXPECT_EQ(bytes[104 + 13], 0x03);
    EXPECT_EQ(bytes[104 + 14], 0x03);
}

// Each case wraps its whole construction in a callable, because the refusal may come while an
// operation is built, while trees are fitted, or only in write.
TEST(Writer, RefusesWhatCannotBeWritten)
{
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    // One 4x4 block filled by one run. The trees are not fitted yet, so a case must set them or
    // call fitTrees after its changes.
    auto plainFile = [] {
        File f;
        f.width = 4;
        f.height = 4;
        Frame frame;
        frame.video.runs = {BlockRun::fill(1, 3)};
        f.frames.push_back(frame);
        return f;
    };
    // Builds one blank frame per entry, the entry being that frame's count of sound bytes.
    auto sequence = [](std::vector<size_t> pcmBytes) {
        PictureSequence s;
        s.width = 4;
        s.height = 4;
        s.sampleRate = 11025;
        for (size_t n : pcmBytes) {
            PictureFrame frame;
            frame.pixels.assign(16, 0);
            frame.pcm.assign(n, 0x80);
            s.frames.push_back(frame);
        }
        return s;
    };
    const Case cases[] = {
        {"a value the tree lacks",
            [&] {
                File f = plainFile();
                // The type tree's only leaf is the code for colour 4, while the frame's run needs
                // the one for colour 3.
                f.type = HeaderTree::of(Tree::leaf(BlockRun::fill(1, 4).typeCode()));
                write(f);
            }},
        {"a run length no type code holds", [] { BlockRun::skip(60).typeCode(); }},
        {"doubled blocks in SMK2",
            [&] {
                File f = plainFile();
                f.smk4 = false;
                f.frames[0].video.runs = {BlockRun::fullRun({BlockPixels{}}, FullMode::Doubled)};
                fitTrees(f);
                write(f);
            }},
        {"a mono run without its blocks",
            [&] {
                File f = plainFile();
                BlockRun r = BlockRun::monoRun({});
                // Sets the length apart from the empty block list, so the run claims one block it
                // has no pixels for. With no write here, the refusal must come by fitTrees at the
                // latest.
                r.length = 1;
                f.frames[0].video.runs = {r};
                fitTrees(f);
            }},
        {"skip of 0", [] { PaletteOp::skip(0); }},
        {"skip of 129", [] { PaletteOp::skip(129); }},
        {"copy of 65", [] { PaletteOp::copy(65, 0); }},
        {"literal red of 64", [] { PaletteOp::literal(64, 0, 0); }},
        {"audio with the wrong number of trees",
            [&] {
                File f = plainFile();
                f.frames[0].audio[0] = AudioChunk::stereo8({1, 2, 3, 4});
                f.frames[0].audio[0]->trees = {Tree::leaf(0)};
                fitTrees(f);
                write(f);
            }},
        {"incomplete code lengths",
            [] {
                // Lengths 1 and 2 fill 1/2 + 1/4 of the code space, leaving one two-bit pattern
                // without a value.
                Tree::fromLengths({{1, 1}, {2, 2}});
            }},
        {"over-subscribed code lengths",
            [] {
                // Three one-bit codes would need 3/2 of the code space.
                Tree::fromLengths({{1, 1}, {2, 1}, {3, 1}});
            }},
        {"more sound after the first frame",
            [&] {
                encodeSequence(sequence({8, 10}));
            }},
        {"a first frame of 4 sound bytes",
            [&] {
                encodeSequence(sequence({4, 4}));
            }},
        {"a picture of the wrong size",
            [&] {
                PictureSequence s = sequence({8});
                s.frames[0].pixels.pop_back();
                encodeSequence(s);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.write(), WriterError);
    }
}

// Constructs on which decoders disagree are written only on request.
TEST(Writer, DisputedConstructsOnlyOnRequest)
{
    // make turns a file that is already valid into a disputed one.
    struct Case {
        const char* name;
        std::function<void(File&)> make;
    };
    const Case cases[] = {
        {"audio starting after frame 0",
            [](File& f) {
                f.frames[0].audio[0].reset();
                f.frames[1].audio[0] = AudioChunk::mono8({1, 2, 3, 4, 5});
            }},
        {"a first chunk of 4 bytes", [](File& f) { f.frames[0].audio[0]->pcm.resize(4); }},
        {"a chunk wider than its track",
            [](File& f) {
                f.frames[1].audio[0] = AudioChunk::mono16({1, 2, 3});
            }},
        {"a chunk without data",
            [](File& f) {
                f.frames[1].audio[0] = AudioChunk::mono8({1, 2});
                f.frames[1].audio[0]->dataPresent = false;
            }},
        {"no video data", [](File& f) { f.frames[1].video.raw = std::vector<uint8_t>{}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        f.width = 4;
        f.height = 4;
        f.tracks[0] = TrackInfo{22050, false, false};
        // Two frames, because several cases alter the second one.
        for (uint8_t colour : {1, 2}) {
            Frame frame;
            frame.video.runs = {BlockRun::fill(1, colour)};
            f.frames.push_back(frame);
        }
        // Five bytes, since a first chunk of four is itself one of the disputed cases.
        f.frames[0].audio[0] = AudioChunk::mono8({1, 2, 3, 4, 5});
        fitTrees(f);
        // The unchanged file must pass first, so that the later refusal can only come from what
        // make did. Setting allowDisputed then has to lift it with nothing else altered.
        EXPECT_NO_THROW(write(f));
        c.make(f);
        EXPECT_THROW(write(f), WriterError);
        f.allowDisputed = true;
        EXPECT_NO_THROW(write(f));
    }

    // A picture without a whole block still gets video data in every frame.
    PictureSequence tiny;
    // 3x3 is smaller than one 4x4 block. With no sound or palette given, the expected 4 bytes are
    // the smallest non-empty packet that ends on a 32-bit boundary.
    tiny.width = 3;
    tiny.height = 3;
    tiny.frames.resize(2);
    for (PictureFrame& frame : tiny.frames)
        frame.pixels.assign(9, 7);
    Layout layout;
    write(describeSequence(tiny), &layout);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(layout.packetSizes[i], 4u) << i;
}

} // namespace
