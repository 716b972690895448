// The handle interface: opening and closing, slots, stepping through frames, rewinding, ring
// frames, stream ownership and the packet layout as the handle functions see it.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace smkwriter;
using testfiles::ExactBytes;

namespace {

// Frame i fills the 8 x 4 picture with colour i + 1, or skips it where `skip` says so.
File steppingFile(size_t frames, bool ring = false, std::vector<bool> skip = {})
{
    File f;
    f.width = 8;
    f.height = 4;
    f.ringFrame = ring;
    for (size_t i = 0; i < frames; ++i) {
        // Frames beyond the end of `skip` are painted, so the default empty vector gives a file in
        // which every frame fills the picture.
        const bool keep = i < skip.size() && skip[i];
        // Both runs cover 2 blocks, the whole 8 x 4 picture. Colours start at 1 so that frame 0
        // can be told from the all-zero picture before any frame is decoded.
        f.frames.push_back(testfiles::videoFrame(
            {keep ? BlockRun::skip(2) : BlockRun::fill(2, static_cast<uint8_t>(i + 1))}));
    }
    return testfiles::fitted(f);
}

// A handle over written bytes that stay alive as long as it; closed at the end if still open.
struct OpenHandle {
    // Must stay declared before `handle`: members are initialised in this order, and opening the
    // handle needs the written bytes. They are also released after the destructor body has closed
    // the handle.
    ExactBytes bytes;
    SmackerHandle handle;
    explicit OpenHandle(const File& f)
        : bytes(write(f))
        , handle(Smacker_Open(bytes.stream()))
    {
    }
    ~OpenHandle()
    {
        // Closing a record twice throws, which inside a destructor would end the program.
        // Smacker_Close clears `valid` in the record it is given, so a test may close the handle
        // itself first.
        if (handle.valid)
            Smacker_Close(handle);
    }
    std::vector<uint8_t> frame()
    {
        // The buffer is sized from the handle, one byte per pixel, because Smacker_GetFrame gets a
        // bare pointer and no length.
        uint32_t w = 0, h = 0;
        Smacker_GetFrameSize(handle, w, h);
        std::vector<uint8_t> out(size_t(w) * h);
        Smacker_GetFrame(handle, out.data());
        return out;
    }
};

// A read stream that counts how often it is closed.
struct CountingStream {
    ExactBytes bytes;
    int closes = 0;
    SDL_RWops* inner = nullptr;

    explicit CountingStream(const std::vector<uint8_t>& b)
        : bytes(b)
    {
    }
    // Wraps a fresh inner stream in one whose callbacks forward to it. The callbacks are plain
    // function pointers without captures, so they find this object through data1; it must
    // therefore stay in place and outlive the returned stream.
    SDL_RWops* make()
    {
        inner = bytes.stream();
        // SDL_AllocRW gives a bare structure, so all five callbacks have to be set here.
        SDL_RWops* rw = SDL_AllocRW();
        rw->hidden.unknown.data1 = this;
        rw->size = [](SDL_RWops* c) { return SDL_RWsize(self(c)->inner); };
        rw->seek = [](SDL_RWops* c, Sint64 o, int w) { return SDL_RWseek(self(c)->inner, o, w); };
        rw->read = [](SDL_RWops* c, void* p, size_t s, size_t n) {
            return SDL_RWread(self(c)->inner, p, s, n);
        };
        rw->write = [](SDL_RWops*, const void*, size_t, size_t) { return size_t(0); };
        // The object is fetched before the wrapper is freed, and the count lives in that object,
        // so a test can still read it once the stream is gone.
        rw->close = [](SDL_RWops* c) {
            CountingStream* s = self(c);
            ++s->closes;
            SDL_RWclose(s->inner);
            SDL_FreeRW(c);
            return 0;
        };
        return rw;
    }
    static CountingStream* self(SDL_RWops* c)
    {
        return static_cast<CountingStream*>(c->hidden.unknown.data1);
    }
};

TEST(Handles, NullStreamGivesAnInvalidHandle)
{
    const SmackerHandle h = Smacker_Open(nullptr);
    EXPECT_FALSE(h.valid);
    EXPECT_EQ(h.slot, -1);
}

TEST(Handles, SlotsAreUniqueAndNeverReused)
{
    // The declarators run in order, so `a` is opened first and `b` takes the slot right after it.
    OpenHandle a(steppingFile(1)), b(steppingFile(1));
    ASSERT_TRUE(a.handle.valid);
    ASSERT_TRUE(b.handle.valid);
    EXPECT_EQ(b.handle.slot, a.handle.slot + 1);
    EXPECT_EQ(classInstances.size(), static_cast<size_t>(b.handle.slot) + 1);
    const int32_t first = a.handle.slot;

    // Taken now because Smacker_Close changes the record passed to it; the copy keeps `valid` and
    // the old slot.
    const SmackerHandle copy = a.handle;
    Smacker_Close(a.handle);
    EXPECT_FALSE(a.handle.valid);
    EXPECT_EQ(a.handle.slot, -1);
    // The entry is emptied but not removed, so the slots of handles opened later keep their
    // meaning.
    EXPECT_EQ(classInstances[static_cast<size_t>(first)], nullptr);
    EXPECT_THROW(Smacker_Close(a.handle), std::out_of_range); // the same record again
    SmackerHandle stale = copy;
    Smacker_Close(stale); // a copy taken before the close: nothing happens
    EXPECT_TRUE(stale.valid);
    EXPECT_EQ(stale.slot, first);
    // The size is the first index past the end, so the slot is out of range although the record
    // says it is valid.
    SmackerHandle beyond{true, static_cast<int32_t>(classInstances.size())};
    EXPECT_THROW(Smacker_Close(beyond), std::out_of_range);

    OpenHandle c(steppingFile(1));
    // `a` had slot first and `b` first + 1, so the next is first + 2 even though the entry at
    // first is empty.
    EXPECT_EQ(c.handle.slot, first + 2);
}

TEST(Handles, TheLibraryOwnsTheStream)
{
    const std::vector<uint8_t> good = write(steppingFile(2));
    std::vector<uint8_t> bad = good;
    // Byte 3 is the version digit that ends the SMK2 or SMK4 signature, so the open is refused.
    bad[3] = 'X';
    // A braced list in a range-for needs one element type; the cast gives &bad the same
    // pointer-to-const type as &good.
    for (const std::vector<uint8_t>* bytes :
        {&good, const_cast<const std::vector<uint8_t>*>(&bad)}) {
        CountingStream s(*bytes);
        SmackerHandle h = Smacker_Open(s.make());
        EXPECT_EQ(h.valid, bytes == &good);
        if (h.valid) {
            Smacker_GetNextFrame(h);
            EXPECT_EQ(s.closes, 0);
            Smacker_Close(h);
        }
        // For the good file the close came from Smacker_Close. The refused file is not closed by
        // this test, so its single close has to come from Smacker_Open itself.
        EXPECT_EQ(s.closes, 1);
    }
}

TEST(Handles, SteppingRewindingAndTheEnd)
{
    OpenHandle o(steppingFile(3));
    ASSERT_TRUE(o.handle.valid);
    uint32_t w = 0, h = 0;
    Smacker_GetFrameSize(o.handle, w, h);
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 4u);
    EXPECT_EQ(Smacker_GetNumFrames(o.handle), 3u);
    // steppingFile sets no rate, so this is the default that the writer's File carries.
    EXPECT_FLOAT_EQ(Smacker_GetFrameRate(o.handle), 10.0f);
    EXPECT_EQ(Smacker_GetCurrentFrameNum(o.handle), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        // The return value is the number of the frame just decoded, while the current frame number
        // already points at the following one. At the end both stay at the frame count, 3.
        EXPECT_EQ(Smacker_GetNextFrame(o.handle), i);
        EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, static_cast<uint8_t>(i + 1)));
    }
    EXPECT_EQ(Smacker_GetNextFrame(o.handle), 3u);
    EXPECT_EQ(Smacker_GetNextFrame(o.handle), 3u);
    EXPECT_EQ(Smacker_GetCurrentFrameNum(o.handle), 3u);
    EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, 3)); // stepping past the end reads nothing

    Smacker_Rewind(o.handle);
    EXPECT_EQ(Smacker_GetCurrentFrameNum(o.handle), 0u);
    EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, 3)); // rewinding keeps the picture
    EXPECT_EQ(Smacker_GetNextFrame(o.handle), 0u);
    EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, 1));
}

// The first frame after a rewind is painted over the last frame before it.
TEST(Handles, RewindPaintsOverTheLastFrame)
{
    OpenHandle o(steppingFile(2, false, {true, false}));
    ASSERT_TRUE(o.handle.valid);
    Smacker_GetNextFrame(o.handle);
    EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, 0));
    Smacker_GetNextFrame(o.handle);
    EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, 2));
    Smacker_Rewind(o.handle);
    // Frame 0 skips both blocks, so it shows what was there before: 0 on a new handle, but frame
    // 1's colour 2 here. A rewind that cleared the picture would give 0 again.
    Smacker_GetNextFrame(o.handle);
    EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, 2));
}

TEST(Handles, RingFrameIsOneMorePacket)
{
    OpenHandle o(steppingFile(11, true));
    ASSERT_TRUE(o.handle.valid);
    EXPECT_EQ(Smacker_GetNumFrames(o.handle), 11u);
    // The ring frame is counted among the 11: it has index 10 and colour 11, and stepping stops
    // after it instead of wrapping round to frame 0.
    for (uint32_t i = 0; i < 11; ++i)
        EXPECT_EQ(Smacker_GetNextFrame(o.handle), i);
    EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, 11)); // the ring frame's own picture
    EXPECT_EQ(Smacker_GetNextFrame(o.handle), 11u);
    Smacker_Rewind(o.handle);
    EXPECT_EQ(Smacker_GetNextFrame(o.handle), 0u);
    EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, 1));
}

TEST(Handles, NoFrames)
{
    File f;
    f.width = 8;
    f.height = 4;
    OpenHandle o(f);
    ASSERT_TRUE(o.handle.valid);
    EXPECT_EQ(Smacker_GetNumFrames(o.handle), 0u);
    // 0 is also what decoding the first frame returns, so a caller has to compare with the frame
    // count to notice an empty file.
    EXPECT_EQ(Smacker_GetNextFrame(o.handle), 0u);
    EXPECT_EQ(Smacker_GetCurrentFrameNum(o.handle), 0u);
    EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, 0));
}

TEST(Handles, OneAudioTrackIsReportedWhateverTheFileHolds)
{
    File none = steppingFile(1);
    File two = steppingFile(1);
    two.tracks[0] = TrackInfo{22050, false, false};
    two.tracks[1] = TrackInfo{44100, true, true};
    for (const File* f : {&none, &two}) {
        OpenHandle o(*f);
        ASSERT_TRUE(o.handle.valid);
        // The count says nothing about which tracks exist; details and data are still asked for by
        // track index, as PacketPiecesInOrder does with track 1.
        EXPECT_EQ(Smacker_GetNumAudioTracks(o.handle), 1);
    }
}

// Flag byte 0x05: a palette chunk, then an audio chunk of track 1 (none of track 0), then video.
// Packets are found by reading the previous one through; the size's low bits do not count.
TEST(Handles, PacketPiecesInOrder)
{
    File f;
    f.width = 8;
    f.height = 4;
    // Track 0 is declared but gets no chunk, which is why its buffer size and its data size are
    // both expected to be 0.
    f.tracks[0] = TrackInfo{22050, false, false};
    f.tracks[1] = TrackInfo{22050, false, false};
    for (int i = 0; i < 3; ++i) {
        // Picture, palette and last audio sample all depend on i, so a piece left over from the
        // previous packet would show.
        Frame frame = testfiles::videoFrame({BlockRun::fill(2, static_cast<uint8_t>(0x30 + i))});
        PaletteChunk pc;
        pc.ops = {PaletteOp::literal(static_cast<uint8_t>(i + 1), 0, 0)};
        pc.completeWithSkips();
        frame.palette = pc;
        frame.audio[1] = AudioChunk::mono8({1, 2, 3, 4, 5, static_cast<uint8_t>(i)});
        frame.sizeLowBits = 3;
        f.frames.push_back(frame);
    }
    f = testfiles::fitted(f);
    Layout layout;
    // This write is for the layout; OpenHandle writes `f` again for itself, so the offsets apply
    // as long as both writes give the same bytes.
    const std::vector<uint8_t> bytes = write(f, &layout);
    OpenHandle o(f);
    ASSERT_TRUE(o.handle.valid);
    // Bit 0 stands for the palette and bit 1 + t for audio track t: 0x01 + 0x04 is the palette and
    // track 1.
    EXPECT_EQ(classInstances[static_cast<size_t>(o.handle.slot)]->frameFlags[0], 0x05);
    const SmackerAudioDetails d = Smacker_GetAudioTrackDetails(o.handle, 1);
    EXPECT_EQ(d.bufferSize, 6u);
    EXPECT_EQ(Smacker_GetAudioTrackDetails(o.handle, 0).bufferSize, 0u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Smacker_GetNextFrame(o.handle);
        EXPECT_TRUE(Smacker_DidPaletteChange(o.handle));
        std::vector<uint8_t> palette(768);
        Smacker_GetPalette(o.handle, palette.data());
        // Stored colour components come out times four: 1, 2 and 3 become 4, 8 and 12.
        EXPECT_EQ(palette[0], (i + 1) << 2);
        // The interface takes 16-bit elements even for 8-bit sound; three of them hold the six
        // bytes, and byte 5 is the sample that carries i.
        std::vector<int16_t> pcm(3);
        EXPECT_EQ(Smacker_GetAudioData(o.handle, 1, pcm.data()), 6u);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(pcm.data())[5], i);
        EXPECT_EQ(Smacker_GetAudioData(o.handle, 0, pcm.data()), 0u);
        EXPECT_EQ(o.frame(), std::vector<uint8_t>(32, static_cast<uint8_t>(0x30 + i)));
        EXPECT_EQ(classInstances[static_cast<size_t>(o.handle.slot)]->nextPos,
            layout.packetOffsets[i] + layout.packetSizes[i]);
    }
}

} // namespace

namespace {

// Every byte of a small file with all kinds of content, flipped or cleared in turn: the library
// opens or refuses each variant, plays what it opens, and never throws or reads outside a buffer
// (the bytes sit in an exact-size allocation).
TEST(Handles, DamagedFilesArePlayedAsFarAsTheyGo)
{
    PictureSequence seq;
    seq.width = 16;
    seq.height = 8;
    seq.sampleRate = 22050;
    seq.stereo = true;
    seq.sixteenBit = true;
    for (int f = 0; f < 3; ++f) {
        PictureFrame frame;
        // Four-pixel columns give each kind of block something to code: columns 0-3 are one
        // colour, 4-7 alternate between 0 and 9, and 8-15 hold many values.
        for (int i = 0; i < 16 * 8; ++i)
            frame.pixels.push_back(static_cast<uint8_t>(i % 16 < 4 ? f
                    : i % 16 < 8                                   ? (i & 1) * 9
                                                                   : i * 7 + f));
        if (f != 1)
            for (int i = 0; i < 256; ++i)
                frame.palette.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(f * 50),
                    static_cast<uint8_t>(255 - i)});
        // A 16-bit stereo sample takes 4 bytes, so frame 0 brings 16 samples and the later frames
        // 8 each.
        for (int i = 0; i < (f == 0 ? 64 : 32); ++i)
            frame.pcm.push_back(static_cast<uint8_t>(i * 5 + f));
        seq.frames.push_back(frame);
    }
    File file = describeSequence(seq);
    file.tracks[1] = TrackInfo{11025, false, false};
    file.frames[0].audio[1] = AudioChunk::mono8({1, 2, 3, 4, 5, 6, 7});
    file.frames[2].audio[1] = AudioChunk::mono8({7, 6, 5});
    const std::vector<uint8_t> original = write(file);

    size_t opened = 0;
    auto play = [&opened](const ExactBytes& bytes) {
        SmackerHandle h = Smacker_Open(bytes.stream());
        if (!h.valid)
            return;
        ++opened;
        uint32_t w = 0, height = 0;
        Smacker_GetFrameSize(h, w, height);
        std::vector<uint8_t> picture(size_t(w) * height), palette(768);
        // A damaged header may claim a huge frame count, so at most 6 frames are stepped through.
        // The extra round of the loop rewinds and decodes once more; with 0 frames it is the first
        // and only round.
        const uint32_t frames = std::min<uint32_t>(Smacker_GetNumFrames(h), 6);
        for (uint32_t i = 0; i <= frames; ++i) {
            if (i == frames)
                Smacker_Rewind(h);
            Smacker_GetNextFrame(h);
            if (Smacker_DidPaletteChange(h))
                Smacker_GetPalette(h, palette.data());
            Smacker_GetFrame(h, picture.data());
            // All seven tracks a Smacker header has room for are asked about, including those this
            // file does not use.
            for (uint32_t t = 0; t < 7; ++t) {
                const SmackerAudioDetails d = Smacker_GetAudioTrackDetails(h, t);
                // The added element rounds an odd size up, 7 bytes needing 4 elements, and keeps
                // the buffer from being empty when the size is 0.
                std::vector<int16_t> pcm(d.bufferSize / 2 + 1);
                EXPECT_LE(Smacker_GetAudioData(h, t, pcm.data()), d.bufferSize);
            }
        }
        Smacker_Close(h);
    };
    for (size_t at = 0; at < original.size(); ++at) {
        for (uint8_t mask : {uint8_t(0xFF), uint8_t(0x00)}) {
            SCOPED_TRACE("byte " + std::to_string(at) + (mask ? " flipped" : " cleared"));
            std::vector<uint8_t> damaged = original;
            // A flip inverts all eight bits, 0x53 becoming 0xAC. Clearing a byte that is already 0
            // leaves the file undamaged.
            damaged[at] = mask ? static_cast<uint8_t>(damaged[at] ^ mask) : 0;
            const ExactBytes bytes(damaged);
            EXPECT_NO_THROW(play(bytes));
        }
    }
    // Two variants are tried per byte, so this asks for more than half to open; without it the
    // test would pass even if every file were refused.
    EXPECT_GT(opened, original.size()); // most variants still open
}

} // namespace
