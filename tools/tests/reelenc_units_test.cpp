// Building blocks of the encoder: Huffman codes, palette chunks (the palettes themselves:
// reelenc_palette_test.cpp), the pictures kept between passes and the speed the progress line
// shows.
#include "Huffman.h"
#include "Palette.h"
#include "PictureCache.h"
#include "RecentRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace reelenc;
using smkcontainer::BitWriter;
using smkcontainer::HuffmanCode;

TEST(Huffman, CodesArePrefixFreeCompleteAndLimited)
{
    struct Row {
        const char* name;
        std::vector<uint64_t> counts;
        unsigned maxLength;
    };
    std::vector<uint64_t> skewed(300, 0);
    for (size_t i = 0; i < skewed.size(); ++i)
        skewed[i] = uint64_t(1) << (i % 40); // would need codes far longer than 16 bits
    const Row rows[] = {
        {"TwoSymbols", {5, 0, 7}, 16},
        {"OneSymbolGetsASibling", {0, 0, 0, 9}, 16},
        {"NoSymbolAtAll", {0, 0}, 16},
        {"Fibonacci", {1, 1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610, 987}, 8},
        {"Skewed", skewed, 16},
    };
    for (const Row& r : rows) {
        HuffmanCode code;
        code.build(r.counts, r.maxLength);
        double kraft = 0;
        for (uint32_t s : code.leaves()) {
            ASSERT_GE(code.length(s), 1u) << r.name;
            ASSERT_LE(code.length(s), r.maxLength) << r.name;
            kraft += std::ldexp(1.0, -int(code.length(s)));
        }
        EXPECT_DOUBLE_EQ(kraft, 1.0) << r.name;
        for (size_t s = 0; s < r.counts.size(); ++s) {
            EXPECT_TRUE(r.counts[s] == 0 || code.has(uint32_t(s))) << r.name << " symbol " << s;
        }

        // Walk the written tree with each symbol's code: it must end on that symbol's leaf.
        BitWriter tree;
        code.writeTree(tree, [&](uint32_t v) { tree.put(v, 16); });
        const size_t treeBits = tree.bitCount();
        const std::vector<uint8_t> bytes = tree.finish();
        auto bit = [&](size_t i) { return (bytes[i / 8] >> (i % 8)) & 1; };
        for (uint32_t s : code.leaves()) {
            // Find the leaf reached by the code: walk the pre-order shape.
            size_t pos = 0;
            std::function<int64_t(uint32_t, unsigned)> walk
                = [&](uint32_t path, unsigned depth) -> int64_t {
                const bool inner = bit(pos++);
                if (!inner) {
                    uint32_t v = 0;
                    for (int k = 0; k < 16; ++k)
                        v |= uint32_t(bit(pos++)) << k;
                    return depth == code.length(s) && path == code.bits(s) ? int64_t(v) : -1;
                }
                const int64_t left = walk(path, depth + 1);
                const int64_t right = walk(path | (1u << depth), depth + 1);
                return left >= 0 ? left : right;
            };
            EXPECT_EQ(walk(0, 0), int64_t(s)) << r.name;
            EXPECT_EQ(pos, treeBits) << r.name;
        }
    }
}

Palette gradient(int shift)
{
    Palette p;
    for (int i = 0; i < 256; ++i)
        p.entries[size_t(i)] = {uint8_t((i + shift) % 64), uint8_t(((i + shift) / 4) % 64),
            uint8_t(((i + shift) / 16) % 64)};
    return p;
}

TEST(PaletteChunk, SendsOnlyWhatChanged)
{
    const Palette a = gradient(0);
    // Unchanged: two skip runs of 128, in one 4-byte chunk.
    EXPECT_EQ(paletteChunk(a, a), (std::vector<uint8_t>{1, 0xFF, 0xFF, 0}));
    // Shifted by one entry: copy runs of 64 from the previous palette, and one literal.
    const std::vector<uint8_t> shifted = paletteChunk(gradient(1), a);
    EXPECT_LE(shifted.size(), 16u);
    EXPECT_EQ(shifted.size() % 4, 0u);
    EXPECT_EQ(shifted[0] * 4u, shifted.size());
    // Nothing in common: 256 literal entries of 3 bytes, with the length byte.
    Palette none;
    for (auto& e : none.entries)
        e = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(paletteChunk(a, none).size(), 772u);
}

TEST(PaletteChunk, AlignKeepsSharedColoursInPlace)
{
    const Palette a = gradient(0);
    Palette b = gradient(0);
    std::swap(b.entries[3], b.entries[200]);
    b.entries[10] = {1, 2, 3};
    const Palette aligned = alignTo(b, a);
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_TRUE(i == 10 || aligned.entries[i] == a.entries[i]) << i;
    }
}

TEST(RecentRate, FollowsTheLastSecondOfThePass)
{
    struct Sample {
        unsigned pass;
        size_t frame;
        double seconds;
    };
    struct Row {
        const char* name;
        std::vector<Sample> samples;
        double perSecond;
    };
    const Row rows[] = {
        {"NoSampleYet", {}, 0.0},
        {"OneSample", {{1, 1, 0.5}}, 0.0},
        {"Steady", {{1, 1, 0.0}, {1, 11, 0.5}, {1, 21, 1.0}}, 20.0},
        // 10 fps for 3 s, then 40 fps: the last second only.
        {"SpeedsUp",
            {{1, 0, 0.0}, {1, 30, 3.0}, {1, 40, 3.25}, {1, 50, 3.5}, {1, 60, 3.75}, {1, 70, 4.0}},
            40.0},
        // A second pass after 10 s of the first: 20 fps from its own start, not 1.5.
        {"SecondPass", {{1, 0, 0.0}, {1, 10, 10.0}, {2, 1, 10.05}, {2, 11, 10.55}}, 20.0},
        {"NoTimeBetween", {{1, 1, 2.0}, {1, 2, 2.0}}, 0.0},
    };
    for (const Row& row : rows) {
        RecentRate rate;
        for (const Sample& s : row.samples)
            rate.add(s.pass, s.frame, s.seconds);
        EXPECT_DOUBLE_EQ(rate.perSecond(), row.perSecond) << row.name;
    }
}

TEST(PictureCache, ReadsEachPictureFromItsSourceOnce)
{
    // Pictures whose pixels say which picture they are and how many times it was read; picture 2
    // cannot be read.
    struct Counted : FrameSource {
        std::vector<int> reads = std::vector<int>(4, 0);
        size_t count() const override { return reads.size(); }
        bool read(size_t index, RgbPicture& picture, std::string& error) override
        {
            if (index == 2) {
                error = "picture 3 is damaged";
                return false;
            }
            ++reads[index];
            picture.width = picture.height = 4;
            picture.rgb.assign(48, uint8_t(index * 16 + size_t(reads[index])));
            return true;
        }
    } source;
    PictureCache cache(source);
    EXPECT_EQ(cache.count(), 4u);
    for (int pass = 0; pass < 3; ++pass)
        for (size_t i : {0u, 1u, 3u}) {
            RgbPicture picture;
            std::string error;
            ASSERT_TRUE(cache.read(i, picture, error));
            EXPECT_EQ(picture.rgb, std::vector<uint8_t>(48, uint8_t(i * 16 + 1))) << i;
        }
    EXPECT_EQ(source.reads, (std::vector<int>{1, 1, 0, 1}));
    RgbPicture picture;
    std::string error;
    EXPECT_FALSE(cache.read(2, picture, error));
    EXPECT_EQ(error, "picture 3 is damaged");
}

} // namespace
