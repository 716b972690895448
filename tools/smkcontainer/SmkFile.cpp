/*
 * Lays out a Smacker file in memory and splits one back into its pieces. The writer puts down the
 * header, a zeroed frame table and the trees, then appends each packet at the end and goes back to
 * fill in its table entries, so packets have to be added in file order. The reader follows the
 * same layout with one moving offset, checking each stored length against the bytes left before
 * using it. Palette chunks are assembled separately and handed to the writer as finished pieces.
 */
#include "SmkFile.h"

#include <algorithm>

namespace smkcontainer {

namespace {

void putLE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void setLE32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not fit
// when shifted by 24.
uint32_t getLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

uint32_t audioRateWord(uint32_t rate, bool stereo, bool sixteenBit)
{
    // The rate is not masked, so it must fit in 24 bits. 22050 Hz, stereo, 16-bit gives
    // 0xF0005622.
    return rate | 0xC0000000u | (stereo ? 1u << 28 : 0u) | (sixteenBit ? 1u << 29 : 0u);
}

uint32_t audioRateWord(const PcmFormat& format)
{
    return audioRateWord(format.rate, format.channels == 2, format.bits == 16);
}

SmkWriter::SmkWriter(
    std::vector<uint8_t>& out, const SmkHeader& header, const std::vector<uint8_t>& trees)
    : fOut(out)
    , fPackets(header.packets())
{
    // Table offsets count from the start of the vector, so the file must begin at byte 0. The
    // vector is held by reference and must outlive the writer.
    out.clear();
    for (const char c : {'S', 'M', 'K', header.smk4 ? '4' : '2'})
        out.push_back(uint8_t(c));
    putLE32(out, header.width);
    putLE32(out, header.height);
    putLE32(out, header.frames);
    putLE32(out, static_cast<uint32_t>(header.frameTime));
    putLE32(out, header.flags);
    for (const SmkTrack& t : header.tracks)
        putLE32(out, t.size);
    putLE32(out, static_cast<uint32_t>(trees.size()));
    for (uint32_t size : header.treeSizes)
        putLE32(out, size);
    for (const SmkTrack& t : header.tracks)
        putLE32(out, t.rateWord);
    putLE32(out, 0); // reserved
    // Sizes and flags, filled in as the packets come.
    out.resize(out.size() + 5 * size_t(fPackets), 0);
    // With 10 packets the sizes take bytes 104 to 143, the flags 144 to 153, and the trees start
    // at 154.
    out.insert(out.end(), trees.begin(), trees.end());
}

bool SmkWriter::add(const SmkPacket& packet, size_t& videoBytes, std::string& error)
{
    if (fNext >= fPackets) {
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
        // The stored length includes its own 4 bytes; readSmk subtracts them again.
        putLE32(out, static_cast<uint32_t>(body->size() + 4));
        out.insert(out.end(), body->begin(), body->end());
        // Bit 0 belongs to the palette, so track 0 sets bit 1 and track 6 sets bit 7.
        flags = uint8_t(flags | 2u << k);
    }
    videoBytes = 0;
    if (packet.video) {
        out.insert(out.end(), packet.video->begin(), packet.video->end());
        videoBytes = packet.video->size();
    }
    // 13 bytes need 3 more; for 16 the outer remainder turns 4 into 0. Video has no length field
    // of its own, so the padding counts as part of it.
    const size_t padding = (4 - (out.size() - packetAt) % 4) % 4;
    out.resize(out.size() + padding, 0);
    videoBytes += padding;
    const uint32_t size = static_cast<uint32_t>(out.size() - packetAt);
    // The padded size has its two low bits clear, leaving room for the flags: 16 with a key frame
    // is stored as 17.
    setLE32(out, frameSizeOffset(fNext), size | (packet.sizeBits & 3u));
    out[frameFlagsOffset(fNext)] = flags;
    ++fNext;
    // This test runs after the packet has been appended and entered, so on this failure the vector
    // already contains it.
    if (out.size() >= 0x7FFFFFFF) {
        error = "the video would be larger than 2 GB, more than the format can address";
        return false;
    }
    return true;
}

void PaletteChunkWriter::skip(unsigned count)
{
    // The low 7 bits hold count - 1: 1 gives 0x80 and 128 gives 0xFF.
    fBody.push_back(static_cast<uint8_t>(0x80 | (count - 1)));
}

void PaletteChunkWriter::copy(unsigned count, uint8_t source)
{
    // Only 6 bits are left for count - 1, so 64 gives 0x7F and a larger count would run into the
    // tag bits.
    fBody.push_back(static_cast<uint8_t>(0x40 | (count - 1)));
    fBody.push_back(source);
}

void PaletteChunkWriter::literal(uint8_t red, uint8_t green, uint8_t blue)
{
    // Components must stay below 64, since the two top bits of this byte tell a literal from a
    // skip or a copy.
    fBody.push_back(red);
    fBody.push_back(green);
    fBody.push_back(blue);
}

std::vector<uint8_t> PaletteChunkWriter::finish()
{
    // The length byte counts 32-bit words, itself included. A chunk of 256 literal entries
    // (769 bytes) is the longest a writer makes, well under the 1,020 a length byte reaches.
    const size_t length = (fBody.size() + 1 + 3) / 4;
    // Five body bytes give (5 + 1 + 3) / 4 = 2 words: the length byte, the body and two zero
    // bytes.
    std::vector<uint8_t> out(4 * length, 0);
    out[0] = static_cast<uint8_t>(length);
    std::copy(fBody.begin(), fBody.end(), out.begin() + 1);
    fBody.clear();
    return out;
}

bool readSmk(const std::vector<uint8_t>& file, SmkContents& contents, std::string& error)
{
    // Old contents are dropped first; after a failure the pieces read up to then remain.
    contents = SmkContents{};
    const uint8_t* p = file.data();
    if (file.size() < 4 || p[0] != 'S' || p[1] != 'M' || p[2] != 'K'
        || (p[3] != '2' && p[3] != '4')) {
        error = "it does not start with SMK2 or SMK4";
        return false;
    }
    if (file.size() < kHeaderBytes) {
        error = "it ends inside its header";
        return false;
    }
    if (file.size() >= 0x7FFFFFFF) {
        error = "it is larger than the 2 GB the format can address";
        return false;
    }
    SmkHeader& h = contents.header;
    h.smk4 = p[3] == '4';
    h.width = getLE32(p + 4);
    h.height = getLE32(p + 8);
    h.frames = getLE32(p + 12);
    h.frameTime = static_cast<int32_t>(getLE32(p + 16));
    h.flags = getLE32(p + 20);
    for (size_t k = 0; k < kMaxTracks; ++k) {
        h.tracks[k].size = getLE32(p + 24 + 4 * k);
        h.tracks[k].rateWord = getLE32(p + 72 + 4 * k);
    }
    const uint32_t treeBytes = getLE32(p + 52);
    for (size_t t = 0; t < 4; ++t)
        h.treeSizes[t] = getLE32(p + 56 + 4 * t);
    // The plain count is tested first because packets() could wrap: 0xFFFFFFFF plus a ring frame
    // is 0.
    if (h.frames > kMaxFrames || h.packets() > kMaxFrames) {
        error = "its header counts more than 16,777,215 frames";
        return false;
    }
    const size_t n = h.packets();
    size_t at = kHeaderBytes + 5 * n;
    // The first test keeps the subtraction in the second from wrapping.
    if (at > file.size() || treeBytes > file.size() - at) {
        error = "its frame table or header trees run past the end of the file";
        return false;
    }
    contents.trees.assign(p + at, p + at + treeBytes);
    at += treeBytes;

    contents.packets.resize(n);
    for (size_t i = 0; i < n; ++i) {
        SmkContents::Packet& packet = contents.packets[i];
        const uint32_t entry = getLE32(p + kHeaderBytes + 4 * i);
        packet.sizeBits = uint8_t(entry & 3);
        packet.flags = p[kHeaderBytes + 4 * n + i];
        const size_t size = entry & ~3u;
        const std::string frame = "frame " + std::to_string(i + 1) + " of " + std::to_string(n);
        if (size > file.size() - at) {
            error = frame + " runs past the end of the file";
            return false;
        }
        const size_t end = at + size;
        if (packet.flags & 1) {
            // The length byte counts 32-bit words. An empty packet yields 0 and is refused without
            // reading a byte beyond it.
            const size_t length = at < end ? 4 * size_t(p[at]) : 0;
            if (length == 0 || length > end - at) {
                error = frame + " has a palette chunk that does not fit in its packet";
                return false;
            }
            packet.palette = {p + at, length};
            at += length;
        }
        for (size_t k = 0; k < kMaxTracks; ++k) {
            if (!(packet.flags & (2u << k)))
                continue;
            // Four bytes must be present before the length is read, and a length below 4 would
            // make the body size wrap. Exactly 4 is an empty body, whose non-null data still sets
            // it apart from an absent track.
            if (end - at < 4 || getLE32(p + at) < 4 || getLE32(p + at) > end - at) {
                error = frame + " has an audio chunk of track " + std::to_string(k)
                    + " that does not fit in its packet";
                return false;
            }
            const size_t length = getLE32(p + at);
            packet.audio[k] = {p + at + 4, length - 4};
            at += length;
        }
        // Whatever is left is video, padding included, so writing the same pieces again needs no
        // new padding.
        packet.video = {p + at, end - at};
        at = end;
    }
    return true;
}

} // namespace smkcontainer
