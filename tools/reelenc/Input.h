// reelenc's inputs: PNG pictures from a list or a numbered pattern, and sound through
// libSDL_sonaralib.
#pragma once

#include "Encoder.h"

#include <string>
#include <vector>

namespace reelenc {

// PNG files in the given order. Any colour type libpng reads is taken: RGB, grey and palettised
// pictures as they are, pictures with alpha composed over black.
class PngFrames : public FrameSource {
public:
    explicit PngFrames(std::vector<std::string> paths);
    size_t count() const override { return fPaths.size(); }
    bool read(size_t index, RgbPicture& picture, std::string& error) override;

private:
    std::vector<std::string> fPaths;
};

// The files a printf-style pattern with one integer conversion names (`shot_%04d.png`): from
// `first` (or, when negative, from 0 or 1, whichever exists) up to the last consecutive file that
// exists. False with `error` filled for a pattern without exactly one integer conversion, or
// when no file matches.
bool expandPattern(
    const std::string& pattern, long first, std::vector<std::string>& paths, std::string& error);

// Reads a WAV or MP3 file through Sonara's decoders and resamples it with ResamplerSpeex to
// `rate` (0: the file's rate) and `channels` (0: the file's, at most 2). Samples are rounded to
// `bits` (8 or 16). False with `error` filled when the file cannot be read.
bool loadSound(const std::string& path, uint32_t rate, unsigned channels, unsigned bits, Pcm& pcm,
    std::string& error);

// The format a sound track is asked for: 0 leaves the rate or channels as the file has them.
struct TrackRequest {
    uint32_t rate = 0;
    unsigned channels = 0;
    unsigned bits = 16;
};

// Loads one sound track given as FILE[,rate=HZ][,channels=1|2][,bits=8|16]; the keys override
// `defaults` (the options of the same names). False with `error` filled for an unknown key, a
// value out of range, or a file that cannot be read.
bool loadTrack(
    const std::string& argument, const TrackRequest& defaults, Pcm& pcm, std::string& error);

// Converts float samples (-1 to 1) to the PCM layout of `format`.
void floatToPcm(const float* samples, size_t count, unsigned bits, std::vector<uint8_t>& out);

} // namespace reelenc
