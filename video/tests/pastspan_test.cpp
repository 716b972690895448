// Codes decoded past the end of their span, where every bit is 0: each code of a tree reaches the
// same leaf (the one that 0 bits reach from the root), and the recent-value caches still update.
// The decoder takes that leaf without walking to it; what it paints and plays there must be what
// a walk gives. Two kinds of check: files whose output is known by construction, and small files
// of the shapes that cost most per byte (spines 64 deep, every frame empty), whose output was
// recorded from the decoder that walked every code bit by bit.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using smkwriter::AudioChunk;
using smkwriter::BitWriter;
using smkwriter::File;
using smkwriter::Frame;
using smkwriter::HeaderTree;
using testfiles::spine;

// Two 8 x 4 frames. The type tree is a spine 16 deep whose zero leaf is a one-block plain full
// run; the full tree is a spine 16 deep whose right leaves hold 0x1100 + depth and whose zero
// leaf is the cache leaf of slot 1. Frame 0 codes block 0 with pairs 0x1100 and 0x1101 in rows 0
// to 2 and 0x1102 and 0x1103 in row 3; its data then ends, so block 1 is decoded from 0 bits:
// every pair is the value that slot 1 holds, and each one swaps the two newest cache values.
// Frame 1 holds no video data: the caches start at 0, and every pair is 0.
TEST(PastSpan, CacheLeafPastTheDataAlternatesTheTwoNewestValues)
{
    File f;
    f.width = 8;
    f.height = 4;
    f.allowDisputed = true;
    f.type = HeaderTree::of(spine(16, 0x0001, 0x0101));
    f.full = HeaderTree::of(spine(16, 0xE001, 0x1100), {0xE000, 0xE001, 0xE002});
    BitWriter bits;
    bits.putBits(0, 16); // type: full, run of 1 block
    bits.putBits(0, 2);  // plain
    for (int row = 0; row < 3; ++row) {
        bits.putBits(0b1, 1);  // 0x1100
        bits.putBits(0b10, 2); // 0x1101
    }
    bits.putBits(0b100, 3);  // 0x1102
    bits.putBits(0b1000, 4); // 0x1103
    Frame coded;
    coded.video.raw = bits.bytes();
    Frame empty;
    empty.video.raw = std::vector<uint8_t>{};
    f.frames = {coded, empty};

    testfiles::OpenedFile o(f);
    ASSERT_TRUE(o.opened);
    o.decoder.GetNextFrame();
    // Row: p2.lo, p2.hi, p1.lo, p1.hi. Block 1 starts with the cache at 0x1103, 0x1102, 0x1101:
    // its pairs are 0x1102, 0x1103, 0x1102, ...
    EXPECT_EQ(o.picture(),
        testfiles::pixels({
            "01 11 00 11 03 11 02 11",
            "01 11 00 11 03 11 02 11",
            "01 11 00 11 03 11 02 11",
            "03 11 02 11 03 11 02 11",
        }));
    o.decoder.GetNextFrame();
    EXPECT_EQ(o.picture(), std::vector<uint8_t>(32, 0));
}

// Chunks that code their start values only: every further difference is the zero leaf of its
// tree. Track 0 is 8-bit mono (zero leaf 3); track 1 is 16-bit stereo whose channel 0 adds
// 0x0105 per sample and channel 1 0xFFFE.
TEST(PastSpan, AudioPastTheDataAddsTheZeroLeafDifference)
{
    File f;
    f.width = 4;
    f.height = 4;
    f.allowDisputed = true;
    f.tracks[0] = smkwriter::TrackInfo{22050, false, false};
    f.tracks[1] = smkwriter::TrackInfo{22050, true, true};
    Frame frame;
    frame.video.runs = {smkwriter::BlockRun::fill(1, 0x22)};
    AudioChunk mono = AudioChunk::mono8({0x10});
    mono.unpackedSize = 101;
    mono.trees = {spine(20, 3, 0x80)};
    frame.audio[0] = mono;
    AudioChunk stereo = AudioChunk::stereo16({0x1234, 0x0100});
    stereo.unpackedSize = 42;
    stereo.trees = {
        spine(30, 0x05, 0x80), spine(12, 0x01, 0x80), spine(64, 0xFE, 0x80), spine(1, 0xFF, 0x80)};
    frame.audio[1] = stereo;
    f.frames.push_back(frame);
    f = testfiles::fitted(f);

    testfiles::OpenedFile o(f);
    ASSERT_TRUE(o.opened);
    o.decoder.GetNextFrame();
    std::vector<uint8_t> mono8(101);
    for (size_t i = 0; i < mono8.size(); ++i)
        mono8[i] = static_cast<uint8_t>(0x10 + 3 * i);
    EXPECT_EQ(o.audio(0), mono8);
    std::vector<uint8_t> stereo16;
    for (uint32_t i = 0; i < 21; ++i) {
        const uint32_t v = i % 2 == 0 ? 0x1234 + 0x0105 * (i / 2) : 0x0100 + 0xFFFE * (i / 2);
        stereo16.push_back(static_cast<uint8_t>(v));
        stereo16.push_back(static_cast<uint8_t>(v >> 8));
    }
    EXPECT_EQ(o.audio(1), stereo16);
}

uint64_t fnv1a(uint64_t hash, const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= p[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A hash of everything a file plays: per frame the picture, the palette, every track's audio
// (byte count and bytes) and the offset of the next packet.
uint64_t playedHash(const std::vector<uint8_t>& bytes)
{
    testfiles::OpenedFile o(bytes);
    uint64_t hash = 0xcbf29ce484222325ull;
    if (!o.opened)
        return 0;
    for (uint32_t i = 0; i < o.decoder.frameCount; ++i) {
        o.decoder.GetNextFrame();
        const std::vector<uint8_t> picture = o.picture();
        hash = fnv1a(hash, picture.data(), picture.size());
        const std::vector<uint8_t> palette = o.palette();
        hash = fnv1a(hash, palette.data(), palette.size());
        for (uint32_t k = 0; k < 7; ++k) {
            const std::vector<uint8_t> audio = o.audio(k);
            const uint32_t n = static_cast<uint32_t>(audio.size());
            hash = fnv1a(hash, &n, 4);
            hash = fnv1a(hash, audio.data(), audio.size());
        }
        const uint64_t next = o.decoder.nextPos;
        hash = fnv1a(hash, &next, 8);
    }
    return hash;
}

TEST(PastSpan, SmallFilesPlayAsTheBitwiseDecoderPlayedThem)
{
    auto smk2 = [](File f) {
        f.smk4 = false;
        return f;
    };
    using testfiles::emptyAudio;
    using testfiles::emptyFrames;
    struct Case {
        const char* name;
        File file;
        uint64_t hash;
    };
    const Case cases[] = {
        {"full plain runs, 64 deep", emptyFrames(64, 64, 3, 64, 0x0001), 0x773b9576addf6bb0ull},
        {"mono runs, 64 deep", emptyFrames(64, 64, 3, 64, 0x0000), 0xcdbef4bc20dc5ba1ull},
        {"full runs of 2 in SMK2, 64 deep", smk2(emptyFrames(60, 36, 3, 64, 0x0005)),
            0x986c2949fa066430ull},
        {"fill runs of 3, 64 deep", emptyFrames(64, 64, 3, 64, 0xA50B), 0x4c97c5fd26637bb0ull},
        {"full plain runs, 12 deep", emptyFrames(64, 64, 3, 12, 0x0001), 0x0f031f08812f7af4ull},
        {"full plain runs, 13 deep", emptyFrames(64, 64, 3, 13, 0x0001), 0x79c086350e415095ull},
        {"audio, 64 deep", emptyAudio(2, 3000, 64), 0x5ee8eba1d635fe73ull},
        {"audio of odd size, 13 deep", emptyAudio(2, 3001, 13), 0xc7c5543990953875ull},
        {"audio, 10 deep", emptyAudio(2, 2999, 10), 0xec9b7d3de79fd528ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(playedHash(smkwriter::write(c.file)), c.hash);
    }
}

} // namespace
