// Scenes and their palettes: the encoder's first pass over the pictures, and the palette chunk
// that starts each scene.
//
// A scene cut is a picture whose coarse colour histogram differs from the previous one's by more
// than half of its pixels. Each scene gets one palette from the histogram of all its pictures,
// reordered so that colours the previous palette already has keep their index; consecutive
// scenes whose palettes come out equal are one scene. For a size that is not a multiple of 4,
// entry 0 of each palette is the mean colour of the lines outside the block grid (Edges.h).
#pragma once

#include "Encoder.h"
#include "Palette.h"

#include <string>
#include <vector>

namespace reelenc {

struct Scene {
    size_t start = 0; // first output frame
    Palette palette;
};

// Reads every picture once. Fills the pictures' size and, with `sceneCuts`, one scene per cut
// (else one scene). False with `error` filled when a picture cannot be read, its size differs
// from the first one's, or the first one's size cannot be stored.
bool findScenes(FrameSource& frames, bool sceneCuts, uint32_t& width, uint32_t& height,
    std::vector<Scene>& scenes, std::string& error);

// For each of `frameCount` frames, the palette chunk its packet starts with: the scene's palette
// at each scene start (the first one whole), nothing elsewhere.
std::vector<std::vector<uint8_t>> paletteChunks(
    const std::vector<Scene>& scenes, size_t frameCount);

} // namespace reelenc
