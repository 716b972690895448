// The Smacker container as reelenc writes it: the fixed header, the frame table, the packed
// header trees, and one packet per frame (palette chunk, audio chunks, video data).
//
// The writer knows nothing of how the pieces were made: it lays out what it is given. It fills
// the frame table as packets are added, pads each packet to a multiple of 4 bytes (the two low
// bits of a frame-table size are flags) and keeps the file within the 2 GB that the format's
// offsets can address.
#pragma once

#include "AudioChunk.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace reelenc {

constexpr size_t kMaxTracks = 7;

// An audio track as the header describes it.
struct SmkTrack {
    uint32_t rateWord = 0; // sample rate and format bits; 0: no track
    uint32_t size = 0;     // the header's audio size field for the track
};

// The header's rate word of a compressed track in `format`.
uint32_t audioRateWord(const PcmFormat& format);

struct SmkHeader {
    bool smk4 = true;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;
    int32_t frameTime = 0; // positive: ms per frame; negative: -(10 us units)
    std::array<SmkTrack, kMaxTracks> tracks{};
    // Size values of the header trees, in the header's order: mono map, mono colour, full, type.
    std::array<uint32_t, 4> treeSizes{};
};

// The pieces of one frame's packet. Absent pieces are null.
struct SmkPacket {
    // A palette chunk, from its length byte to its end (a multiple of 4 bytes).
    const std::vector<uint8_t>* palette = nullptr;
    // Per track, the body of its audio chunk (what follows the chunk's 4-byte length field).
    std::array<const std::vector<uint8_t>*, kMaxTracks> audio{};
    const std::vector<uint8_t>* video = nullptr;
    bool key = false; // bit 0 of the frame-table size
};

class SmkWriter {
public:
    // Starts the file in `out` (cleared first): the header, a frame table for header.frames
    // packets, and the packed header trees.
    SmkWriter(
        std::vector<uint8_t>& out, const SmkHeader& header, const std::vector<uint8_t>& trees);

    // Appends the next packet and enters it in the frame table; returns the bytes of video data
    // written with the packet's padding. False with `error` filled when the file would pass
    // 2 GB, or the header's frames are all written.
    bool add(const SmkPacket& packet, size_t& videoBytes, std::string& error);

private:
    std::vector<uint8_t>& fOut;
    uint32_t fFrames;
    uint32_t fNext = 0;
    size_t fSizesAt = 0;
};

} // namespace reelenc
