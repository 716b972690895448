// Where an audio chunk ends when its length field claims more than the file holds. Open (sizing
// the track buffers from the first frame) and the packet reader must find the next track's chunk
// at the same offset, with 64-bit arithmetic, and an SDL file stream and an SDL memory stream
// must give the same result: a chunk ends `length` bytes after its start, or at the stream's end.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

using smkwriter::AudioChunk;
using smkwriter::BlockRun;

std::vector<uint8_t> ramp(size_t count, uint8_t start, int step)
{
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(start + step * static_cast<int>(i));
    return out;
}

// 8 x 8, one frame, tracks 0 and 1 of 8-bit mono 22,050 Hz: track 0's chunk unpacks to 100
// bytes, track 1's, right after it, to 200; then the video data fills the picture with 0x5A.
// lengthField replaces the length field of track 0's chunk (0: as written).
struct TwoTracks {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> pcm0 = ramp(100, 0x80, 1);
    std::vector<uint8_t> pcm1 = ramp(200, 0x40, -1);

    explicit TwoTracks(uint32_t lengthField)
    {
        smkwriter::File f;
        f.width = 8;
        f.height = 8;
        f.tracks[0] = smkwriter::TrackInfo{22050, false, false};
        f.tracks[1] = smkwriter::TrackInfo{22050, false, false};
        smkwriter::Frame frame;
        frame.audio[0] = AudioChunk::mono8(pcm0);
        frame.audio[1] = AudioChunk::mono8(pcm1);
        frame.video.runs = {BlockRun::fill(4, 0x5A)};
        f.frames.push_back(frame);
        smkwriter::fitTrees(f);
        smkwriter::Layout layout;
        bytes = smkwriter::write(f, &layout);
        if (lengthField != 0) {
            const size_t at = layout.packetOffsets[0]; // no palette chunk: track 0's comes first
            for (int i = 0; i < 4; ++i)
                bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(lengthField >> (8 * i));
        }
    }
};

// What a decoder reports after opening and reading the first frame.
struct Outcome {
    uint32_t bufferSize[2] = {0, 0};
    std::vector<uint8_t> audio[2];
    std::vector<uint8_t> picture;
    uint64_t nextPos = 0;
};

Outcome play(SDL_RWops* stream)
{
    Outcome out;
    SmackerDecoder d;
    EXPECT_TRUE(d.Open(stream));
    for (uint32_t k = 0; k < 2; ++k)
        out.bufferSize[k] = d.GetAudioTrackDetails(k).bufferSize;
    d.GetNextFrame();
    for (uint32_t k = 0; k < 2; ++k) {
        std::vector<int16_t> buffer(out.bufferSize[k] / 2 + 1);
        const uint32_t n = d.GetAudioData(k, buffer.data());
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(buffer.data());
        out.audio[k].assign(raw, raw + n);
    }
    out.picture.resize(64);
    d.GetFrame(out.picture.data());
    out.nextPos = d.nextPos;
    return out;
}

// The bytes written to a file of the test's temporary folder, removed again at the end.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes)
        : fPath(::testing::TempDir() + "video_chunkend_test_" + std::to_string(getpid()) + ".smk")
    {
        SDL_RWops* out = SDL_RWFromFile(fPath.c_str(), "wb");
        EXPECT_NE(out, nullptr) << SDL_GetError();
        if (out) {
            EXPECT_EQ(SDL_RWwrite(out, bytes.data(), 1, bytes.size()), bytes.size());
            SDL_RWclose(out);
        }
    }
    ~TempFile() { std::remove(fPath.c_str()); }
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
};

TEST(ChunkEnd, LengthFieldsPastTheFileAgreeInBothPassesOnFileAndMemoryStreams)
{
    struct Case {
        const char* name;
        uint32_t lengthField; // 0: the chunk's own length
        bool pastTheEnd;      // the chunk then claims the rest of the file and more
    };
    const Case cases[] = {
        {"as written", 0, false},
        {"4 KiB", 0x1000, true},
        {"2^31 (negative as int32)", 0x80000000u, true},
        {"2^31 + 4", 0x80000004u, true},
        {"2^32 - 1 (wraps in 32 bits)", 0xFFFFFFFFu, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TwoTracks file(c.lengthField);
        if (c.lengthField == 0) {
            EXPECT_LE(file.bytes.size(), 160u);
        }
        const TempFile disk(file.bytes);
        testfiles::ExactBytes memory(file.bytes);
        const Outcome fromMemory = play(memory.stream());
        const Outcome fromFile = play(SDL_RWFromFile(disk.path().c_str(), "rb"));

        // Known by construction: track 0's chunk starts with its own intact data; track 1's
        // chunk lies inside what track 0's claims, so track 1 has no buffer and no audio, and
        // no bytes are left for the video data.
        EXPECT_EQ(fromMemory.bufferSize[0], 100u);
        EXPECT_EQ(fromMemory.audio[0], file.pcm0);
        if (c.pastTheEnd) {
            EXPECT_EQ(fromMemory.bufferSize[1], 0u);
            EXPECT_TRUE(fromMemory.audio[1].empty());
            EXPECT_EQ(fromMemory.picture, std::vector<uint8_t>(64, 0));
        } else {
            EXPECT_EQ(fromMemory.bufferSize[1], 200u);
            EXPECT_EQ(fromMemory.audio[1], file.pcm1);
            EXPECT_EQ(fromMemory.picture, std::vector<uint8_t>(64, 0x5A));
        }
        EXPECT_EQ(fromMemory.nextPos, file.bytes.size());

        for (uint32_t k = 0; k < 2; ++k) {
            EXPECT_EQ(fromFile.bufferSize[k], fromMemory.bufferSize[k]) << "track " << k;
            EXPECT_EQ(fromFile.audio[k], fromMemory.audio[k]) << "track " << k;
        }
        EXPECT_EQ(fromFile.picture, fromMemory.picture);
        EXPECT_EQ(fromFile.nextPos, fromMemory.nextPos);
    }
}

// A palette chunk whose length byte claims more than the file holds ends where the file ends on
// both kinds of stream, so the next packet is looked for at the same offset.
TEST(ChunkEnd, PaletteChunkPastTheFileEndsAtTheEndOnFileAndMemoryStreams)
{
    smkwriter::File f;
    f.width = 4;
    f.height = 4;
    f.allowDisputed = true;
    for (int i = 0; i < 2; ++i) {
        smkwriter::Frame frame;
        smkwriter::PaletteChunk palette;
        palette.ops = {smkwriter::PaletteOp::literal(63, 0, 0)};
        palette.completeWithSkips();
        frame.palette = palette;
        frame.video.runs = {BlockRun::fill(1, 0x11)};
        f.frames.push_back(frame);
    }
    smkwriter::fitTrees(f);
    smkwriter::Layout layout;
    std::vector<uint8_t> bytes = smkwriter::write(f, &layout);
    bytes[layout.packetOffsets[1]] = 0xFF; // frame 1's chunk: 1020 bytes
    const TempFile disk(bytes);
    testfiles::ExactBytes memory(bytes);
    for (SDL_RWops* stream : {memory.stream(), SDL_RWFromFile(disk.path().c_str(), "rb")}) {
        SmackerDecoder d;
        ASSERT_TRUE(d.Open(stream));
        d.GetNextFrame();
        d.GetNextFrame();
        EXPECT_EQ(d.nextPos, bytes.size());
        EXPECT_EQ(d.file.GetPosition(), static_cast<int64_t>(bytes.size()));
        uint8_t palette[768];
        d.GetPalette(palette);
        EXPECT_EQ(palette[0], 255);
    }
}

} // namespace
