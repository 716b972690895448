// Opens arbitrary bytes as a Smacker video from an exact-size in-memory stream and plays it
// through the handle interface the way the engine does, calling every accessor on every frame.
//
// Work per input is bounded here, in the harness, so that the target runs at thousands of inputs
// per second and no input takes long; the decoder itself accepts what a real file may declare
// (a 16384 x 16384 picture, 16 million frames, 16 MiB of audio per track and frame):
// - inputs whose header declares a picture of more than kMaxPictureArea pixels or a frame table
//   of more than kMaxTableFrames entries are passed over, unless the decoder refuses those sizes
//   anyway (so the refusals stay covered). Painting, block addressing and a frame table cut short
//   by the end of the input behave the same at every size; large pictures are covered by the
//   decoder's tests;
// - frames are stepped while the work they may cost (pixels painted and copied, audio bytes
//   decoded, a fixed cost per packet and per audio chunk) stays within kWorkBudget, at most
//   kMaxSteps of them, then the video is rewound and played again for a few frames.
//
// The same bytes then go through the exported readers that a caller may also use on their own:
// a header tree and up to kMaxCodes codes through BitReader, a byte tree, and FileStream's
// remaining integer reads and seeks.
#include <BitReader.h>
#include <FileStream.h>
#include <SmackerDecoder.h>

#include <algorithm>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t kMaxPictureArea = uint64_t{1} << 15;
constexpr uint64_t kMaxTableFrames = 4096;
constexpr uint64_t kWorkBudget = uint64_t{1} << 16;
// Reading a packet, and each audio chunk of a track that has a buffer (its lookup tables are
// built anew for every chunk), cost about as much as painting this many pixels.
constexpr uint64_t kPacketCost = 1024;
constexpr uint64_t kAudioChunkCost = 4096;
constexpr uint32_t kMaxSteps = 64;
constexpr uint32_t kStepsAfterRewind = 2;
constexpr size_t kReaderSpan = 1024;
constexpr int kMaxCodes = 256;

// A header field as the decoder reads it: little-endian, 0 when the input ends inside it.
uint32_t headerField(const uint8_t* data, size_t size, size_t offset)
{
    if (offset + 4 > size)
        return 0;
    return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8
        | static_cast<uint32_t>(data[offset + 2]) << 16
        | static_cast<uint32_t>(data[offset + 3]) << 24;
}

// True when the decoder would accept sizes this large and the harness passes the input over.
bool tooLargeToPlay(const uint8_t* data, size_t size)
{
    const uint32_t width = headerField(data, size, 4);
    const uint32_t height = headerField(data, size, 8);
    const uint64_t frames
        = uint64_t{headerField(data, size, 12)} + (headerField(data, size, 20) & 1);
    const uint32_t maxSide = SmackerDecoder::kMaxFrameDimension;
    if (width <= maxSide && height <= maxSide && uint64_t{width} * height > kMaxPictureArea)
        return true;
    return frames <= 0xFFFFFF && frames > kMaxTableFrames;
}

void exerciseReaders(const uint8_t* data, size_t size)
{
    using SmackerCommon::FileStream;
    SmackerDecoder decoder; // closes the stream when destroyed
    if (!decoder.file.Open(SDL_RWFromConstMem(data, static_cast<int>(size))))
        return;
    {
        SmackerCommon::BitReader reader(
            decoder.file, static_cast<uint32_t>(std::min(size, kReaderSpan)));
        std::vector<int32_t> tree;
        int32_t slots[3] = {0, 0, 0};
        const int32_t sizeValue = static_cast<int32_t>(reader.GetBits(32));
        if (decoder.DecodeHeaderTree(reader, tree, slots, sizeValue) > 0) {
            for (int i = 0; i < kMaxCodes && reader.GetPosition() < reader.GetSize(); ++i)
                decoder.GetCode(reader, tree, slots);
        }
        HuffContext byteTree;
        decoder.DecodeTree(reader, &byteTree);
        if (reader.GetPosition() < reader.GetSize())
            reader.SkipBits(reader.GetSize() - reader.GetPosition());
    }
    FileStream& file = decoder.file;
    volatile uint32_t sink = file.ReadUint16LE();
    sink = file.ReadUint16BE();
    file.Seek(-2, FileStream::SeekCurrent);
    sink = file.ReadUint16LE();
    file.Seek(-3, FileStream::SeekEnd);
    sink = file.ReadUint32BE();
    sink = file.Is_Eos();
    (void)sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 24))
        return 0;
    // An exact-size copy, so any read past the input shows under AddressSanitizer.
    std::unique_ptr<uint8_t[]> input(new uint8_t[size > 0 ? size : 1]);
    if (size > 0)
        std::memcpy(input.get(), data, size);
    exerciseReaders(input.get(), size);
    if (tooLargeToPlay(data, size))
        return 0;
    SDL_RWops* stream = SDL_RWFromConstMem(input.get(), static_cast<int>(size));
    SmackerHandle handle = Smacker_Open(stream);
    if (!handle.valid)
        return 0;

    uint32_t width = 0, height = 0;
    Smacker_GetFrameSize(handle, width, height);
    const uint32_t frames = Smacker_GetNumFrames(handle);
    volatile float rate = Smacker_GetFrameRate(handle);
    (void)rate;
    volatile int trackCount = Smacker_GetNumAudioTracks(handle);
    (void)trackCount;

    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    uint64_t workPerFrame = kPacketCost + pixels;
    SmackerAudioDetails details[7];
    for (uint32_t t = 0; t < 7; ++t) {
        details[t] = Smacker_GetAudioTrackDetails(handle, t);
        if (details[t].bufferSize > 0)
            workPerFrame += kAudioChunkCost + details[t].bufferSize;
    }

    if (workPerFrame <= kWorkBudget) {
        // Uninitialised on purpose: the decoder must write what it reports.
        std::unique_ptr<uint8_t[]> picture(new uint8_t[pixels > 0 ? pixels : 1]);
        std::unique_ptr<int16_t[]> audio[7];
        for (uint32_t t = 0; t < 7; ++t)
            audio[t].reset(new int16_t[details[t].bufferSize / 2 + 1]);
        uint8_t palette[768];
        uint64_t budget = kWorkBudget;
        for (const uint32_t steps : {kMaxSteps, kStepsAfterRewind}) {
            for (uint32_t n = 0; n < steps && budget >= workPerFrame; ++n) {
                budget -= workPerFrame;
                if (Smacker_GetNextFrame(handle) >= frames)
                    break;
                if (Smacker_DidPaletteChange(handle))
                    Smacker_GetPalette(handle, palette);
                Smacker_GetFrame(handle, picture.get());
                for (uint32_t t = 0; t < 7; ++t) {
                    const uint32_t bytes = Smacker_GetAudioData(handle, t, audio[t].get());
                    if (bytes > details[t].bufferSize)
                        __builtin_trap(); // more audio reported than the track's buffer holds
                }
                volatile uint32_t current = Smacker_GetCurrentFrameNum(handle);
                (void)current;
            }
            Smacker_Rewind(handle);
        }
    }
    Smacker_Close(handle);
    return 0;
}
