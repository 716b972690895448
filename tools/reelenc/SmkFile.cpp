/*
 * Lays out a Smacker file in a byte vector owned by the caller. The constructor writes the header,
 * a zeroed frame table and the trees; each add() then appends a packet at the end and goes back to
 * fill its table entries. The vector must outlive the writer, and packets must come in frame
 * order, because fNext alone decides which entry a packet gets.
 */
#include "SmkFile.h"

namespace reelenc {

namespace {

void putLE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Overwrites four bytes that must already exist, unlike putLE32, which appends.
void setLE32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

} // namespace

// The rate must fit in the low 24 bits or it would spill into the flags. 22,050 Hz, 16 bits,
// stereo gives 0xF0005622.
uint32_t audioRateWord(const PcmFormat& format)
{
    // Bits 31 and 30: a compressed track that is present; 29: 16 bits; 28: stereo.
    return format.rate | 0xC0000000u | (format.channels == 2 ? 1u << 28 : 0u)
        | (format.bits == 16 ? 1u << 29 : 0u);
}

SmkWriter::SmkWriter(
    std::vector<uint8_t>& out, const SmkHeader& header, const std::vector<uint8_t>& trees)
    : fOut(out)
    , fFrames(header.frames)
{
    out.clear();
    for (const char c : {'S', 'M', 'K', header.smk4 ? '4' : '2'})
        out.push_back(uint8_t(c));
    putLE32(out, header.width);
    putLE32(out, header.height);
    putLE32(out, header.frames);
    putLE32(out, static_cast<uint32_t>(header.frameTime));
    putLE32(out, 0); // flags: no ring frame
    for (const SmkTrack& t : header.tracks)
        putLE32(out, t.size);
    putLE32(out, static_cast<uint32_t>(trees.size()));
    for (uint32_t size : header.treeSizes)
        putLE32(out, size);
    for (const SmkTrack& t : header.tracks)
        putLE32(out, t.rateWord);
    putLE32(out, 0); // reserved
    // Sizes and flags, filled in as the packets come.
    fSizesAt = out.size();
    // The table has a 4-byte size per frame, then a flag byte per frame. It starts at byte 104, so
    // with 10 frames the sizes fill bytes 104 to 143 and the flags start at 144.
    out.resize(out.size() + 5 * size_t(header.frames), 0);
    out.insert(out.end(), trees.begin(), trees.end());
}

bool SmkWriter::add(const SmkPacket& packet, size_t& videoBytes, std::string& error)
{
    if (fNext >= fFrames) {
        error = "more packets than the header's frames";
        return false;
    }
    std::vector<uint8_t>& out = fOut;
    const size_t packetAt = out.size();
    uint8_t flags = 0;
    if (packet.palette) {
        out.insert(out.end(), packet.palette->begin(), packet.palette->end());
        flags |= 1;
    }
    for (size_t k = 0; k < kMaxTracks; ++k) {
        const std::vector<uint8_t>* body = packet.audio[k];
        if (!body)
            continue;
        // The length field counts its own 4 bytes: a body of 100 bytes is stored with 104.
        putLE32(out, static_cast<uint32_t>(body->size() + 4));
        out.insert(out.end(), body->begin(), body->end());
        // Bit 0 is the palette, so track k takes bit k + 1; track 6 takes bit 7, the last of the
        // byte.
        flags = uint8_t(flags | 2u << k);
    }
    videoBytes = 0;
    if (packet.video) {
        out.insert(out.end(), packet.video->begin(), packet.video->end());
        videoBytes = packet.video->size();
    }
    // Measured from the packet's start, not the file's, since the table and trees may end at any
    // offset. 13 bytes get 3 of padding, 12 get none.
    const size_t padding = (4 - (out.size() - packetAt) % 4) % 4;
    out.resize(out.size() + padding, 0);
    videoBytes += padding;
    const uint32_t size = static_cast<uint32_t>(out.size() - packetAt);
    setLE32(out, fSizesAt + 4 * size_t(fNext), size | (packet.key ? 1u : 0u));
    out[fSizesAt + 4 * size_t(fFrames) + fNext] = flags;
    ++fNext;
    // Checked after the append, so on this failure the packet is already in the output and its
    // table entry is filled.
    if (out.size() >= 0x7FFFFFFF) {
        error = "the video would be larger than 2 GB, more than the format can address";
        return false;
    }
    return true;
}

} // namespace reelenc
