// The encoder's speed and what its rate control achieves, on a natural-looking moving picture
// generated here (tools/tests/ReelencFixtures.h).
//
//   EncodeSpeed/640x480    frames per second encoded on one core at the default settings
//   RateTable/...          file size, achieved data rate and PSNR at data rates and qualities
#include "ReelencFixtures.h"

#include <benchmark/benchmark.h>

namespace {

using reelenc::EncodeOptions;
using reelenc::EncodeResult;

constexpr size_t kFrames = 45; // 3 s at 15 fps

void encodeOnce(benchmark::State& state, const EncodeOptions& options, uint32_t w, uint32_t h)
{
    // Pictures are generated once, outside the timing.
    std::vector<reelenc::RgbPicture> pictures(kFrames);
    for (size_t i = 0; i < kFrames; ++i) {
        pictures[i].width = w;
        pictures[i].height = h;
        pictures[i].rgb.assign(size_t(w) * h * 3, 0);
        reelenctest::landscape(i, pictures[i]);
    }
    struct Stored : reelenc::FrameSource {
        std::vector<reelenc::RgbPicture>* pics;
        size_t count() const override { return pics->size(); }
        bool read(size_t i, reelenc::RgbPicture& p, std::string&) override
        {
            p = (*pics)[i];
            return true;
        }
    } source;
    source.pics = &pictures;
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

void EncodeSpeed(benchmark::State& state)
{
    encodeOnce(state, EncodeOptions{}, 640, 480);
}
BENCHMARK(EncodeSpeed)->Name("EncodeSpeed/640x480")->Unit(benchmark::kMillisecond)->Iterations(2);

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
    encodeOnce(state, options, 640, 480);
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

} // namespace
