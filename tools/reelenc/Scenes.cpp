/*
 * Splits a run of pictures into scenes, settles a palette for each and codes the palettes as
 * chunks. findScenes reads the pictures once, gathering colours for the open scene and closing it
 * at a cut; a second stage then aligns, patches and merges the finished palettes. Its result, in
 * ascending order of start, is what paletteChunks needs, because each chunk is coded against the
 * palette before it.
 */
#include "Scenes.h"

#include "Edges.h"

#include <algorithm>

namespace reelenc {

namespace {

constexpr uint32_t kMaxDimension = 16384; // the largest frame decoders accept

// Picture 0 sets `width` and `height`; later pictures are only compared with them, so the calls
// must start at index 0.
bool checkSize(
    const RgbPicture& pic, size_t index, uint32_t& width, uint32_t& height, std::string& error)
{
    if (index == 0) {
        width = pic.width;
        height = pic.height;
        if (pic.width < 4 || pic.height < 4 || pic.width > kMaxDimension
            || pic.height > kMaxDimension) {
            error = "a picture of " + std::to_string(pic.width) + " x " + std::to_string(pic.height)
                + " pixels cannot be stored: the format codes 4 x 4 blocks, and "
                  "decoders take at most 16384 pixels each way";
            return false;
        }
    } else if (pic.width != width || pic.height != height) {
        error = "picture " + std::to_string(index + 1) + " is " + std::to_string(pic.width) + " x "
            + std::to_string(pic.height) + " pixels, the first one " + std::to_string(width) + " x "
            + std::to_string(height);
        return false;
    }
    return true;
}

} // namespace

bool findScenes(FrameSource& frames, bool sceneCuts, uint32_t& width, uint32_t& height,
    std::vector<Scene>& scenes, std::string& error)
{
    scenes.clear();
    // Past this check there is at least one scene, which the scenes.back() after the loop relies
    // on.
    if (frames.count() == 0) {
        error = "no pictures to encode";
        return false;
    }
    RgbPicture pic;
    ColourHistogram histogram;
    // Per scene, the colour of the lines outside the block grid, for palette entry 0.
    std::vector<EdgeColour> edges;
    EdgeColour edge;
    std::vector<uint32_t> coarsePrev, coarse(4096);
    for (size_t i = 0; i < frames.count(); ++i) {
        if (!frames.read(i, pic, error) || !checkSize(pic, i, width, height, error))
            return false;
        // checkSize has bounded both sides, so the product is at most 2^28. A 640 x 480 picture
        // has 307,200 pixels and is sampled at every second pixel both ways, giving 76,800
        // samples.
        const uint32_t step = pic.width * pic.height > 100000 ? 2 : 1;
        std::fill(coarse.begin(), coarse.end(), 0u);
        uint32_t samples = 0;
        for (uint32_t y = 0; y < pic.height; y += step)
            for (uint32_t x = 0; x < pic.width; x += step) {
                const uint8_t* p = &pic.rgb[(size_t(y) * pic.width + x) * 3];
                // Four bits per channel give 4096 bins: (255, 128, 16) falls in 15 * 256 + 8 * 16
                // + 1 = 3969.
                ++coarse[(p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4)];
                ++samples;
            }
        bool cut = false;
        if (sceneCuts && !coarsePrev.empty()) {
            // Both histograms hold the same number of samples, so the increases equal the
            // decreases, and summing only the increases counts each moved sample once. With 64,000
            // samples a cut takes 32,001; exactly half is none.
            uint64_t moved = 0;
            for (size_t k = 0; k < coarse.size(); ++k)
                moved += coarse[k] > coarsePrev[k] ? coarse[k] - coarsePrev[k] : 0;
            cut = moved * 2 > samples;
        }
        // The old scene is closed before this picture is added, so its colours go only to the new
        // scene.
        if (cut) {
            scenes.back().palette = quantise(histogram);
            histogram.clear();
            edges.push_back(edge);
            edge.clear();
        }
        if (i == 0 || cut)
            scenes.push_back({i, Palette{}});
        histogram.add(pic.rgb.data(), pic.width, pic.height, step);
        edge.add(pic);
        coarsePrev = coarse;
    }
    scenes.back().palette = quantise(histogram);
    edges.push_back(edge);
    // Ascending order matters: each palette is aligned to a predecessor that already has its final
    // order. The edge colour comes afterwards, as aligning could move it, and before the merge,
    // while `edges` and `scenes` still share indices.
    for (size_t k = 1; k < scenes.size(); ++k)
        scenes[k].palette = alignTo(scenes[k].palette, scenes[k - 1].palette);
    for (size_t k = 0; k < scenes.size(); ++k)
        if (!edges[k].empty())
            placeEdgeColour(scenes[k].palette, edges[k].mean6());
    // Consecutive scenes that ended up with the same palette need no new chunk.
    std::vector<Scene> merged;
    for (const Scene& s : scenes)
        if (merged.empty() || !(merged.back().palette == s.palette))
            merged.push_back(s);
    scenes = merged;
    return true;
}

std::vector<std::vector<uint8_t>> paletteChunks(const std::vector<Scene>& scenes, size_t frameCount)
{
    std::vector<std::vector<uint8_t>> chunks(frameCount);
    // The first palette is sent whole, whatever a decoder starts with: against a palette of no
    // 6-bit colour, nothing matches.
    Palette previous;
    for (auto& e : previous.entries)
        e = {0xFF, 0xFF, 0xFF};
    for (const Scene& scene : scenes) {
        chunks[scene.start] = paletteChunk(scene.palette, previous);
        previous = scene.palette;
    }
    return chunks;
}

} // namespace reelenc
