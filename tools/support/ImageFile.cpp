/*
 * Moves whole pictures between memory and PNG files through libpng's simplified API, which keeps
 * its state and its error text in a png_image. Both functions open the stream themselves and close
 * it on every path after that.
 */
#include "ImageFile.h"

#include "FileNames.h"

#include <png.h>

#include <cerrno>
#include <cstring>

namespace tools {

// libpng is handed files that the tools opened (by their UTF-8 names, FileNames.h), not names.

bool writeIndexedPng(const std::string& path, const uint8_t* pixels, uint32_t width,
    uint32_t height, const uint8_t* palette, std::string& error)
{
    std::FILE* file = openFile(path, "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    png_image image;
    // libpng expects the structure zeroed, with the version set, before its first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 256;
    // The zero row stride means rows packed without padding, here width bytes each.
    const bool encoded = png_image_write_to_stdio(&image, file, 0, pixels, 0, palette) != 0;
    if (!encoded)
        error = image.message;
    png_image_free(&image);
    const bool closed = std::fclose(file) == 0; // which writes what the stream still holds
    // An encoder error is kept in preference to a later one from closing.
    if (encoded && !closed)
        error = std::strerror(errno);
    if (!encoded || !closed) {
        // The stream is closed by now, as Windows needs before it deletes a file.
        removeFile(path); // nothing half-written stays behind
        return false;
    }
    return true;
}

bool readPngRgb(const std::string& path, RgbImage& result, std::string& error)
{
    std::FILE* file = openFile(path, "rb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    bool ok = png_image_begin_read_from_stdio(&image, file) != 0;
    if (ok) {
        // The format must be chosen between the two read calls: the first supplies the size, and
        // PNG_IMAGE_SIZE depends on the format. A 4 x 2 picture takes 4 * 2 * 3 = 24 bytes.
        image.format = PNG_FORMAT_RGB;
        result.width = image.width;
        result.height = image.height;
        result.rgb.assign(PNG_IMAGE_SIZE(image), 0);
        ok = png_image_finish_read(&image, nullptr, result.rgb.data(), 0, nullptr) != 0;
    }
    if (!ok) {
        // Only the failure path frees here, since a completed read has already released libpng's
        // state.
        error = image.message;
        png_image_free(&image);
    }
    std::fclose(file);
    return ok;
}

} // namespace tools
