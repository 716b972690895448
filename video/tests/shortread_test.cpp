// Streams that hand over fewer bytes per read call than asked, although more follow (as an
// engine's archive stream that serves a sector or a few KiB at a time does): the decoder must
// open and play them exactly as a stream that hands over everything at once, with the same
// pictures, palettes, audio and stream positions.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace smkwriter;

namespace {

// A sample rate of 0 means a silent file: makeSequence then leaves the sound of each frame empty.
struct Shape {
    const char* name;
    bool smk4;
    uint32_t width, height;
    uint32_t sampleRate;
    bool stereo, sixteenBit;
    bool ring;
    int frames;
};

// Moving bands, noise and still areas, a palette change every other frame and a frame's worth of
// sound at 15 frames per second.
PictureSequence makeSequence(const Shape& s)
{
    PictureSequence seq;
    seq.width = s.width;
    seq.height = s.height;
    seq.smk4 = s.smk4;
    seq.ringFrame = s.ring;
    seq.sampleRate = s.sampleRate;
    seq.stereo = s.stereo;
    seq.sixteenBit = s.sixteenBit;
    uint32_t noise = 7;
    // A linear congruential generator; the unsigned product wraps by definition, so the sequence
    // is the same everywhere. The upper 16 bits are returned because the low bits of such a
    // generator repeat after short periods.
    auto next = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return noise >> 16;
    };
    const size_t sampleBytes = (s.stereo ? 2u : 1u) * (s.sixteenBit ? 2u : 1u);
    for (int f = 0; f < s.frames; ++f) {
        PictureFrame frame;
        frame.pixels.resize(size_t(s.width) * s.height);
        for (uint32_t y = 0; y < s.height; ++y)
            for (uint32_t x = 0; x < s.width; ++x) {
                uint8_t p;
                // Four bands of a quarter of the height each: still, diagonal stripes that move 3
                // pixels per frame, noise, and 4 x 4 squares of two colours that swap each frame.
                // At a height of 28 the bands are 7 rows high, so some blocks straddle two of
                // them.
                if (y < s.height / 4)
                    p = 9; // still
                else if (y < s.height / 2)
                    p = static_cast<uint8_t>((x + y + 3 * static_cast<uint32_t>(f)) / 8);
                else if (y < 3 * s.height / 4)
                    p = static_cast<uint8_t>(next());
                else
                    p = (x / 4 + y / 4 + static_cast<uint32_t>(f)) % 2 ? 40 : 41;
                frame.pixels[size_t(y) * s.width + x] = p;
            }
        if (f % 2 == 0) {
            frame.palette.resize(256);
            // The green component contains f, so each new palette differs from the last; the cast
            // wraps it, as with i = 100 and f = 2, where 302 becomes 46.
            for (int i = 0; i < 256; ++i)
                frame.palette[size_t(i)] = {static_cast<uint8_t>(i),
                    static_cast<uint8_t>(i * 3 + f), static_cast<uint8_t>(255 - i)};
        }
        if (s.sampleRate) {
            // At 22050 Hz frame 0 gets 1470 sample frames and each later frame one fewer. Frame 0
            // must have the most, since track buffers are sized from it.
            frame.pcm.resize(size_t(s.sampleRate / 15 - f) * sampleBytes);
            for (uint8_t& b : frame.pcm)
                b = static_cast<uint8_t>(next() >> 4);
        }
        seq.frames.push_back(std::move(frame));
    }
    return seq;
}

// Everything the decoder holds after opening and after each frame, piece by piece.
using Recording = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// Copies the memory of the values, so that numbers, flags and structures all fit into one
// Recording. T has to be a plain value type: a pointer inside it would be recorded as an address.
// A count of 0 gives an empty vector.
template <class T>
std::vector<uint8_t> bytesOf(const T* data, size_t count)
{
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(raw, raw + count * sizeof(T));
}

template <class T>
std::vector<uint8_t> bytesOf(const T& value)
{
    return bytesOf(&value, 1);
}

// A limit of 0 means no limit per read call. If the file does not open, the recording ends after
// its first entry, which the caller notices by the differing number of entries.
Recording record(const std::vector<uint8_t>& file, size_t limit)
{
    testfiles::OpenedFile o(file, limit);
    SmackerDecoder& d = o.decoder;
    Recording r;
    r.emplace_back("opened", bytesOf(o.opened));
    if (!o.opened)
        return r;
    r.emplace_back("first packet", bytesOf(d.firstFramePos));
    r.emplace_back("frame sizes", bytesOf(d.frameSizes.data(), d.frameSizes.size()));
    r.emplace_back("frame flags", d.frameFlags);
    r.emplace_back("type tree", bytesOf(d.typeTree.data(), d.typeTree.size()));
    r.emplace_back("full tree", bytesOf(d.fullTree.data(), d.fullTree.size()));
    for (uint32_t k = 0; k < 7; ++k)
        r.emplace_back("track " + std::to_string(k), bytesOf(d.GetAudioTrackDetails(k)));
    for (uint32_t f = 0; f < d.GetNumFrames(); ++f) {
        const std::string frame = "frame " + std::to_string(f) + " ";
        d.GetNextFrame();
        r.emplace_back(frame + "next packet", bytesOf(d.nextPos));
        // Taken right after decoding, so it shows where reading stopped, while nextPos only says
        // where the next packet is expected.
        r.emplace_back(frame + "stream position", bytesOf(d.file.GetPosition()));
        r.emplace_back(frame + "palette changed", bytesOf(d.DidPaletteChange()));
        r.emplace_back(frame + "palette", o.palette());
        r.emplace_back(frame + "picture", o.picture());
        for (uint32_t k = 0; k < 7; ++k)
            r.emplace_back(frame + "audio " + std::to_string(k), o.audio(k));
    }
    return r;
}

TEST(ShortReads, FilesPlayAsFromAWholeStream)
{
    const Shape shapes[] = {
        {"SMK4 640 x 480, 16-bit stereo", true, 640, 480, 22050, true, true, false, 3},
        {"SMK2 8-bit mono, ring frame", false, 36, 28, 11025, false, false, true, 4},
        {"SMK4 8-bit stereo", true, 36, 28, 22050, true, false, false, 4},
        {"SMK4 16-bit mono", true, 36, 28, 44100, false, true, false, 4},
        {"SMK4 silent", true, 36, 28, 0, false, false, false, 4},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const PictureSequence seq = makeSequence(s);
        const std::vector<uint8_t> file = encodeSequence(seq);
        const Recording whole = record(file, 0);
        // The whole stream itself plays the pictures as encoded.
        ASSERT_EQ(whole[0].second, bytesOf(true));
        // Ties the reference to the encoder's input; otherwise two playbacks that are wrong in the
        // same way would pass. The pictures can be compared whole because all sizes here are
        // multiples of 4, with no uncoded edge.
        for (size_t f = 0; f < seq.frames.size(); ++f) {
            const std::string name = "frame " + std::to_string(f) + " picture";
            for (const auto& [key, value] : whole) {
                if (key == name) {
                    EXPECT_TRUE(value == seq.frames[f].pixels) << name;
                }
            }
        }
        // Limits of 1, 3 and 7 bytes split four-byte fields at changing places, while the larger
        // ones split tables and packets.
        for (size_t limit : {1, 3, 4, 7, 64, 1024, 4096, 8192}) {
            SCOPED_TRACE(std::to_string(limit) + " bytes per read call");
            const Recording pieces = record(file, limit);
            ASSERT_EQ(pieces.size(), whole.size());
            // Entries pair up by index, as record adds them in a fixed order: 13 after opening and
            // 12 per frame, so 49 for the file of 3 frames. Equal sizes are asserted first because
            // the loop indexes both recordings.
            for (size_t i = 0; i < whole.size(); ++i)
                ASSERT_TRUE(pieces[i].second == whole[i].second) << whole[i].first;
        }
    }
}

} // namespace
