// Compressed audio chunks: the samples of one frame as Huffman-coded differences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smkcontainer {

// PCM as the decoder delivers it: unsigned bytes for 8-bit tracks (0x80 is silence), signed
// little-endian 16-bit words for 16-bit tracks, channel 0 first in stereo.
struct PcmFormat {
    uint32_t rate = 0;
    unsigned channels = 1; // 1 or 2
    unsigned bits = 16;    // 8 or 16
    size_t frameBytes() const { return size_t(channels) * (bits / 8); }
};

// The chunk body that follows the chunk's 4-byte length field, for `byteCount` bytes of PCM
// (whole sample frames, at least one). The chunk's trees are fitted to its own differences.
std::vector<uint8_t> encodeAudioChunk(
    const PcmFormat& format, const uint8_t* pcm, size_t byteCount);

} // namespace smkcontainer
