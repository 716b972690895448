// The Smacker container: the fixed header, the frame table, the packed header trees, and one
// packet per frame (palette chunk, audio chunks, video data).
//
// `SmkWriter` lays out what it is given and knows nothing of how the pieces were made: reelenc
// gives it pieces it has just coded, the remux pieces copied from another file, the test writer
// (video/smkwriter) pieces built from a fixture's description. It fills the frame table as
// packets are added, pads each packet to a multiple of 4 bytes after its video data (the two low
// bits of a frame-table size are flags) and keeps the file within the 2 GB that the format's
// offsets can address. Every file it writes is well formed; files that are not on purpose are
// the test writer's business.
//
// `readSmk` splits a file back into the same pieces, checking that each lies inside the file,
// so that a file's video data and palettes can be written again bit for bit.
#pragma once

#include "AudioChunk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace smkcontainer {

constexpr size_t kMaxTracks = 7;
// The header's frame count is 24 bits wide in decoders.
constexpr uint32_t kMaxFrames = 0xFFFFFF;
// Size of the fixed header, before the frame table.
constexpr size_t kHeaderBytes = 104;

// An audio track as the header describes it.
struct SmkTrack {
    uint32_t rateWord = 0; // sample rate and format bits; 0: no track
    uint32_t size = 0;     // the header's audio size field for the track
};

// The header's rate word of a compressed track: the rate in bits 0 to 23, 28 stereo, 29 16-bit,
// 30 and 31 a compressed track that is present.
uint32_t audioRateWord(uint32_t rate, bool stereo, bool sixteenBit);
uint32_t audioRateWord(const PcmFormat& format);

struct SmkHeader {
    bool smk4 = true;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;   // the header's frame count, which leaves out a ring frame
    int32_t frameTime = 0; // positive: ms per frame; negative: -(10 us units); 0: 10 fps
    // Bit 0: the file ends with a ring frame, one packet more than `frames`. Decoders of the
    // format's other versions read bits 1 and 2 (interlaced, doubled lines): kept as they are.
    uint32_t flags = 0;
    std::array<SmkTrack, kMaxTracks> tracks{};
    // Size values of the header trees, in the header's order: mono map, mono colour, full, type.
    std::array<uint32_t, 4> treeSizes{};

    uint32_t packets() const { return frames + (flags & 1); }
};

// The pieces of one frame's packet. Absent pieces are null.
struct SmkPacket {
    // A palette chunk, from its length byte to its end (a multiple of 4 bytes).
    const std::vector<uint8_t>* palette = nullptr;
    // Per track, the body of its audio chunk (what follows the chunk's 4-byte length field).
    std::array<const std::vector<uint8_t>*, kMaxTracks> audio{};
    const std::vector<uint8_t>* video = nullptr;
    uint8_t sizeBits = 0; // the two low bits of the frame-table size; bit 0 marks a key frame
};

class SmkWriter {
public:
    // Starts the file in `out` (cleared first): the header, a frame table for header.packets()
    // packets, and the packed header trees.
    SmkWriter(
        std::vector<uint8_t>& out, const SmkHeader& header, const std::vector<uint8_t>& trees);

    // Appends the next packet and enters it in the frame table; returns the bytes of video data
    // written with the packet's padding. False with `error` filled when the file would pass
    // 2 GB, or the header's packets are all written.
    bool add(const SmkPacket& packet, size_t& videoBytes, std::string& error);

    // Where the frame table and the packets lie, for writers that go on to adjust them.
    static size_t frameSizeOffset(size_t packet) { return kHeaderBytes + 4 * packet; }
    size_t frameFlagsOffset(size_t packet) const
    {
        return kHeaderBytes + 4 * size_t(fPackets) + packet;
    }

private:
    std::vector<uint8_t>& fOut;
    uint32_t fPackets;
    uint32_t fNext = 0;
};

// A palette chunk, written op by op as the format stores them; `finish` adds the length byte
// and pads the chunk to whole 32-bit words.
class PaletteChunkWriter {
public:
    // The next `count` entries (1 to 128) keep their colours.
    void skip(unsigned count);
    // The next `count` entries (1 to 64) take the previous palette's entries from `source` on.
    void copy(unsigned count, uint8_t source);
    // The next entry takes these 6-bit components.
    void literal(uint8_t red, uint8_t green, uint8_t blue);
    std::vector<uint8_t> finish();

private:
    std::vector<uint8_t> fBody;
};

// A file split into its pieces. The pieces point into the file's bytes, which must outlive it.
struct SmkContents {
    SmkHeader header;
    std::vector<uint8_t> trees;
    struct Piece {
        const uint8_t* data = nullptr;
        size_t size = 0;
    };
    struct Packet {
        Piece palette; // size 0: none
        std::array<Piece, kMaxTracks>
            audio{}; // chunk bodies, after the length field; data null: none
        Piece video;
        uint8_t sizeBits = 0;
        uint8_t flags = 0; // the frame table's flag byte
    };
    std::vector<Packet> packets;
};

// Splits `file`. False with `error` filled (a reason, without the file's name) when it is not a
// Smacker file (SMK2 or SMK4) or a part of it lies outside the file.
bool readSmk(const std::vector<uint8_t>& file, SmkContents& contents, std::string& error);

} // namespace smkcontainer
