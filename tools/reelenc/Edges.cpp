/*
 * Averages the pixels outside the 4 x 4 block grid and puts that colour into a palette, and
 * separately resizes pictures to whole blocks. Sums build up over calls to `add` until `clear`;
 * `mean6` turns them into the 6-bit colour that `placeEdgeColour` takes. `EdgeFrames::read` shares
 * none of that state.
 */
#include "Edges.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace reelenc {

void EdgeColour::add(const RgbPicture& picture)
{
    const uint32_t codedWidth = picture.width - uncodedColumns(picture.width);
    const uint32_t codedHeight = picture.height - uncodedRows(picture.height);
    // Rows inside the grid start at the first uncoded column, rows below it at 0, so the corner
    // counts once. A 10 x 6 picture adds 4 x 2 + 2 x 10 = 28 pixels.
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = y < codedHeight ? codedWidth : 0; x < picture.width; ++x) {
            const uint8_t* p = &picture.rgb[(size_t(y) * picture.width + x) * 3];
            for (size_t c = 0; c < 3; ++c)
                fSum[c] += p[c];
            ++fCount;
        }
}

std::array<uint8_t, 3> EdgeColour::mean6() const
{
    std::array<uint8_t, 3> colour{};
    for (size_t c = 0; c < 3; ++c) {
        // With no pixels added the mean is 0, which gives black.
        const double mean = fCount ? double(fSum[c]) / double(fCount) : 0.0;
        // The 6-bit value whose expansion comes closest to the mean.
        int best = 0;
        for (int v = 1; v < 64; ++v)
            if (std::abs(expand6(uint8_t(v)) - mean) < std::abs(expand6(uint8_t(best)) - mean))
                best = v;
        colour[c] = uint8_t(best);
    }
    return colour;
}

void placeEdgeColour(Palette& palette, const std::array<uint8_t, 3>& colour)
{
    size_t nearest = 0;
    int nearestDistance = std::numeric_limits<int>::max();
    for (size_t k = 0; k < palette.entries.size(); ++k) {
        int d = 0;
        for (size_t c = 0; c < 3; ++c) {
            const int e = expand6(palette.entries[k][c]) - expand6(colour[c]);
            d += e * e;
        }
        if (d < nearestDistance) {
            nearestDistance = d;
            nearest = k;
        }
    }
    // Entry 0 must be moved before it is overwritten. If it is itself the nearest, this copy
    // changes nothing and only its old colour is lost.
    palette.entries[nearest] = palette.entries[0];
    palette.entries[0] = colour;
}

bool EdgeFrames::read(size_t index, RgbPicture& picture, std::string& error)
{
    if (!fSource.read(index, fPicture, error))
        return false;
    const uint32_t w = fPicture.width, h = fPicture.height;
    picture.width = fMode == EdgeMode::Pad ? (w + 3) / 4 * 4 : std::max(w / 4 * 4, 4u);
    picture.height = fMode == EdgeMode::Pad ? (h + 3) / 4 * 4 : std::max(h / 4 * 4, 4u);
    if (w < 4 || h < 4) {
        picture = fPicture; // too small either way: the encoder says so
        return true;
    }
    picture.rgb.resize(size_t(picture.width) * picture.height * 3);
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x) {
            // The clamp repeats the last column and row when padding: at width 10, columns 10 and
            // 11 read column 9. When cropping it never takes effect.
            const uint8_t* from
                = &fPicture.rgb[(size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)) * 3];
            std::copy(from, from + 3, &picture.rgb[(size_t(y) * picture.width + x) * 3]);
        }
    return true;
}

} // namespace reelenc
