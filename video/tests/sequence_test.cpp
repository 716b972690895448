// Whole sequences written by encodeSequence and played back through the handle interface: every
// frame's picture, palette and sound must come back as they went in, also after a rewind.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace smkwriter;

namespace {

// The frame count includes the ring frame when there is one: a ring shape with 5 frames must
// report 5, not 6.
struct Shape {
    const char* name;
    bool smk4;
    uint32_t width, height;
    bool stereo, sixteenBit;
    bool ring;
    size_t frames;
};

// Blocks of every kind: still areas, single colours, two colours, noise, and the doubled and
// line-doubled patterns of SMK4, changing from frame to frame.
PictureSequence makeSequence(const Shape& s)
{
    // The fixed seed gives the same sequence on each run. Palette, noise pixels and sound draw
    // from this one generator in turn, so an added or removed draw changes all data after it.
    std::mt19937 rng(1234);
    PictureSequence seq;
    seq.width = s.width;
    seq.height = s.height;
    seq.smk4 = s.smk4;
    seq.ringFrame = s.ring;
    seq.sampleRate = 22050;
    seq.stereo = s.stereo;
    seq.sixteenBit = s.sixteenBit;
    std::vector<std::array<uint8_t, 3>> palette(256);
    for (auto& e : palette)
        e = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    const size_t sampleBytes = (s.stereo ? 2 : 1) * (s.sixteenBit ? 2 : 1);
    for (size_t f = 0; f < s.frames; ++f) {
        PictureFrame frame;
        frame.pixels.resize(size_t(s.width) * s.height);
        for (uint32_t y = 0; y < s.height; ++y) {
            for (uint32_t x = 0; x < s.width; ++x) {
                // In the two left block columns t stays 0. Column 0 then only gets kinds 0 and 3
                // and column 1 kinds 1 and 4, never the noise of kind 2, so these blocks really
                // repeat from frame to frame. Further right a block moves on by one kind per
                // frame: block (2, 0) is noise in frame 0 and doubled in frame 1.
                const uint32_t bx = x / 4, by = y / 4;
                const uint32_t t
                    = bx < 2 ? 0 : static_cast<uint32_t>(f); // left columns stand still
                uint8_t v = 0;
                switch ((bx + 3 * by + t) % 6) {
                case 0:
                    v = static_cast<uint8_t>(bx * 7 + by + t);
                    break;
                case 1:
                    v = static_cast<uint8_t>(((x + y + t) & 1) ? 200 : 17);
                    break;
                case 2:
                    v = static_cast<uint8_t>(rng());
                    break;
                case 3:
                    v = static_cast<uint8_t>((x / 2) * 16 + (y / 2) + t);
                    break; // doubled
                case 4:
                    v = static_cast<uint8_t>(x * 9 + (y / 2) * 3 + t);
                    break; // line-doubled
                case 5:
                    v = static_cast<uint8_t>(x < s.width / 2 ? 5 : (x * y + t) % 4);
                    break;
                }
                frame.pixels[size_t(y) * s.width + x] = v;
            }
        }
        if (f == 0 || f == 2) {
            if (f == 2) {
                // Entries 11 to 89 move down by one and entry 10 goes to 89, while entry 200
                // changes alone. The palette lives outside the frame loop, so frame 3 hands over
                // this same altered one.
                std::rotate(palette.begin() + 10, palette.begin() + 11, palette.begin() + 90);
                palette[200] = {1, 2, 3};
            }
            frame.palette = palette;
        } else if (f == 3) {
            frame.palette = palette; // unchanged: no chunk is needed
        }
        // The first frame carries the most sound, as decoders size their buffers from it.
        const size_t sampleFrames = f == 0 ? 1470 : 700 + 10 * f;
        frame.pcm.resize(sampleFrames * sampleBytes);
        int v = 0;
        for (auto& b : frame.pcm) {
            // A random walk with steps of -7 to 7, taken byte by byte even for 16-bit samples; the
            // cast wraps it into 0 to 255.
            v += static_cast<int>(rng() % 15) - 7;
            b = static_cast<uint8_t>(v);
        }
        seq.frames.push_back(frame);
    }
    return seq;
}

TEST(Sequence, PlaysBackAsEncoded)
{
    const Shape shapes[] = {
        {"SMK4, 16-bit stereo", true, 64, 48, true, true, false, 8},
        {"SMK2, 8-bit mono", false, 64, 48, false, false, false, 6},
        {"SMK4, 8-bit stereo, odd size, ring frame", true, 30, 18, true, false, true, 5},
        {"SMK4, 16-bit mono, 16 x 16", true, 16, 16, false, true, false, 4},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        const PictureSequence seq = makeSequence(s);
        testfiles::ExactBytes bytes(encodeSequence(seq));
        SmackerHandle h = Smacker_Open(bytes.stream());
        ASSERT_TRUE(h.valid);
        ASSERT_EQ(Smacker_GetNumFrames(h), s.frames);
        const SmackerAudioDetails d = Smacker_GetAudioTrackDetails(h, 0);
        EXPECT_EQ(d.channelCount, s.stereo ? 2u : 1u);
        EXPECT_EQ(d.bitsPerSample, s.sixteenBit ? 16u : 8u);
        EXPECT_EQ(d.bufferSize, seq.frames[0].pcm.size());

        // Both palettes live outside the loops because a frame without a palette keeps the one
        // before it: frame 1 is compared with the colours of frame 0.
        std::vector<uint8_t> palette(768, 0), expectedPalette(768, 0);
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t f = 0; f < s.frames; ++f) {
                SCOPED_TRACE("pass " + std::to_string(pass) + " frame " + std::to_string(f));
                const PictureFrame& in = seq.frames[f];
                // The call returns the zero-based index of the frame it has just decoded, and
                // after the rewind it must start from 0 again.
                EXPECT_EQ(Smacker_GetNextFrame(h), f);
                // Frame 3 supplies a palette equal to the current one and must not report a
                // change. In the second pass frame 0 reports one again, as its chunk is read
                // again.
                const bool changes = pass == 0 ? (f == 0 || f == 2) : (f == 0 || f == 2);
                EXPECT_EQ(Smacker_DidPaletteChange(h), changes);
                // A palette chunk stores 6 bits per component, so the input colours do not survive
                // exactly. The expected value takes the same way: reduced to the nearest storable
                // colour, then expanded to 8 bits.
                if (!in.palette.empty())
                    for (size_t i = 0; i < 256; ++i)
                        for (size_t c = 0; c < 3; ++c)
                            expectedPalette[3 * i + c]
                                = expandColour(nearestColour(in.palette[i][c]));
                Smacker_GetPalette(h, palette.data());
                EXPECT_EQ(palette, expectedPalette);

                std::vector<uint8_t> picture(size_t(s.width) * s.height);
                Smacker_GetFrame(h, picture.data());
                std::vector<uint8_t> expected = in.pixels;
                // Only whole 4 x 4 blocks are coded. At 30 x 18 the grid covers 28 x 16, so
                // columns 28 and 29 and rows 16 and 17 stay 0.
                for (uint32_t y = 0; y < s.height; ++y)
                    for (uint32_t x = 0; x < s.width; ++x)
                        if (x >= s.width / 4 * 4 || y >= s.height / 4 * 4)
                            expected[size_t(y) * s.width + x] = 0; // outside the block grid
                EXPECT_EQ(picture, expected);

                std::vector<uint8_t> pcm(d.bufferSize);
                // The count is in bytes although the pointer is to int16_t, also for 8-bit tracks.
                // Frame 1 in 16-bit mono fills 1420 of the 2940 bytes, so the buffer is cut to n
                // before the comparison.
                const uint32_t n
                    = Smacker_GetAudioData(h, 0, reinterpret_cast<int16_t*>(pcm.data()));
                ASSERT_EQ(n, in.pcm.size());
                pcm.resize(n);
                EXPECT_EQ(pcm, in.pcm);
            }
            Smacker_Rewind(h);
        }
        Smacker_Close(h);
    }
}

} // namespace
