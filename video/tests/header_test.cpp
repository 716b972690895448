// Opening a file: signature, header fields, frame table, audio track descriptions, size limits
// and files that end early.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace smkwriter;
using testfiles::OpenedFile;

namespace {

// An 8 x 8 file of `frames` frames, each a single fill run.
File smallFile(size_t frames = 1)
{
    File f;
    f.width = 8;
    f.height = 8;
    // The value is i + 1, so frame 0 is painted with 1 and differs from the zeros that a decoder
    // holds before it has decoded anything. The four blocks are the 2 x 2 blocks of 4 x 4 pixels
    // that cover the picture.
    for (size_t i = 0; i < frames; ++i)
        f.frames.push_back(testfiles::videoFrame({BlockRun::fill(4, static_cast<uint8_t>(i + 1))}));
    return testfiles::fitted(f);
}

// The message is state shared by all decoders, so a test that reads it first writes its own text
// over whatever an earlier test left there.
std::string lastError()
{
    return SmackerCommon::LastError;
}

TEST(Header, NullStreamIsRefused)
{
    SmackerCommon::LogError("");
    SmackerDecoder d;
    EXPECT_FALSE(d.Open(nullptr));
    EXPECT_EQ(lastError(), "Can't open Smacker video");
}

// The match is exact: case, byte order and version digit all count, and a refusal must also leave
// its own message. The reversed row catches a reader that assembles the four bytes in the opposite
// order.
TEST(Header, SignatureDecidesVersion)
{
    struct Case {
        const char* name;
        std::array<char, 4> signature;
        bool opens;
    };
    const Case cases[] = {
        {"SMK2", {'S', 'M', 'K', '2'}, true},
        {"SMK4", {'S', 'M', 'K', '4'}, true},
        {"SMK3", {'S', 'M', 'K', '3'}, false},
        {"lower case", {'s', 'm', 'k', '4'}, false},
        {"reversed", {'4', 'K', 'M', 'S'}, false},
        {"zeros", {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f = smallFile();
        f.signature = c.signature;
        SmackerCommon::LogError("");
        OpenedFile o(f);
        EXPECT_EQ(o.opened, c.opens);
        if (c.opens) {
            // The first byte of the file lands in the top 8 bits, so "SMK2" is held as 0x534D4B32
            // whatever the byte order of the host.
            EXPECT_EQ(o.decoder.signature,
                uint32_t(c.signature[0]) << 24 | uint32_t(c.signature[1]) << 16
                    | uint32_t(c.signature[2]) << 8 | uint32_t(c.signature[3]));
        } else {
            EXPECT_EQ(lastError(), "Unknown Smacker signature");
        }
    }
}

// A positive field n is milliseconds per frame and gives 1000 / n; a negative one counts
// hundredths of a millisecond and gives 100000 / -n; 0 gives 10. Division rounds down: 66 gives
// 15, -6667 gives 14. Anything slower than one frame per second becomes 0 and the file still
// opens, so code that divides by the rate has to expect 0.
TEST(Header, FrameRateField)
{
    struct Case {
        int32_t field;
        uint32_t fps;
    };
    const Case cases[] = {{100, 10}, {66, 15}, {1, 1000}, {2000, 0}, {0, 10}, {-10000, 10},
        {-6667, 14}, {-100000, 1}, {-100001, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        File f = smallFile();
        f.frameRate = c.field;
        OpenedFile o(f);
        ASSERT_TRUE(o.opened);
        EXPECT_EQ(o.decoder.frameRate, c.fps);
        // The float carries the rounded-down rate: -6667 gives 14.0, not 14.9985.
        EXPECT_FLOAT_EQ(o.decoder.GetFrameRate(), static_cast<float>(c.fps));
    }
}

TEST(Header, RingFrameAddsAFrameAndOtherFlagBitsAreIgnored)
{
    File f = smallFile(6);
    f.ringFrame = true;
    // Sets each flag bit except bit 0, which is the ring frame bit of the Smacker format.
    f.extraFlags = 0xFFFFFFFE;
    Layout layout;
    OpenedFile o(write(f, &layout));
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(o.decoder.frameCount, 6u); // frames field 5, plus the ring frame
    ASSERT_EQ(o.decoder.frameSizes.size(), 6u);
    ASSERT_EQ(o.decoder.frameFlags.size(), 6u);
    // The two lowest bits of a table entry do not belong to the size, so they are masked off
    // first. The loop runs up to entry 5, the ring frame's: it has a table entry like the others.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(o.decoder.frameSizes[i] & ~3u, layout.packetSizes[i]);
    EXPECT_EQ(o.decoder.firstFramePos, layout.firstFrameOffset);
    EXPECT_EQ(o.decoder.nextPos, layout.firstFrameOffset);
    EXPECT_EQ(o.decoder.currentFrame, 0u);
}

TEST(Header, FieldsAndFreshState)
{
    File f = smallFile(2);
    // The new size makes 3 x 5 blocks while the runs still cover 4. That does not matter here, as
    // no frame is decoded: the test looks only at what opening sets up.
    f.width = 12;
    f.height = 20;
    f.frames[0].sizeLowBits = 3;
    f.frames[1].flags = 0x80;
    OpenedFile o(f);
    ASSERT_TRUE(o.opened);
    uint32_t w = 0, h = 0;
    o.decoder.GetFrameSize(w, h);
    EXPECT_EQ(w, 12u);
    EXPECT_EQ(h, 20u);
    EXPECT_EQ(o.decoder.GetNumFrames(), 2u);
    EXPECT_EQ(o.decoder.frameSizes[0] & 3u, 3u); // stored as read; cleared when used
    EXPECT_EQ(o.decoder.frameFlags[1], 0x80);
    // Picture and palette can be fetched before the first GetNextFrame and are then all zeros: 240
    // pixels and 256 entries of 3 bytes.
    EXPECT_EQ(o.picture(), std::vector<uint8_t>(12 * 20, 0));
    EXPECT_EQ(o.palette(), std::vector<uint8_t>(768, 0));
    EXPECT_FALSE(o.decoder.DidPaletteChange());
}

// The limit applies to the total with the ring frame: 0xFFFFFF alone opens, but one more makes
// 0x1000000 and is refused. In 32 bits 0xFFFFFFFF + 1 is 0, so a check made only after such an
// addition would let the last case through.
TEST(Header, FrameCountLimit)
{
    struct Case {
        const char* name;
        uint32_t frames;
        bool ring;
        bool opens;
    };
    // The frame table of these files is missing: it reads as zeros.
    const Case cases[] = {
        {"largest count", 0xFFFFFF, false, true},
        {"largest count plus ring frame", 0xFFFFFF, true, false},
        {"above the limit", 0x1000000, false, false},
        {"would wrap to 0 with the ring frame", 0xFFFFFFFF, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        f.width = 4;
        f.height = 4;
        f.framesField = c.frames;
        f.ringFrame = c.ring;
        SmackerCommon::LogError("");
        OpenedFile o(f);
        EXPECT_EQ(o.opened, c.opens);
        if (c.opens) {
            EXPECT_EQ(o.decoder.frameCount, c.frames + (c.ring ? 1 : 0));
            // The table holds what the file holds: nothing, and no memory for the frames.
            EXPECT_TRUE(o.decoder.frameSizes.empty());
            EXPECT_TRUE(o.decoder.frameFlags.empty());
            // Capacity is checked as well as size, because a vector that was enlarged and then
            // shrunk keeps its memory. At four bytes each, 0xFFFFFF sizes would take about 64 MiB
            // for a file that holds none of them.
            EXPECT_EQ(o.decoder.frameSizes.capacity(), 0u);
            EXPECT_EQ(o.decoder.frameFlags.capacity(), 0u);
        } else {
            EXPECT_EQ(lastError(), "Too many frames!");
        }
    }
}

// The low 24 bits are the sample rate, bit 28 selects stereo and bit 29 selects 16 bits. In
// 0x2FFFFFFF bit 29 is set and bit 28 is not, hence mono with 16 bits; bits 24 to 27 are set too
// and change nothing.
TEST(Header, AudioRateWords)
{
    struct Case {
        uint32_t word;
        uint32_t rate, channels, bits;
    };
    const Case cases[] = {
        {0x3000AC44, 44100, 2, 16}, {0x00005622, 22050, 1, 8},
        {0xC0005622, 22050, 1, 8}, // compressed/present bits are not looked at
        {0x2FFFFFFF, 0xFFFFFF, 1, 16},
        {0x30000000, 0, 0, 0}, // no rate: no audio, whatever the other bits say
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        File f = smallFile();
        f.tracks[3].rateFlags = c.word;
        OpenedFile o(f);
        ASSERT_TRUE(o.opened);
        const SmackerAudioDetails d = o.decoder.GetAudioTrackDetails(3);
        EXPECT_EQ(o.decoder.audioTracks[3].rateFlags, c.word);
        EXPECT_EQ(d.sampleRate, c.rate);
        EXPECT_EQ(d.channelCount, c.channels);
        EXPECT_EQ(d.bitsPerSample, c.bits);
        EXPECT_EQ(d.bufferSize, 0u); // no chunk in the first frame
    }
}

// A track's buffer takes the unpacked size of its chunk in frame 0: 1470 samples of one byte for
// track 0, and 2 x 735 samples of two bytes, 2940, for track 2. Reaching track 2 means stepping
// over both the palette and track 0's chunk.
TEST(Header, TrackBuffersAreSizedFromTheFirstFrame)
{
    File f = smallFile(2);
    f.tracks[0] = TrackInfo{22050, false, false};
    f.tracks[2] = TrackInfo{44100, true, true};
    // Differs from the 1470 bytes of the chunk on purpose: the header's size is kept in
    // declaredSize but does not set bufferSize.
    f.tracks[0].declaredSize = 12345;
    // A palette chunk comes first and has to be stepped over.
    f.frames[0].palette = PaletteChunk{};
    f.frames[0].palette->ops = {PaletteOp::literal(1, 2, 3)};
    f.frames[0].palette->completeWithSkips();
    f.frames[0].audio[0] = AudioChunk::mono8(std::vector<uint8_t>(1470, 0x80));
    f.frames[0].audio[2] = AudioChunk::stereo16(std::vector<int16_t>(2 * 735, 7));
    f.frames[1].audio[1] = AudioChunk::mono8(std::vector<uint8_t>(5000, 0x80));
    f.allowDisputed = true; // track 1 starts after frame 0
    OpenedFile o(f);
    ASSERT_TRUE(o.opened);
    const SmackerAudioDetails d0 = o.decoder.GetAudioTrackDetails(0);
    EXPECT_EQ(d0.sampleRate, 22050u);
    EXPECT_EQ(d0.channelCount, 1u);
    EXPECT_EQ(d0.bitsPerSample, 8u);
    EXPECT_EQ(d0.bufferSize, 1470u);
    EXPECT_EQ(o.decoder.audioTracks[0].declaredSize, 12345u);
    EXPECT_EQ(o.decoder.GetAudioTrackDetails(1).bufferSize, 0u); // first chunk only in frame 1
    const SmackerAudioDetails d2 = o.decoder.GetAudioTrackDetails(2);
    EXPECT_EQ(d2.sampleRate, 44100u);
    EXPECT_EQ(d2.channelCount, 2u);
    EXPECT_EQ(d2.bitsPerSample, 16u);
    EXPECT_EQ(d2.bufferSize, 2940u);
}

// Each side may be at most 16384 and a track buffer at most 16 MiB, both inclusive. The sides need
// their own check: in 32 bits 0x10000 x 0x10000 is 0 and 0x10001 x 0x10000 is 65536, so a limit on
// the wrapped product would accept both.
TEST(Header, OversizedPicturesAndTrackBuffersAreRefused)
{
    struct Case {
        const char* name;
        uint32_t width, height;
        uint32_t audioBytes; // unpacked size of the first frame's chunk; 0: none
        bool opens;
    };
    const Case cases[] = {
        {"widest", 16384, 4, 0, true},
        {"tallest", 4, 16384, 0, true},
        {"too wide", 16385, 4, 0, false},
        {"too tall", 4, 16385, 0, false},
        {"product wraps to zero", 0x10000, 0x10000, 0, false},
        {"product wraps to a small size", 0x10001, 0x10000, 0, false},
        {"largest track buffer", 4, 4, 16u << 20, true},
        {"track buffer too large", 4, 4, (16u << 20) + 1, false},
        {"track buffer of 4 GiB less one", 4, 4, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        f.width = c.width;
        f.height = c.height;
        f.allowDisputed = true; // no video data: nothing is painted
        Frame frame;
        frame.video.raw = std::vector<uint8_t>{};
        if (c.audioBytes) {
            f.tracks[0] = TrackInfo{22050, false, false};
            AudioChunk chunk = AudioChunk::mono8({0x80, 0x80});
            // The chunk holds two samples but states c.audioBytes, so even the 4 GiB case needs
            // only a tiny file. Opening has to judge the stated size before it allocates anything
            // of that size.
            chunk.unpackedSize = c.audioBytes;
            frame.audio[0] = chunk;
        }
        f.frames.push_back(frame);
        SmackerCommon::LogError("");
        OpenedFile o(f);
        EXPECT_EQ(o.opened, c.opens);
        if (!c.opens) {
            EXPECT_FALSE(lastError().empty());
        } else if (c.audioBytes) {
            EXPECT_EQ(o.decoder.GetAudioTrackDetails(0).bufferSize, c.audioBytes);
        }
    }
}

TEST(Header, HandleOfARefusedFileIsInvalid)
{
    File f = smallFile();
    f.width = 1u << 20;
    testfiles::ExactBytes bytes(write(f));
    SmackerHandle h = Smacker_Open(bytes.stream());
    EXPECT_FALSE(h.valid);
    EXPECT_EQ(h.slot, -1);
}

// A file cut short anywhere must open or fail cleanly, and whatever opens must play through.
// Tables that lie past the end read as zeros.
TEST(Header, FileEndingEarly)
{
    File f = smallFile(3);
    f.tracks[0] = TrackInfo{11025, false, true};
    f.frames[0].audio[0] = AudioChunk::mono16({1, 2, 3, 4, 5});
    Layout layout;
    const std::vector<uint8_t> whole = write(f, &layout);
    // The upper bound is included, so the last round plays the uncut file. Fewer than 4 bytes
    // cannot hold the signature; from 4 on each length must open.
    for (size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        OpenedFile o(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n)));
        if (n < 4) {
            EXPECT_FALSE(o.opened);
            continue;
        }
        ASSERT_TRUE(o.opened);
        // The loop follows frameCount, not the length of the table, so frames whose table entries
        // were cut off are requested too. The results are dropped: what counts is that each call
        // returns.
        for (uint32_t i = 0; i < o.decoder.frameCount; ++i) {
            o.decoder.GetNextFrame();
            o.picture();
            o.audio(0);
        }
        // The table keeps the sizes whose four bytes are all there, and only those.
        if (o.decoder.frameCount == 3 && n <= 104 + 4 * 3) {
            // The table starts at byte 104 with four bytes per frame, so a file of 110 bytes keeps
            // (110 - 104) / 4 = 1 size. Cuts that lose the frame count give a count other than 3
            // and are not checked here.
            EXPECT_EQ(o.decoder.frameSizes.size(), n < 104 ? 0 : (n - 104) / 4);
        }
    }
}

} // namespace
