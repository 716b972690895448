// The cost of reelenc's YUV4MPEG2 input: one frame converted to RGB (the encoder reads every
// picture once per pass), from a stream written to a temporary file here.
//
//   Yuv4mpegToRgb/<colour space>   frames per second converted at 640 x 480
#include "Yuv4mpeg.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr size_t kFrames = 8;

// A stream of smooth ramps in the colour space: 4:2:0 at 8 bits, or 4:4:4 at 10 bits.
std::string writeStream(bool wide)
{
    const std::string path
        = (std::filesystem::temp_directory_path() / (wide ? "bench444p10.y4m" : "bench420.y4m"))
              .string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return {};
    std::fprintf(f, "YUV4MPEG2 W%u H%u F30:1 %s\n", kWidth, kHeight,
        wide ? "C444p10 XCOLORMATRIX=BT709" : "C420jpeg");
    const uint32_t cw = wide ? kWidth : kWidth / 2, ch = wide ? kHeight : kHeight / 2;
    auto put = [&](uint32_t v) {
        std::fputc(int(v & 0xFF), f);
        if (wide)
            std::fputc(int(v >> 8), f);
    };
    const uint32_t top = wide ? 1023 : 255;
    for (size_t n = 0; n < kFrames; ++n) {
        std::fputs("FRAME\n", f);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                put((x + y + uint32_t(n) * 7) * top / (kWidth + kHeight));
        for (int plane = 0; plane < 2; ++plane)
            for (uint32_t y = 0; y < ch; ++y)
                for (uint32_t x = 0; x < cw; ++x)
                    put(((plane ? x : y) * top) / (plane ? cw : ch));
    }
    std::fclose(f);
    return path;
}

void Yuv4mpegToRgb(benchmark::State& state, bool wide)
{
    const std::string path = writeStream(wide);
    std::string error;
    auto stream = reelenc::Yuv4mpegFrames::open(path, error);
    if (!stream) {
        state.SkipWithError(error.c_str());
        return;
    }
    reelenc::RgbPicture picture;
    size_t frame = 0;
    for (auto _ : state) {
        if (!stream->read(frame++ % kFrames, picture, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(picture.rgb.data());
    }
    state.counters["fps"]
        = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    stream.reset();
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK_CAPTURE(Yuv4mpegToRgb, 420jpeg, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Yuv4mpegToRgb, 444p10_bt709, true)->Unit(benchmark::kMillisecond);
