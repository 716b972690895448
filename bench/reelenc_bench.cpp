// The encoder's speed, what its rate control achieves, and how good its palettes are, on
// photograph-like moving pictures generated here (tools/tests/ReelencFixtures.h): a camera that
// pans and zooms over three photographs with a cut between them. The landscape and the zone
// plate are the synthetic clips beside them.
//
//   EncodeSpeed/clip:C/w:W/h:H/quality:Q  frames per second encoded on one core (quality -1:
//                                         the default data rate); the label names the clip
//   RateTable/rate_or_quality:N           file size, achieved data rate and PSNR at data rates
//                                         and qualities, on the photographs at 640 x 480
//   PaletteTable/clip:C                   PSNR at --quality 100 (decoded by libreeldec) against
//                                         a plain k-means palette of each scene (`kmeans_dB`)
//
// Clips: 0 the photographs, 1 the landscape, 2 the zone plate.
#include "ReelencFixtures.h"

#include <benchmark/benchmark.h>

#include <limits>
#include <map>

namespace {

using reelenc::EncodeOptions;
using reelenc::EncodeResult;
using reelenc::RgbPicture;

constexpr size_t kFrames = 45;      // 3 s at 15 fps
constexpr size_t kSceneFrames = 15; // the photographs cut every second

enum Clip : int64_t { kPhoto = 0, kLandscape = 1, kZonePlate = 2 };
const char* const kClipNames[] = {"Photo", "Landscape", "ZonePlate"};

struct Pictures {
    std::vector<RgbPicture> frames;
    std::vector<size_t> sceneStarts; // known by construction
};

// Pictures are generated once per clip and size, outside the timing.
const Pictures& pictures(Clip clip, uint32_t w, uint32_t h)
{
    static std::map<std::tuple<int64_t, uint32_t, uint32_t>, Pictures> made;
    Pictures& p = made[{clip, w, h}];
    if (!p.frames.empty())
        return p;
    reelenctest::PhotoClip photo(w, h, kSceneFrames);
    p.frames.resize(kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        RgbPicture& pic = p.frames[i];
        pic.width = w;
        pic.height = h;
        pic.rgb.assign(size_t(w) * h * 3, 0);
        if (clip == kPhoto)
            photo(i, pic);
        else if (clip == kLandscape)
            reelenctest::landscape(i, pic);
        else
            reelenctest::zonePlate(i, pic);
    }
    for (size_t s = 0; s < kFrames; s += clip == kPhoto ? kSceneFrames : kFrames)
        p.sceneStarts.push_back(s);
    return p;
}

struct Stored : reelenc::FrameSource {
    const std::vector<RgbPicture>* pics = nullptr;
    size_t count() const override { return pics->size(); }
    bool read(size_t i, RgbPicture& p, std::string&) override
    {
        p = (*pics)[i];
        return true;
    }
};

double psnr(double sse, double samples)
{
    return sse == 0 ? std::numeric_limits<double>::infinity()
                    : 10.0 * std::log10(255.0 * 255.0 * samples / sse);
}

void encodeOnce(
    benchmark::State& state, const EncodeOptions& options, Clip clip, uint32_t w, uint32_t h)
{
    Stored source;
    source.pics = &pictures(clip, w, h).frames;
    EncodeResult result;
    std::string error;
    for (auto _ : state) {
        if (!reelenc::encode(source, nullptr, options, result, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["fps"] = benchmark::Counter(
        double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = double(result.file.size());
    state.counters["bytes_per_s"] = result.bytesPerSecond;
    state.counters["psnr_dB"] = result.psnr;
    state.counters["passes"] = result.attempts;
    state.counters["redecisions"] = result.peakRedecisions;
    const double total
        = double(result.blocks[0] + result.blocks[1] + result.blocks[2] + result.blocks[3]);
    state.counters["skip_pct"] = 100.0 * double(result.blocks[reelenc::kSkip]) / total;
    state.counters["full_pct"] = 100.0 * double(result.blocks[reelenc::kFull]) / total;
}

// Arguments: clip, width, height, quality (-1: the default data rate).
void EncodeSpeed(benchmark::State& state)
{
    EncodeOptions options;
    if (state.range(3) >= 0) {
        options.mode = reelenc::RateMode::Quality;
        options.quality = int(state.range(3));
    }
    state.SetLabel(std::string(kClipNames[state.range(0)]) + " " + std::to_string(state.range(1))
        + "x" + std::to_string(state.range(2))
        + (state.range(3) >= 0 ? " quality " + std::to_string(state.range(3)) : " default"));
    encodeOnce(
        state, options, Clip(state.range(0)), uint32_t(state.range(1)), uint32_t(state.range(2)));
}
BENCHMARK(EncodeSpeed)
    ->ArgNames({"clip", "w", "h", "quality"})
    ->Args({kPhoto, 320, 240, -1})
    ->Args({kPhoto, 640, 480, -1})
    ->Args({kPhoto, 1280, 720, -1})
    ->Args({kPhoto, 320, 240, 50})
    ->Args({kPhoto, 640, 480, 50})
    ->Args({kPhoto, 1280, 720, 50})
    ->Args({kLandscape, 640, 480, -1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void RateTable(benchmark::State& state)
{
    EncodeOptions options;
    const int64_t arg = state.range(0);
    if (arg > 100) {
        options.dataRate = double(arg);
    } else {
        options.mode = reelenc::RateMode::Quality;
        options.quality = int(arg);
    }
    encodeOnce(state, options, kPhoto, 640, 480);
}
BENCHMARK(RateTable)
    ->ArgName("rate_or_quality")
    ->Arg(100000)
    ->Arg(250000)
    ->Arg(500000)
    ->Arg(25)
    ->Arg(50)
    ->Arg(75)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void PaletteTable(benchmark::State& state)
{
    const Clip clip = Clip(state.range(0));
    state.SetLabel(kClipNames[clip]);
    const Pictures& pics = pictures(clip, 640, 480);
    EncodeOptions options;
    options.mode = reelenc::RateMode::Quality;
    options.quality = 100;
    Stored source;
    source.pics = &pics.frames;
    EncodeResult result;
    std::string error;
    for (auto _ : state)
        if (!reelenc::encode(source, nullptr, options, result, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    // What libreeldec shows, against the source.
    const reelenctest::Decoded decoded = reelenctest::decodeAll(result.file);
    double sse = 0;
    for (size_t f = 0; f < kFrames; ++f)
        for (size_t i = 0; i < decoded.pictures[f].size(); ++i) {
            const uint8_t* c = &decoded.palettes[f][size_t(decoded.pictures[f][i]) * 3];
            const uint8_t* s = &pics.frames[f].rgb[i * 3];
            for (int k = 0; k < 3; ++k)
                sse += (c[k] - s[k]) * (c[k] - s[k]);
        }
    double reference = 0;
    for (size_t k = 0; k < pics.sceneStarts.size(); ++k)
        reference += reelenctest::kmeansError(pics.frames, pics.sceneStarts[k],
            k + 1 < pics.sceneStarts.size() ? pics.sceneStarts[k + 1] : kFrames, 4);
    const double samples = 3.0 * 640 * 480 * double(kFrames);
    state.counters["psnr_dB"] = psnr(sse, samples);
    state.counters["kmeans_dB"] = psnr(reference, samples);
    state.counters["margin_dB"] = psnr(sse, samples) - psnr(reference, samples);
    state.counters["palettes"] = result.palettes;
}
BENCHMARK(PaletteTable)
    ->ArgName("clip")
    ->Arg(kPhoto)
    ->Arg(kLandscape)
    ->Arg(kZonePlate)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
