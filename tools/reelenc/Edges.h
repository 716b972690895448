// Pictures whose size is not a multiple of 4.
//
// The format codes 4 x 4 blocks, width / 4 across and height / 4 down: the rightmost or bottom
// 1 to 3 lines of such a picture belong to no block, and every decoder shows them in palette
// entry 0 for the whole video. The encoder makes the best of that by giving entry 0 of each
// scene's palette the mean colour of those lines (`EdgeColour`, `placeEdgeColour`); on request
// the pictures are instead padded or cropped to a multiple of 4 (`EdgeFrames`).
#pragma once

#include "Encoder.h"
#include "Palette.h"

#include <memory>

namespace reelenc {

// The 1 to 3 lines beyond the block grid of a width x height picture.
inline uint32_t uncodedColumns(uint32_t width)
{
    return width % 4;
}
inline uint32_t uncodedRows(uint32_t height)
{
    return height % 4;
}

// The mean colour of the uncoded lines over the pictures added.
class EdgeColour {
public:
    void add(const RgbPicture& picture);
    bool empty() const { return fCount == 0; }
    // The mean, rounded to the 6-bit grid (components 0..63).
    std::array<uint8_t, 3> mean6() const;
    void clear() { *this = EdgeColour{}; }

private:
    std::array<uint64_t, 3> fSum{};
    uint64_t fCount = 0;
};

// Puts `colour` (6-bit components) at entry 0: the entry nearest to it takes entry 0's colour,
// so that the palette loses only the colour closest to the edges' own.
void placeEdgeColour(Palette& palette, const std::array<uint8_t, 3>& colour);

enum class EdgeMode {
    Pad,  // up to the next multiple of 4, repeating the last column and row
    Crop, // down to the multiple of 4 below
};

// The pictures of `source` padded or cropped to a multiple of 4 each way.
class EdgeFrames : public FrameSource {
public:
    EdgeFrames(FrameSource& source, EdgeMode mode)
        : fSource(source)
        , fMode(mode)
    {
    }
    size_t count() const override { return fSource.count(); }
    bool read(size_t index, RgbPicture& picture, std::string& error) override;

private:
    FrameSource& fSource;
    EdgeMode fMode;
    RgbPicture fPicture;
};

} // namespace reelenc
