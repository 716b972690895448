// The encoder's speed, what its rate control achieves, and how good its palettes are, on
// photograph-like moving pictures generated here (tools/tests/ReelencFixtures.h): a camera that
// pans and zooms over three photographs with a cut between them. The landscape and the zone
// plate are the synthetic clips beside them.
//
//   EncodeSpeed/<clip>/<size>/<mode>  frames per second encoded on one core
//   RateTable/...                     file size, achieved data rate and PSNR at data rates and
//                                     qualities, on the photographs at 640 x 480
//   PaletteTable/<clip>               PSNR at --quality 100 (decoded by libreeldec) against a
//                                     plain k-means palette of each scene (`kmeans_dB`)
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

void encodeOnce(benchmark::State& state, const EncodeOptions& options, Clip clip, uint32_t w,
    uint32_t h)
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
    state.SetLabel(std::string(kClipNames[state.range(0)]) + " "
        + std::to_string(state.range(1)) + "x" + std::to_string(state.range(2))
        + (state.range(3) >= 0 ? " quality " + std::to_string(state.range(3)) : " default"));
    encodeOnce(state, options, Clip(state.range(0)), uint32_t(state.range(1)),
        uint32_t(state.range(2)));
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

// ---------------------------------------------------------------------------------------------
// The reference palette: plain k-means

uint8_t expand6(int c)
{
    return uint8_t((c << 2) | (c >> 4));
}

// The 6-bit component whose 8-bit expansion is nearest to v.
int snap6(double v)
{
    int best = 0;
    for (int c = 1; c < 64; ++c)
        if (std::fabs(expand6(c) - v) < std::fabs(expand6(best) - v))
            best = c;
    return best;
}

using Colours = std::vector<std::array<int, 3>>;

size_t nearest(const Colours& palette, const uint8_t* px)
{
    size_t best = 0;
    int bestD = std::numeric_limits<int>::max();
    for (size_t j = 0; j < palette.size(); ++j) {
        const int d0 = palette[j][0] - px[0], d1 = palette[j][1] - px[1], d2 = palette[j][2] - px[2];
        const int d = d0 * d0 + d1 * d1 + d2 * d2;
        if (d < bestD) {
            bestD = d;
            best = j;
        }
    }
    return best;
}

// Lloyd's algorithm over every 4th pixel of every 4th row of the scene's pictures in 8-bit RGB,
// 20 rounds from 256 sample pixels spread over the sample; the centres are then snapped to the
// colours the format shows.
Colours kmeansPalette(const std::vector<RgbPicture>& frames, size_t begin, size_t end)
{
    std::vector<std::array<uint8_t, 3>> sample;
    for (size_t f = begin; f < end; ++f)
        for (uint32_t y = 0; y < frames[f].height; y += 4)
            for (uint32_t x = 0; x < frames[f].width; x += 4) {
                const uint8_t* p = &frames[f].rgb[(size_t(y) * frames[f].width + x) * 3];
                sample.push_back({p[0], p[1], p[2]});
            }
    std::vector<std::array<double, 3>> centre(256);
    for (size_t j = 0; j < 256; ++j) {
        const auto& s = sample[(j * 2654435761u + sample.size() / 512) % sample.size()];
        centre[j] = {double(s[0]), double(s[1]), double(s[2])};
    }
    for (int round = 0; round < 20; ++round) {
        std::vector<std::array<double, 4>> sum(256, {0, 0, 0, 0});
        for (const auto& s : sample) {
            size_t best = 0;
            double bestD = std::numeric_limits<double>::max();
            for (size_t j = 0; j < 256; ++j) {
                const double d0 = s[0] - centre[j][0], d1 = s[1] - centre[j][1],
                             d2 = s[2] - centre[j][2];
                const double d = d0 * d0 + d1 * d1 + d2 * d2;
                if (d < bestD) {
                    bestD = d;
                    best = j;
                }
            }
            for (int c = 0; c < 3; ++c)
                sum[best][size_t(c)] += s[size_t(c)];
            sum[best][3] += 1;
        }
        for (size_t j = 0; j < 256; ++j)
            if (sum[j][3] > 0)
                for (int c = 0; c < 3; ++c)
                    centre[j][size_t(c)] = sum[j][size_t(c)] / sum[j][3];
    }
    Colours palette(256);
    for (size_t j = 0; j < 256; ++j)
        for (int c = 0; c < 3; ++c)
            palette[j][size_t(c)] = expand6(snap6(centre[j][size_t(c)]));
    return palette;
}

// Squared error of every pixel of the scene mapped to its nearest reference colour.
double kmeansError(const std::vector<RgbPicture>& frames, size_t begin, size_t end)
{
    const Colours palette = kmeansPalette(frames, begin, end);
    std::vector<uint32_t> cache(1u << 24, 0xFFFFFFFFu); // colour -> squared error
    double sse = 0;
    for (size_t f = begin; f < end; ++f)
        for (size_t i = 0; i < frames[f].rgb.size(); i += 3) {
            const uint8_t* p = &frames[f].rgb[i];
            uint32_t& e = cache[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
            if (e == 0xFFFFFFFFu) {
                const auto& c = palette[nearest(palette, p)];
                e = uint32_t((c[0] - p[0]) * (c[0] - p[0]) + (c[1] - p[1]) * (c[1] - p[1])
                    + (c[2] - p[2]) * (c[2] - p[2]));
            }
            sse += e;
        }
    return sse;
}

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
        reference += kmeansError(pics.frames, pics.sceneStarts[k],
            k + 1 < pics.sceneStarts.size() ? pics.sceneStarts[k + 1] : kFrames);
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
