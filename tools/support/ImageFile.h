// PNG files for the tools: palettised frames out, RGB pixels back in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Writes an 8-bit palettised picture (width x height indices) with its 256-entry RGB palette
// (768 bytes) as an indexed-colour PNG. Returns false and fills `error` when the file cannot be
// written.
bool writeIndexedPng(const std::string& path, const uint8_t* pixels, uint32_t width,
    uint32_t height, const uint8_t* palette, std::string& error);

// A picture read back as 8-bit RGB, three bytes per pixel, rows top to bottom.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;

    const uint8_t* pixel(uint32_t x, uint32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

// Reads any PNG as RGB; false with `error` filled when it cannot.
bool readPngRgb(const std::string& path, RgbImage& image, std::string& error);

} // namespace tools
