// reelenc's encoder: RGB pictures and PCM sound in, the bytes of a Smacker file out.
//
// The command-line tool, the sample-media generator and the tests all call `encode`.
#pragma once

#include "AudioChunk.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelenc {

using smkcontainer::PcmFormat;

// A picture as 8-bit RGB, three bytes per pixel, rows top to bottom.
struct RgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
};

// Where the pictures come from. The encoder reads the pictures in order, in a first pass for
// the palettes and then once per encoding attempt; it keeps what it read in memory up to 256 MB
// (`PictureCache.h`) and reads again from the source only the pictures beyond that.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual size_t count() const = 0;
    // False with `error` filled when the picture cannot be read.
    virtual bool read(size_t index, RgbPicture& picture, std::string& error) = 0;
};

// Interleaved PCM in the layout of PcmFormat, whole sample frames.
struct Pcm {
    PcmFormat format;
    std::vector<uint8_t> bytes;
    size_t frames() const { return format.frameBytes() ? bytes.size() / format.frameBytes() : 0; }
};

enum class RateMode {
    DataRate, // bytes per second over the whole file
    Percent,  // the file's size as a share of the uncompressed source
    Quality,  // constant quality, whatever size it takes
};

struct EncodeOptions {
    bool smk4 = true;
    double fps = 15.0;
    // The header's frame-rate field as stored (positive: ms per frame; negative: -(10 us units));
    // by default derived from fps.
    std::optional<int32_t> frameTimeField;
    RateMode mode = RateMode::DataRate;
    double dataRate = 250000.0; // bytes per second
    double percent = 10.0;
    int quality = 75; // 0..100
    // No one-second stretch of the file may exceed this multiple of the overall data rate.
    double peakMultiple = 3.0;
    bool dither = false;
    // A new palette at each scene cut; off: one palette for the whole video.
    bool sceneCuts = true;
    // Keep the decoded pictures and palettes in the result (for tests).
    bool keepPictures = false;
};

struct Progress {
    unsigned attempt = 1; // encoding attempts run until the data rate is met
    size_t frame = 0;     // frames done in this attempt
    size_t frames = 0;
    uint64_t bytes = 0; // estimated bytes so far in this attempt
};

// Block kinds in the order of their type-code values.
enum BlockKind : unsigned { kMono = 0, kFull = 1, kSkip = 2, kFill = 3 };

struct EncodeResult {
    std::vector<uint8_t> file;
    size_t frames = 0;       // frames written (more than the pictures when the sound is longer)
    size_t sourceFrames = 0; // pictures read
    uint32_t width = 0;
    uint32_t height = 0;
    // Lines beyond the block grid (a size not a multiple of 4), shown in palette entry 0.
    uint32_t uncodedColumns = 0;
    uint32_t uncodedRows = 0;
    std::array<uint64_t, 4> blocks{}; // blocks of each kind, indexed by BlockKind
    unsigned palettes = 0;            // palette chunks written
    unsigned attempts = 0;            // encoding passes run
    unsigned peakRedecisions = 0;     // frames decided again to keep a second under the peak
    double psnr = 0;         // decoded pictures against the source, dB (infinity: identical)
    double bitsPerPixel = 0; // video data bits per pixel per frame
    double bytesPerSecond = 0;
    uint64_t audioBytes = 0; // audio chunks of every track, with their length fields
    int32_t frameTimeField = 0;
    // With keepPictures: each frame's picture and palette (768 bytes) as a decoder shows them.
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::array<uint8_t, 768>> palettes768;
    // The PCM the file holds, per track and per frame (each sound given, resized to the frames).
    std::vector<std::vector<std::vector<uint8_t>>> audioChunks;
};

// Encodes the pictures (all of one size) and up to seven sound tracks, track k of the file
// holding sounds[k]. False with `error` filled when a picture cannot be read, the sizes differ,
// the size or length cannot be stored in the format, or an option is out of range.
bool encode(FrameSource& frames, const std::vector<Pcm>& sounds, const EncodeOptions& options,
    EncodeResult& result, std::string& error,
    const std::function<void(const Progress&)>& progress = {});
// The same with one sound track, or none when `sound` is null.
bool encode(FrameSource& frames, const Pcm* sound, const EncodeOptions& options,
    EncodeResult& result, std::string& error,
    const std::function<void(const Progress&)>& progress = {});

// The frame-rate field for a rate: whole milliseconds when exact, else 10-microsecond units,
// chosen for a whole rate so that a decoder's whole-number rate (1000 / ms or 100000 / units,
// rounded down) is that rate.
int32_t frameTimeFieldFor(double fps);

} // namespace reelenc
