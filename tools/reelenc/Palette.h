// Palettes: quantisation of RGB pictures to 256 colours, mapping pixels to them, and the palette
// chunk that carries a new palette to the decoder.
//
// The format stores palette components in 6 bits, expanded to 8 bits by the decoder as
// (c << 2) | (c >> 4). Everything here works on those 6-bit components, so that the colours the
// encoder measures its choices against are exactly the colours the decoder shows.
//
// Quantisation is a median cut over a histogram of 6-bit colours (each box split at the weighted
// median of its longest side, the box with the largest weighted spread first), refined by a few
// rounds of k-means over the histogram.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace reelenc {

// 6-bit RGB packed as r << 12 | g << 6 | b: an index into a 2^18 histogram.
inline uint32_t colourKey(uint8_t r, uint8_t g, uint8_t b)
{
    return (uint32_t(r >> 2) << 12) | (uint32_t(g >> 2) << 6) | uint32_t(b >> 2);
}
constexpr uint32_t kColourKeys = 1u << 18;

inline uint8_t expand6(uint8_t c)
{
    return static_cast<uint8_t>((c << 2) | (c >> 4));
}

// 256 entries of 6-bit components (0..63).
struct Palette {
    std::array<std::array<uint8_t, 3>, 256> entries{};
    // The 768 bytes a decoder reports: components expanded to 8 bits.
    std::array<uint8_t, 768> expanded() const;
    bool operator==(const Palette& other) const { return entries == other.entries; }
};

// Counts of 6-bit colours.
class ColourHistogram {
public:
    ColourHistogram();
    // Adds every `step`-th pixel of every `step`-th row of an RGB picture.
    void add(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t step);
    void clear();
    const std::vector<uint32_t>& counts() const { return fCounts; }

private:
    std::vector<uint32_t> fCounts;
};

// A palette for the histogram (entries beyond the number of distinct colours are black).
Palette quantise(const ColourHistogram& histogram);

// Reorders `next` so that colours it shares with `previous` keep the index they had there, which
// lets the palette chunk skip them.
Palette alignTo(const Palette& next, const Palette& previous);

// Nearest-entry lookup over the 2^18 6-bit colours, filled on first use of each colour.
class ColourMap {
public:
    explicit ColourMap(const Palette& palette);
    uint8_t nearest(uint32_t key)
    {
        uint16_t& slot = fTable[key];
        if (slot == kUnknown)
            slot = search(key);
        return static_cast<uint8_t>(slot);
    }
    // The nearest entry to an 8-bit colour (measured in 8-bit expanded components).
    uint8_t nearestRgb(int r, int g, int b) const;
    // Expanded 8-bit components of each entry.
    const std::array<std::array<int32_t, 3>, 256>& rgb() const { return fRgb; }

private:
    static constexpr uint16_t kUnknown = 0xFFFF;
    uint16_t search(uint32_t key) const;
    std::vector<uint16_t> fTable;
    std::array<std::array<int32_t, 3>, 256> fRgb{};
};

// The body of a palette chunk that turns `previous` into `next` (skip runs for unchanged entries,
// copy runs from elsewhere in the previous palette, literal entries), with its length byte and
// zero padding to a multiple of 4 bytes.
std::vector<uint8_t> paletteChunk(const Palette& next, const Palette& previous);

} // namespace reelenc
