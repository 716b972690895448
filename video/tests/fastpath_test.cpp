// The decoder reads each span into memory and walks its trees through multi-bit lookup tables.
// These tests play files through it side by side with a plain reference player built on the
// exported bit-at-a-time pieces (BitReader over the FileStream, GetCode, DecodeTree), and require
// the same picture, palette, audio and stream position after every frame: on intact files, on
// files cut short at many points, and on files with damaged bytes.
//
// The reference player differs from the decoder only in how bits are read and painted. It must
// follow every packet-level rule of ReadPacket (chunk order, a length field below 4, video data
// clamped to the packet's end, no video data when the chunks claim more than the packet): a rule
// added to the decoder and not here makes the two disagree on files that show it, or, worse,
// leaves a decoder fault there unseen.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using SmackerCommon::BitReader;
using SmackerCommon::FileStream;

constexpr uint32_t kSmk4 = 0x534D4B34;

// Consumes the rest of a span of `bytes` bytes. BitReader's GetSize is a 32-bit bit count, which
// wraps for spans of 2^29 bytes or more (a damaged frame table claims such packets); the decoder
// counts in 64 bits, and so does this.
void skipRest(BitReader& reader, uint32_t bytes)
{
    const uint64_t size = uint64_t{bytes} * 8;
    for (uint64_t position = reader.GetPosition(); position < size;) {
        const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(size - position, 1u << 30));
        reader.SkipBits(step);
        position += step;
    }
}

uint8_t expand(uint32_t six)
{
    return static_cast<uint8_t>((six << 2) | (six >> 4));
}

// Plays packets on an opened decoder bit by bit, with byte-wise painting.
class ReferencePlayer {
public:
    explicit ReferencePlayer(SmackerDecoder& decoder)
        : d(decoder)
    {
    }

    void readPacket()
    {
        d.file.SeekTo(static_cast<int64_t>(d.nextPos));
        // Frames past the table the file holds have empty packets.
        const uint32_t f = d.currentFrame;
        int64_t remaining = f < d.frameSizes.size() ? d.frameSizes[f] & ~3u : 0;
        const int64_t packetEnd = static_cast<int64_t>(d.nextPos) + remaining;
        const uint8_t flags = f < d.frameFlags.size() ? d.frameFlags[f] : 0;
        if (flags & 1)
            remaining -= palette();
        for (int k = 0; k < 7; ++k) {
            d.audioTracks[k].bytesDecoded = 0;
            if (!(flags & (1u << (k + 1))))
                continue;
            const uint32_t length = d.file.ReadUint32LE();
            audio(length >= 4 ? length - 4 : 0, d.audioTracks[k]);
            remaining -= length;
        }
        remaining = std::min<int64_t>(remaining, packetEnd - d.file.GetPosition());
        if (remaining >= 0)
            frame(static_cast<uint32_t>(remaining));
        ++d.currentFrame;
        d.nextPos = static_cast<uint32_t>(d.file.GetPosition());
    }

private:
    uint32_t palette()
    {
        uint8_t previous[768];
        std::memcpy(previous, d.palette, 768);
        const int64_t start = d.file.GetPosition();
        const uint32_t length = d.file.ReadByte();
        for (uint32_t i = 0; i < 256;) {
            const uint32_t b = d.file.ReadByte();
            if (b & 0x80) {
                i += (b & 0x7F) + 1;
            } else if (b & 0x40) {
                const uint32_t source = d.file.ReadByte();
                for (uint32_t j = 0; j <= (b & 0x3F) && i < 256; ++j, ++i)
                    if (source + j < 256)
                        std::memcpy(&d.palette[3 * i], &previous[3 * (source + j)], 3);
            } else {
                d.palette[3 * i] = expand(b);
                d.palette[3 * i + 1] = expand(d.file.ReadByte() & 0x3F);
                d.palette[3 * i + 2] = expand(d.file.ReadByte() & 0x3F);
                ++i;
            }
        }
        d.paletteChanged = true;
        // The chunk ends 4 x length bytes after its start, or where the stream ends.
        const int64_t end = start + 4 * length;
        if (d.file.GetPosition() > end)
            d.file.SeekTo(end);
        else
            d.file.Discard(static_cast<uint64_t>(end - d.file.GetPosition()));
        return 4 * length;
    }

    uint32_t code(BitReader& r, std::vector<int32_t>& tree, int32_t* slots)
    {
        return static_cast<uint32_t>(d.GetCode(r, tree, slots));
    }

    void frame(uint32_t size)
    {
        std::vector<int32_t>* trees[4]
            = {&d.monoMapTree, &d.monoColorTree, &d.fullTree, &d.typeTree};
        int32_t* slots[4] = {d.monoMapRecent, d.monoColorRecent, d.fullRecent, d.typeRecent};
        for (int t = 0; t < 4; ++t)
            for (int s = 2; s >= 0; --s)
                (*trees[t])[static_cast<size_t>(slots[t][s])] = 0;
        BitReader r(d.file, size);
        const uint32_t across = d.frameWidth / 4;
        const uint32_t blocks = across * (d.frameHeight / 4);
        uint8_t* picture = d.picture.get();
        auto pixel = [&](uint32_t block, int row, int column) -> uint8_t& {
            return picture[(block / across * 4 + static_cast<uint32_t>(row)) * d.frameWidth
                + block % across * 4 + static_cast<uint32_t>(column)];
        };
        static const uint32_t runs[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
            18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39,
            40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128,
            256, 512, 1024, 2048};
        for (uint32_t b = 0; b < blocks;) {
            const uint32_t type = code(r, d.typeTree, d.typeRecent);
            uint32_t count = runs[(type >> 2) & 63];
            const uint32_t kind = type & 3;
            int mode = 0;
            if (kind == 1 && d.signature == kSmk4)
                mode = r.GetBit() ? 1 : (r.GetBit() ? 2 : 0);
            for (; count > 0 && b < blocks; --count, ++b) {
                if (kind == 0) {
                    const uint32_t colours = code(r, d.monoColorTree, d.monoColorRecent);
                    const uint32_t mask = code(r, d.monoMapTree, d.monoMapRecent);
                    for (int i = 0; i < 16; ++i)
                        pixel(b, i / 4, i % 4)
                            = static_cast<uint8_t>((mask >> i) & 1 ? colours >> 8 : colours);
                } else if (kind == 1 && mode == 1) {
                    for (int half = 0; half < 2; ++half) {
                        const uint32_t p = code(r, d.fullTree, d.fullRecent);
                        for (int row = 2 * half; row < 2 * half + 2; ++row)
                            for (int c = 0; c < 4; ++c)
                                pixel(b, row, c) = static_cast<uint8_t>(c < 2 ? p : p >> 8);
                    }
                } else if (kind == 1) {
                    const int step = mode == 2 ? 2 : 1;
                    for (int row = 0; row < 4; row += step) {
                        const uint32_t p1 = code(r, d.fullTree, d.fullRecent);
                        const uint32_t p2 = code(r, d.fullTree, d.fullRecent);
                        for (int k = 0; k < step; ++k) {
                            pixel(b, row + k, 0) = static_cast<uint8_t>(p2);
                            pixel(b, row + k, 1) = static_cast<uint8_t>(p2 >> 8);
                            pixel(b, row + k, 2) = static_cast<uint8_t>(p1);
                            pixel(b, row + k, 3) = static_cast<uint8_t>(p1 >> 8);
                        }
                    }
                } else if (kind == 3) {
                    for (int i = 0; i < 16; ++i)
                        pixel(b, i / 4, i % 4) = static_cast<uint8_t>(type >> 8);
                }
            }
        }
        skipRest(r, size);
    }

    void audio(uint32_t size, SmackerAudioTrack& track)
    {
        BitReader r(d.file, size);
        if (static_cast<int32_t>(track.bufferSize) <= 4)
            return skipRest(r, size);
        const uint32_t unpacked = r.GetBits(32);
        if (!r.GetBit())
            return skipRest(r, size);
        const uint32_t stereo = r.GetBit();
        const uint32_t wide = r.GetBit();
        if ((stereo == 1) != (track.channelCount != 1))
            return skipRest(r, size);
        HuffContext trees[4];
        for (uint32_t t = 0; t < (1u << (stereo + wide)); ++t) {
            r.SkipBits(1);
            d.DecodeTree(r, &trees[t]);
            r.SkipBits(1);
        }
        auto walk
            = [&](int t) { return static_cast<uint32_t>(d.GetCode(r, trees[t].entries, nullptr)); };
        uint8_t* out = track.buffer.get();
        const uint32_t capacity = track.bufferSize;
        uint32_t running[2] = {0, 0};
        if (wide) {
            auto start = [&] {
                const uint32_t v = r.GetBits(16);
                return ((v & 0xFF) << 8) | (v >> 8);
            };
            running[stereo] = start();
            if (stereo)
                running[0] = start();
            const uint32_t first = stereo ? 2 : 1;
            for (uint32_t s = 0; s < first; ++s) {
                out[2 * s] = static_cast<uint8_t>(running[s]);
                out[2 * s + 1] = static_cast<uint8_t>(running[s] >> 8);
            }
            const int64_t end = std::min<int64_t>(static_cast<int32_t>(unpacked) / 2, capacity / 2);
            for (int64_t i = first; i < end; ++i) {
                const uint32_t ch = static_cast<uint32_t>(i) & stereo;
                const uint32_t lo = walk(static_cast<int>(2 * ch));
                const uint32_t hi = walk(static_cast<int>(2 * ch + 1));
                running[ch] = (running[ch] + lo + 256 * hi) & 0xFFFF;
                out[2 * i] = static_cast<uint8_t>(running[ch]);
                out[2 * i + 1] = static_cast<uint8_t>(running[ch] >> 8);
            }
        } else {
            running[stereo] = r.GetBits(8);
            if (stereo)
                running[0] = r.GetBits(8);
            const uint32_t first = stereo ? 2 : 1;
            for (uint32_t s = 0; s < first; ++s)
                out[s] = static_cast<uint8_t>(running[s]);
            for (uint32_t i = first; i < std::min(unpacked, capacity); ++i) {
                const uint32_t ch = i & stereo;
                running[ch] = (running[ch] + walk(static_cast<int>(ch))) & 0xFF;
                out[i] = static_cast<uint8_t>(running[ch]);
            }
        }
        track.bytesDecoded = std::min(unpacked, capacity);
        skipRest(r, size);
    }

    SmackerDecoder& d;
};

// Plays the bytes through both decoders and compares them after every frame.
void expectSamePlayback(const std::vector<uint8_t>& bytes, const std::string& what)
{
    SCOPED_TRACE(what);
    testfiles::OpenedFile fast(bytes);
    testfiles::OpenedFile reference(bytes);
    ASSERT_EQ(fast.opened, reference.opened);
    if (!fast.opened)
        return;
    ReferencePlayer player(reference.decoder);
    const size_t pixels = size_t(fast.decoder.frameWidth) * fast.decoder.frameHeight;
    for (uint32_t f = 0; f < fast.decoder.frameCount && f < 64; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        fast.decoder.GetNextFrame();
        player.readPacket();
        ASSERT_EQ(fast.decoder.nextPos, reference.decoder.nextPos);
        ASSERT_EQ(
            0, std::memcmp(fast.decoder.picture.get(), reference.decoder.picture.get(), pixels));
        ASSERT_EQ(0, std::memcmp(fast.decoder.palette, reference.decoder.palette, 768));
        for (int k = 0; k < 7; ++k) {
            const SmackerAudioTrack& a = fast.decoder.audioTracks[k];
            const SmackerAudioTrack& b = reference.decoder.audioTracks[k];
            ASSERT_EQ(a.bytesDecoded, b.bytesDecoded) << "track " << k;
            if (a.bytesDecoded > 0) {
                ASSERT_EQ(0,
                    std::memcmp(
                        a.buffer.get(), b.buffer.get(), std::min(a.bytesDecoded, a.bufferSize)))
                    << "track " << k;
            }
        }
    }
}

struct Format {
    const char* name;
    bool smk4;
    uint32_t rate;
    bool stereo;
    bool sixteenBit;
};

std::vector<uint8_t> makeVideo(const Format& format)
{
    smkwriter::PictureSequence seq;
    seq.width = 36; // not a multiple of 4: the last column stays outside the block grid
    seq.height = 28;
    seq.smk4 = format.smk4;
    seq.sampleRate = format.rate;
    seq.stereo = format.stereo;
    seq.sixteenBit = format.sixteenBit;
    uint32_t noise = 99;
    for (int f = 0; f < 5; ++f) {
        smkwriter::PictureFrame frame;
        frame.pixels.resize(size_t(seq.width) * seq.height);
        for (uint32_t y = 0; y < seq.height; ++y)
            for (uint32_t x = 0; x < seq.width; ++x) {
                uint8_t p;
                if (x >= 32)
                    p = 0;
                else if (y < 8)
                    p = static_cast<uint8_t>(f * 3);
                else if (y < 16)
                    p = (x + y + static_cast<uint32_t>(f)) % 3 ? 7 : 8;
                else if (y < 24) {
                    noise = noise * 1103515245u + 12345u;
                    p = static_cast<uint8_t>(noise >> 24);
                } else
                    p = static_cast<uint8_t>((x / 2) * 5 + static_cast<uint32_t>(f));
                frame.pixels[y * seq.width + x] = p;
            }
        if (f % 2 == 0) {
            frame.palette.resize(256);
            for (int i = 0; i < 256; ++i)
                frame.palette[size_t(i)] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i ^ f),
                    static_cast<uint8_t>(255 - i)};
        }
        if (format.rate) {
            frame.pcm.resize((format.sixteenBit ? 2u : 1u) * (format.stereo ? 2u : 1u) * 40u);
            for (size_t i = 0; i < frame.pcm.size(); ++i) {
                noise = noise * 1103515245u + 12345u;
                frame.pcm[i] = static_cast<uint8_t>(noise >> 26);
            }
        }
        seq.frames.push_back(std::move(frame));
    }
    return smkwriter::encodeSequence(seq);
}

const Format kFormats[] = {
    {"SMK4 silent", true, 0, false, false},
    {"SMK2 8-bit mono", false, 11025, false, false},
    {"SMK4 8-bit stereo", true, 22050, true, false},
    {"SMK4 16-bit mono", true, 22050, false, true},
    {"SMK4 16-bit stereo", true, 44100, true, true},
};

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
};

// The videos of every format, and the files whose audio length field is below 4.
std::vector<Input> inputs()
{
    std::vector<Input> out;
    for (const Format& format : kFormats)
        out.push_back({format.name, makeVideo(format)});
    for (uint8_t length = 0; length < 4; ++length)
        out.push_back({"audio length field " + std::to_string(length),
            smkwriter::write(testfiles::audioLengthBelowFour(length))});
    // Every code of these decodes past the end of its span.
    out.push_back({"empty frames, full runs, trees 64 deep",
        smkwriter::write(testfiles::emptyFrames(40, 24, 3, 64, 0x0001))});
    out.push_back({"empty frames, mono runs, trees 20 deep",
        smkwriter::write(testfiles::emptyFrames(40, 24, 3, 20, 0x0000))});
    out.push_back({"audio past the chunks, trees 64 deep",
        smkwriter::write(testfiles::emptyAudio(2, 301, 64))});
    return out;
}

TEST(FastPath, IntactFilesPlayAsTheReference)
{
    for (const Input& input : inputs())
        expectSamePlayback(input.bytes, input.name);
}

TEST(FastPath, FilesCutShortPlayAsTheReference)
{
    // Cut points inside the header, the frame table, the trees and every packet; the stride of 7
    // lands at every offset within a 32-bit word that the reference reads as one value.
    for (const Input& input : inputs()) {
        const std::vector<uint8_t>& whole = input.bytes;
        for (size_t length = 100; length < whole.size(); length += 7)
            expectSamePlayback(std::vector<uint8_t>(whole.begin(), whole.begin() + long(length)),
                input.name + " cut at " + std::to_string(length));
    }
}

TEST(FastPath, DamagedFilesPlayAsTheReference)
{
    // Damage after the fixed header (so that most files still open): bytes of the frame table,
    // the trees and the packets are replaced with pseudo-random values.
    uint32_t state = 2024;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const Input& input : inputs()) {
        const std::vector<uint8_t>& whole = input.bytes;
        for (int trial = 0; trial < 150; ++trial) {
            std::vector<uint8_t> damaged = whole;
            const int hits = 1 + static_cast<int>(next() % 4);
            for (int h = 0; h < hits; ++h)
                damaged[104 + next() % (damaged.size() - 104)] = static_cast<uint8_t>(next());
            expectSamePlayback(damaged, input.name + " damage trial " + std::to_string(trial));
        }
    }
}

} // namespace

namespace {

// BitReader::SkipBits drops whole words and bytes at a time; the bits after it, the stream
// position and the end-of-stream flag must be those of consuming the same bits one by one, also
// when the stream ends inside the span (where a word the stream delivers only in part reads as 0,
// and a fetch that gets no byte sets the flag).
TEST(FastPath, BitReaderSkipMatchesBitwiseConsumption)
{
    std::vector<uint8_t> data(16);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
    for (uint32_t span = 0; span <= 14; ++span) {
        for (uint32_t available = 0; available <= span + 1; ++available) {
            for (uint32_t skip = 0; skip <= 8 * span + 9; ++skip) {
                SCOPED_TRACE("span " + std::to_string(span) + ", stream of "
                    + std::to_string(available) + " bytes, skip " + std::to_string(skip));
                testfiles::ExactBytes bytes(
                    std::vector<uint8_t>(data.begin(), data.begin() + available));
                FileStream a, b;
                a.Open(bytes.stream());
                b.Open(bytes.stream());
                BitReader skipped(a, span), stepped(b, span);
                skipped.GetBit(); // start inside the first fetched unit
                stepped.GetBit();
                skipped.SkipBits(skip);
                for (uint32_t i = 0; i < skip; ++i)
                    stepped.GetBit();
                ASSERT_EQ(skipped.GetPosition(), stepped.GetPosition());
                ASSERT_EQ(a.GetPosition(), b.GetPosition());
                ASSERT_EQ(a.Is_Eos(), b.Is_Eos());
                ASSERT_EQ(skipped.GetBits(32), stepped.GetBits(32));
                ASSERT_EQ(skipped.GetBits(16), stepped.GetBits(16));
                ASSERT_EQ(a.GetPosition(), b.GetPosition());
                a.Close();
                b.Close();
            }
        }
    }
}

} // namespace
