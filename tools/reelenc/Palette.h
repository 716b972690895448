// Palettes: quantisation of RGB pictures to 256 colours, mapping pixels to them, and the palette
// chunk that carries a new palette to the decoder.
//
// The format stores palette components in 6 bits, expanded to 8 bits by the decoder as
// (c << 2) | (c >> 4). Everything here works on those 6-bit components, so that the colours the
// encoder measures its choices against are exactly the colours the decoder shows.
//
// Quantisation works on a histogram of 6-bit colours that also keeps the mean 8-bit colour of
// each histogram cell. A median cut (each box split at the weighted median of its longest side,
// the box with the largest weighted spread first) gives the starting colours; k-means rounds
// over the cells' means (Lloyd's algorithm, with Hamerly's distance bounds to skip the cells
// whose nearest colour cannot have changed) refine them until they settle; then a few rounds
// against the colours as the decoder shows them (each component snapped to the nearest 6-bit
// value's expansion) place the final palette.
#pragma once

#include <array>
#include <cstddef>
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

// Counts of 6-bit colours, with the sum of the two low bits of each 8-bit component, so that
// the mean colour of each cell is known exactly.
class ColourHistogram {
public:
    ColourHistogram();
    // Adds every `step`-th pixel of every `step`-th row of an RGB picture.
    void add(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t step);
    void clear();
    uint32_t count(uint32_t key) const { return fCells[key].count; }
    // The mean 8-bit value of component c (0 red, 1 green, 2 blue) of a counted cell.
    double mean(uint32_t key, int c) const
    {
        return double(((key >> (12 - 6 * c)) & 63) << 2)
            + double(fCells[key].lowBits[c]) / double(fCells[key].count);
    }

private:
    struct Cell {
        uint32_t count;
        uint32_t lowBits[3]; // per component: the sum of (value & 3)
    };
    std::vector<Cell> fCells;
};

// A palette for the histogram (entries beyond the number of distinct colours are black).
Palette quantise(const ColourHistogram& histogram);

// Reorders `next` so that colours it shares with `previous` keep the index they had there, which
// lets the palette chunk skip them.
Palette alignTo(const Palette& next, const Palette& previous);

// Nearest-entry lookup for 8-bit colours, measured against the entries' expanded 8-bit
// components, exactly. Each 6-bit cell (a 4 x 4 x 4 box of 8-bit colours) is resolved on first
// use: the entries that can be nearest to some colour of the box are those whose distance to the
// box is no more than the smallest distance any entry has to the box's farthest corner. A cell
// with one such entry maps to it; a cell with more gets a table of the 64 colours of its box,
// each with the nearest of those candidates. A lookup is then one or two table reads.
class ColourMap {
public:
    explicit ColourMap(const Palette& palette);
    uint8_t nearest(uint8_t r, uint8_t g, uint8_t b)
    {
        const uint32_t key = colourKey(r, g, b);
        uint32_t slot = fCell[key];
        if (slot == kUnknown)
            slot = fCell[key] = resolve(key);
        if (slot & kSingle)
            return static_cast<uint8_t>(slot);
        return fBoxes[slot + ((r & 3u) << 4 | (g & 3u) << 2 | (b & 3u))];
    }
    // Expanded 8-bit components of each entry.
    const std::array<std::array<int32_t, 3>, 256>& rgb() const { return fRgb; }

private:
    static constexpr uint32_t kUnknown = 0xFFFFFFFF;
    static constexpr uint32_t kSingle = 0x80000000; // | entry; otherwise an offset in fBoxes
    uint32_t resolve(uint32_t key);
    std::vector<uint32_t> fCell;
    std::vector<uint8_t> fBoxes;
    std::array<std::array<int32_t, 3>, 256> fRgb{};
    // The entries that no earlier entry has the same colour as, by green component.
    std::vector<uint8_t> fByGreen;
};

// The body of a palette chunk that turns `previous` into `next` (skip runs for unchanged entries,
// copy runs from elsewhere in the previous palette, literal entries), with its length byte and
// zero padding to a multiple of 4 bytes.
std::vector<uint8_t> paletteChunk(const Palette& next, const Palette& previous);

} // namespace reelenc
