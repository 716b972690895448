// Audio chunks: the four sample formats, start values and differences, the chunk's own stereo
// and width bits, failures that leave a frame silent, and the track buffer's bound.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace smkwriter;
using testfiles::OpenedFile;

namespace {

std::vector<uint8_t> le16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> out;
    for (int16_t s : samples) {
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) & 0xFF));
        out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
    return out;
}

// A 4 x 4 file whose track 0 has the given format and one chunk per frame (none where the chunk
// is absent); every frame's video fills the block with its index.
File audioFile(TrackInfo track, const std::vector<std::optional<AudioChunk>>& chunks)
{
    File f;
    f.width = 4;
    f.height = 4;
    f.tracks[0] = track;
    for (size_t i = 0; i < chunks.size(); ++i) {
        Frame frame = testfiles::videoFrame({BlockRun::fill(1, static_cast<uint8_t>(0xA0 + i))});
        frame.audio[0] = chunks[i];
        f.frames.push_back(frame);
    }
    return testfiles::fitted(f);
}

// The audio of every frame of track 0, copied into a destination of exactly bufferSize bytes.
std::vector<std::vector<uint8_t>> playAudio(OpenedFile& o, uint32_t track = 0)
{
    std::vector<std::vector<uint8_t>> out;
    const uint32_t capacity = o.decoder.GetAudioTrackDetails(track).bufferSize;
    for (uint32_t i = 0; i < o.decoder.GetNumFrames(); ++i) {
        o.decoder.GetNextFrame();
        std::unique_ptr<int16_t[]> dest(new int16_t[capacity / 2 + 1]);
        std::memset(dest.get(), 0xEE, capacity / 2 * 2 + 2);
        const uint32_t n = o.decoder.GetAudioData(track, dest.get());
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(dest.get());
        out.emplace_back(bytes, bytes + std::min(n, capacity));
        EXPECT_LE(n, capacity);
    }
    return out;
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    // Small steps, as sound has, with the odd large jump so the trees have long codes.
    int v = 128;
    for (auto& b : out) {
        v += static_cast<int>(rng() % 9) - 4;
        if (rng() % 50 == 0)
            v += static_cast<int>(rng() % 256);
        b = static_cast<uint8_t>(v);
    }
    return out;
}

TEST(AudioFormats, SamplesComeBackAsCoded)
{
    struct Case {
        const char* name;
        bool stereo, sixteen;
        std::vector<uint8_t> first, second;
    };
    const Case cases[] = {
        {"8-bit mono: differences 1, 1, 0xFE", false, false, {0x00, 0xFF, 0x00, 0x7F, 0x80},
            {0x80, 0x81, 0x82, 0x80}},
        {"8-bit stereo, wrapping", true, false, {0x10, 0xF0, 0x11, 0xEF, 0xFF, 0x00, 0x00, 0x01},
            {0x80, 0x80, 0x80, 0x80}},
        {"16-bit mono, wrapping", false, true, le16({0, 1, -1, 32767, -32768, 5}), le16({7, 7, 7})},
        {"16-bit stereo, wrapping", true, true,
            le16({100, -100, 32767, -32768, -32768, 32767, 0, 0}), le16({1, 2, 3, 4})},
        {"8-bit mono, long", false, false, randomBytes(3000, 1), randomBytes(2999, 2)},
        {"8-bit stereo, odd size", true, false, randomBytes(3001, 3), randomBytes(3001, 4)},
        {"16-bit mono, long", false, true, randomBytes(4000, 5), randomBytes(4000, 6)},
        {"16-bit stereo, long", true, true, randomBytes(8000, 7), randomBytes(4000, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioChunk a, b;
        a.stereo = b.stereo = c.stereo;
        a.sixteenBit = b.sixteenBit = c.sixteen;
        a.pcm = c.first;
        b.pcm = c.second;
        OpenedFile o(audioFile(TrackInfo{44100, c.stereo, c.sixteen}, {a, b}));
        ASSERT_TRUE(o.opened);
        EXPECT_EQ(o.decoder.GetAudioTrackDetails(0).bufferSize, c.first.size());
        const auto audio = playAudio(o);
        ASSERT_EQ(audio.size(), 2u);
        EXPECT_EQ(audio[0], c.first);
        EXPECT_EQ(audio[1], c.second);
        EXPECT_EQ(o.picture(), std::vector<uint8_t>(16, 0xA1));
    }
}

// Hand-assembled chunks pin the bit layout: start values are read high byte first, channel 1's
// before channel 0's; each tree is a presence bit, the tree and an end bit.
TEST(AudioFormats, StartValuesAndTreeOrder)
{
    struct Case {
        const char* name;
        bool stereo, sixteen;
        uint32_t unpacked;
        std::vector<uint8_t> treeLeaves; // one single-leaf tree each: every difference is fixed
        std::vector<uint8_t> startBytes; // in stream order
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"8-bit mono", false, false, 4, {3}, {0x10}, {0x10, 0x13, 0x16, 0x19}},
        {"8-bit stereo", true, false, 5, {1, 2}, {0x12, 0x56}, {0x56, 0x12, 0x57, 0x14, 0x58}},
        {"16-bit mono", false, true, 6, {0xFF, 0xFF}, {0x12, 0x34},
            {0x34, 0x12, 0x33, 0x12, 0x32, 0x12}},
        {"16-bit stereo", true, true, 8, {1, 0, 2, 0}, {0x12, 0x34, 0x56, 0x78},
            {0x78, 0x56, 0x34, 0x12, 0x79, 0x56, 0x36, 0x12}},
        {"16-bit stereo, high bytes", true, true, 12, {0, 1, 0, 0xFF}, {0x00, 0x00, 0x00, 0x00},
            {0, 0, 0, 0, 0, 1, 0, 0xFF, 0, 2, 0, 0xFE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter bits;
        bits.putBits(c.unpacked, 32);
        bits.putBit(true);
        bits.putBit(c.stereo);
        bits.putBit(c.sixteen);
        for (uint8_t leaf : c.treeLeaves) {
            bits.putBit(true);
            Tree::leaf(leaf).write(bits, 8);
            bits.putBit(false);
        }
        for (uint8_t b : c.startBytes)
            bits.putBits(b, 8);
        AudioChunk chunk;
        chunk.raw = bits.bytes();
        AudioChunk sizing = AudioChunk::mono8(std::vector<uint8_t>(64, 0));
        sizing.stereo = c.stereo;
        sizing.sixteenBit = c.sixteen;
        OpenedFile o(audioFile(TrackInfo{22050, c.stereo, c.sixteen}, {sizing, chunk}));
        ASSERT_TRUE(o.opened);
        EXPECT_EQ(playAudio(o)[1], c.expected);
    }
}

// Difference codes far longer than a lookup table: chain trees 30 levels deep, in all formats.
TEST(AudioFormats, LongDifferenceCodes)
{
    Tree chain = Tree::leaf(30);
    for (int d = 29; d >= 0; --d)
        chain = Tree::node(Tree::leaf(static_cast<uint32_t>(d)), chain);
    struct Case {
        const char* name;
        bool stereo, sixteen;
    };
    for (const Case c : {Case{"8-bit mono", false, false}, Case{"8-bit stereo", true, false},
             Case{"16-bit mono", false, true}, Case{"16-bit stereo", true, true}}) {
        SCOPED_TRACE(c.name);
        // Every difference byte steps through 30, 29, ..., 0: the deepest codes come first.
        const size_t channels = c.stereo ? 2 : 1, width = c.sixteen ? 2 : 1;
        std::vector<uint8_t> pcm(channels * width, 0);
        std::vector<uint32_t> running(channels, 0);
        for (int step = 0; step < 62; ++step) {
            for (size_t ch = 0; ch < channels; ++ch) {
                const uint32_t d = static_cast<uint32_t>(30 - (step + ch) % 31);
                running[ch]
                    = (running[ch] + (c.sixteen ? d * 0x101 : d)) & (c.sixteen ? 0xFFFF : 0xFF);
                pcm.push_back(static_cast<uint8_t>(running[ch]));
                if (c.sixteen)
                    pcm.push_back(static_cast<uint8_t>(running[ch] >> 8));
            }
        }
        AudioChunk chunk;
        chunk.stereo = c.stereo;
        chunk.sixteenBit = c.sixteen;
        chunk.pcm = pcm;
        chunk.trees.assign(size_t(1) << (int(c.stereo) + int(c.sixteen)), chain);
        OpenedFile o(audioFile(TrackInfo{22050, c.stereo, c.sixteen}, {chunk}));
        ASSERT_TRUE(o.opened);
        EXPECT_EQ(playAudio(o)[0], pcm);
    }
}

TEST(AudioFormats, ChunkWidthBitDecidesOverTheHeader)
{
    File f = audioFile(TrackInfo{22050, false, false}, {AudioChunk::mono16({1000, -1000, 3})});
    f.allowDisputed = true;
    OpenedFile o(f);
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(o.decoder.GetAudioTrackDetails(0).bitsPerSample, 8u);
    EXPECT_EQ(playAudio(o)[0], le16({1000, -1000, 3}));
}

TEST(AudioFormats, Odd16BitSizeWritesWholeSamples)
{
    AudioChunk odd = AudioChunk::mono16({10, 20, 30, 40});
    odd.unpackedSize = 9;
    AudioChunk sizing = AudioChunk::mono16(std::vector<int16_t>(8, 0x5555));
    OpenedFile o(audioFile(TrackInfo{22050, false, true}, {sizing, odd}));
    ASSERT_TRUE(o.opened);
    o.decoder.GetNextFrame();
    o.decoder.GetNextFrame();
    std::vector<int16_t> dest(8, 0x5555);
    EXPECT_EQ(o.decoder.GetAudioData(0, dest.data()), 9u);
    // Four samples decoded; the ninth byte is what the buffer held (the previous chunk's).
    EXPECT_EQ(dest, (std::vector<int16_t>{10, 20, 30, 40, 0x5555, 0x5555, 0x5555, 0x5555}));
}

// Chunks that are not decoded leave their frame silent and the rest of the packet intact.
TEST(AudioFailures, FrameIsSilentAndPacketGoesOn)
{
    struct Case {
        const char* name;
        TrackInfo track;
        AudioChunk chunk;
        const char* error; // nullptr: no message
    };
    AudioChunk empty = AudioChunk::mono8({1, 2, 3});
    empty.dataPresent = false;
    const Case cases[] = {
        {"no data", TrackInfo{22050, false, false}, empty, nullptr},
        {"stereo chunk, mono track", TrackInfo{22050, false, false},
            AudioChunk::stereo8({1, 2, 3, 4}), "channels mismatch"},
        {"mono chunk, stereo track", TrackInfo{22050, true, false}, AudioChunk::mono8({1, 2, 3, 4}),
            "channels mismatch"},
        {"mono chunk, track without rate", TrackInfo{}, AudioChunk::mono8({1, 2, 3, 4}),
            "channels mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f;
        f.width = 4;
        f.height = 4;
        f.tracks[0] = c.track;
        f.tracks[1] = TrackInfo{11025, false, false};
        f.allowDisputed = !c.chunk.dataPresent;
        // Frame 0 sizes both buffers; frame 1 carries the case's chunk and a good one after it.
        for (int i = 0; i < 2; ++i) {
            Frame frame
                = testfiles::videoFrame({BlockRun::fill(1, static_cast<uint8_t>(0x40 + i))});
            AudioChunk sizing = AudioChunk::mono8(std::vector<uint8_t>(16, 0x80));
            sizing.stereo = c.track.stereo;
            frame.audio[0] = i == 0 ? sizing : c.chunk;
            frame.audio[1] = AudioChunk::mono8({9, 8, 7, 6, 5, static_cast<uint8_t>(i)});
            f.frames.push_back(frame);
        }
        SmackerCommon::LogError("");
        OpenedFile o(testfiles::fitted(f));
        ASSERT_TRUE(o.opened);
        o.decoder.GetNextFrame();
        SmackerCommon::LogError("");
        o.decoder.GetNextFrame();
        EXPECT_EQ(SmackerCommon::LastError, c.error ? c.error : "");
        std::vector<int16_t> dest(16);
        EXPECT_EQ(o.decoder.GetAudioData(0, dest.data()), 0u);
        EXPECT_EQ(o.audio(1), (std::vector<uint8_t>{9, 8, 7, 6, 5, 1}));
        EXPECT_EQ(o.picture(), std::vector<uint8_t>(16, 0x41));
    }
}

TEST(AudioFailures, TrackBufferOfFourBytesOrLessTakesNoChunks)
{
    struct Case {
        const char* name;
        std::optional<AudioChunk> first;
        bool decodes;
    };
    const Case cases[] = {
        {"no chunk in the first frame", std::nullopt, false},
        {"four bytes", AudioChunk::mono8({1, 2, 3, 4}), false},
        {"five bytes", AudioChunk::mono8({1, 2, 3, 4, 5}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f = audioFile(TrackInfo{22050, false, false}, {c.first, AudioChunk::mono8({7, 7, 7})});
        f.allowDisputed = true; // a first chunk of 4 bytes or less, or none
        OpenedFile o(f);
        ASSERT_TRUE(o.opened);
        o.decoder.GetNextFrame();
        SmackerCommon::LogError("");
        o.decoder.GetNextFrame();
        if (c.decodes) {
            EXPECT_EQ(o.audio(0), (std::vector<uint8_t>{7, 7, 7}));
        } else {
            EXPECT_EQ(SmackerCommon::LastError, "packet is too small");
            std::vector<int16_t> dest(4);
            EXPECT_EQ(o.decoder.GetAudioData(0, dest.data()), 0u);
        }
        EXPECT_EQ(o.picture(), std::vector<uint8_t>(16, 0xA1));
    }
}

// A later chunk larger than the first one: only what fits in the buffer is decoded and reported.
TEST(AudioBuffer, ExcessSamplesAreDropped)
{
    struct Case {
        const char* name;
        bool stereo, sixteen;
        size_t firstBytes, laterBytes;
    };
    const Case cases[] = {
        {"8-bit mono", false, false, 8, 100},
        {"8-bit stereo", true, false, 10, 64},
        {"16-bit mono", false, true, 8, 200},
        {"16-bit stereo", true, true, 12, 400},
        {"16-bit, odd buffer", false, true, 9, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioChunk first, later;
        first.stereo = later.stereo = c.stereo;
        first.sixteenBit = later.sixteenBit = c.sixteen;
        first.pcm = randomBytes(c.firstBytes, 11);
        later.pcm = randomBytes(c.laterBytes, 12);
        OpenedFile o(audioFile(TrackInfo{22050, c.stereo, c.sixteen}, {first, later}));
        ASSERT_TRUE(o.opened);
        ASSERT_EQ(o.decoder.GetAudioTrackDetails(0).bufferSize, c.firstBytes);
        const auto audio = playAudio(o);
        ASSERT_EQ(audio[1].size(), c.firstBytes);
        const size_t whole = c.sixteen ? c.firstBytes / 2 * 2 : c.firstBytes;
        EXPECT_EQ(
            std::vector<uint8_t>(audio[1].begin(), audio[1].begin() + static_cast<long>(whole)),
            std::vector<uint8_t>(later.pcm.begin(), later.pcm.begin() + static_cast<long>(whole)));
        EXPECT_EQ(o.decoder.audioTracks[0].bytesDecoded, c.firstBytes);
    }
}

// Bytes that a chunk reports but does not write read as 0 (or as what the track's last chunk
// left there), never as whatever the memory held before.
TEST(AudioBuffer, BytesNotWrittenReadAsZero)
{
    struct Case {
        const char* name;
        std::vector<std::optional<AudioChunk>> chunks;
        std::vector<uint8_t> lastFrame;
    };
    AudioChunk odd = AudioChunk::mono16({0x0102, 0x0304});
    odd.unpackedSize = 5;
    AudioChunk sizing = AudioChunk::mono16({1});
    sizing.unpackedSize = 12;
    sizing.dataPresent = false;
    // A 16-bit size of 2^31 or more counts as negative: only the start sample is written, and the
    // whole buffer is reported.
    AudioChunk negative = AudioChunk::mono16({0x1234});
    negative.unpackedSize = 0x80000002u;
    const Case cases[] = {
        {"odd 16-bit size in the first frame", {odd}, {0x02, 0x01, 0x04, 0x03, 0x00}},
        {"negative 16-bit size after a chunk without data", {sizing, negative},
            {0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        File f = audioFile(TrackInfo{22050, false, true}, c.chunks);
        f.allowDisputed = true; // the sizing chunk carries no data
        OpenedFile o(f);
        ASSERT_TRUE(o.opened);
        EXPECT_EQ(playAudio(o).back(), c.lastFrame);
    }
}

// An audio length field below 4 is an empty chunk when the buffers are sized as when packets are
// read: the next track's chunk follows the field, and its buffer fits its audio.
TEST(AudioBuffer, LengthBelowFourIsAnEmptyChunkAtOpenToo)
{
    const std::vector<uint8_t> pcm = randomBytes(100, 21);
    // Track 1's chunk as the writer codes it: the bytes of the packet before its video data.
    File single;
    single.width = 4;
    single.height = 4;
    single.tracks[1] = TrackInfo{22050, false, false};
    Frame frame = testfiles::videoFrame({BlockRun::fill(1, 0x5C)});
    frame.audio[1] = AudioChunk::mono8(pcm);
    single.frames = {frame, frame};
    single = testfiles::fitted(single);
    Layout layout;
    const std::vector<uint8_t> bytes = write(single, &layout);
    const std::vector<uint8_t> chunk(
        bytes.begin() + layout.packetOffsets[0], bytes.begin() + layout.videoOffsets[0]);
    const std::vector<uint8_t> video = encodeVideo(single, frame.video);

    for (uint8_t length : {0, 1, 2, 3}) {
        SCOPED_TRACE(int(length));
        File f = single;
        f.tracks[0] = TrackInfo{22050, false, false};
        for (Frame& odd : f.frames) {
            // Track 0's length field, track 1's chunk, then the video data.
            odd = Frame();
            odd.flags = 0x06;
            std::vector<uint8_t> raw{length, 0, 0, 0};
            raw.insert(raw.end(), chunk.begin(), chunk.end());
            raw.insert(raw.end(), video.begin(), video.end());
            odd.video.raw = raw;
        }
        OpenedFile o(f);
        ASSERT_TRUE(o.opened);
        EXPECT_EQ(o.decoder.GetAudioTrackDetails(0).bufferSize, 0u);
        EXPECT_EQ(o.decoder.GetAudioTrackDetails(1).bufferSize, 100u);
        for (const auto& audio : playAudio(o, 1))
            EXPECT_EQ(audio, pcm);
        EXPECT_EQ(o.picture(), std::vector<uint8_t>(16, 0x5C));
        EXPECT_EQ(o.decoder.nextPos, o.bytes.size());
    }
}

TEST(AudioAccess, DetailsNullDestinationAndFramesWithoutChunks)
{
    OpenedFile o(audioFile(TrackInfo{22050, false, false},
        {AudioChunk::mono8(std::vector<uint8_t>(1470, 0x80)), std::nullopt}));
    ASSERT_TRUE(o.opened);
    const SmackerAudioDetails d = o.decoder.GetAudioTrackDetails(0);
    EXPECT_EQ(d.sampleRate, 22050u);
    EXPECT_EQ(d.channelCount, 1u);
    EXPECT_EQ(d.bitsPerSample, 8u);
    EXPECT_EQ(d.bufferSize, 1470u);
    o.decoder.GetNextFrame();
    EXPECT_EQ(o.decoder.GetAudioData(0, nullptr), 0u);
    EXPECT_EQ(o.audio(0).size(), 1470u);
    for (uint32_t t = 1; t < 7; ++t)
        EXPECT_EQ(o.audio(t).size(), 0u);
    o.decoder.GetNextFrame(); // no chunk in this packet
    EXPECT_EQ(o.audio(0).size(), 0u);
}

} // namespace
