// Decoding speed of libreeldec on a 640x480, 300-frame SMK4 video with every block kind (skip,
// fill, mono, full in its three modes) and 16-bit stereo audio, decoded from memory through the
// handle interface as the engine plays it: next frame, palette when changed, picture, audio.
#include <benchmark/benchmark.h>

#include <SmackerDecoder.h>
#include <SmackerWriter.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;
constexpr int kFrames = 300;
constexpr uint32_t kRate = 22050;
constexpr int kSamplesPerFrame = 1470; // per channel, at 15 frames per second

uint32_t nextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

struct Fixture {
    std::vector<uint8_t> bytes;
    uint64_t packetBytes = 0;
};

const Fixture& fixture()
{
    static const Fixture built = [] {
        smkwriter::PictureSequence seq;
        seq.width = kWidth;
        seq.height = kHeight;
        seq.frameRate = 66;
        seq.smk4 = true;
        seq.sampleRate = kRate;
        seq.stereo = true;
        seq.sixteenBit = true;
        uint32_t noise = 12345;
        std::vector<uint8_t> pixels(kWidth * kHeight, 0);
        for (int f = 0; f < kFrames; ++f) {
            smkwriter::PictureFrame frame;
            // Top band: one colour that changes every 20 frames (fill, then skip).
            for (uint32_t y = 0; y < 96; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                    pixels[y * kWidth + x] = static_cast<uint8_t>(10 + f / 20);
            // Moving two-colour stripes (mono blocks).
            for (uint32_t y = 96; y < 240; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                    pixels[y * kWidth + x]
                        = ((x + y + static_cast<uint32_t>(f) * 3) / 3) % 2 ? 40 : 41;
            // Noise (plain full blocks) in a box that moves across.
            const uint32_t boxX = (static_cast<uint32_t>(f) * 8) % (kWidth - 160);
            for (uint32_t y = 240; y < 360; ++y)
                for (uint32_t x = 0; x < kWidth; ++x)
                    pixels[y * kWidth + x] = (x >= boxX && x < boxX + 160)
                        ? static_cast<uint8_t>(64 + nextRandom(noise) % 64)
                        : 20;
            // 2x2 doubled texture (doubled full blocks) and 1x2 line-doubled texture.
            for (uint32_t y = 360; y < kHeight; y += 2)
                for (uint32_t x = 0; x < kWidth; x += 2) {
                    const uint8_t v = static_cast<uint8_t>(128 + (nextRandom(noise) % 32));
                    const bool lineDoubled = x >= kWidth / 2;
                    pixels[y * kWidth + x] = v;
                    pixels[y * kWidth + x + 1] = lineDoubled ? static_cast<uint8_t>(v + 1) : v;
                    pixels[(y + 1) * kWidth + x] = v;
                    pixels[(y + 1) * kWidth + x + 1]
                        = lineDoubled ? static_cast<uint8_t>(v + 1) : v;
                }
            frame.pixels = pixels;
            if (f % 30 == 0) {
                frame.palette.resize(256);
                for (int i = 0; i < 256; ++i)
                    frame.palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i),
                        static_cast<uint8_t>(255 - i), static_cast<uint8_t>((i * 3 + f) & 0xFF)};
            }
            std::vector<int16_t> pcm(kSamplesPerFrame * 2);
            for (int s = 0; s < kSamplesPerFrame; ++s) {
                const double t = (f * kSamplesPerFrame + s) / double(kRate);
                pcm[static_cast<size_t>(2 * s)]
                    = static_cast<int16_t>(8000 * std::sin(t * 2 * M_PI * 440));
                pcm[static_cast<size_t>(2 * s + 1)]
                    = static_cast<int16_t>(6000 * std::sin(t * 2 * M_PI * 660));
            }
            frame.pcm.resize(pcm.size() * 2);
            for (size_t i = 0; i < pcm.size(); ++i) {
                frame.pcm[2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
                frame.pcm[2 * i + 1] = static_cast<uint8_t>((pcm[i] >> 8) & 0xFF);
            }
            seq.frames.push_back(std::move(frame));
        }
        Fixture fx;
        smkwriter::Layout layout;
        fx.bytes = smkwriter::write(smkwriter::describeSequence(seq), &layout);
        fx.packetBytes = fx.bytes.size() - layout.firstFrameOffset;
        return fx;
    }();
    return built;
}

// Plays the fixture through the handle interface from streams that openStream makes.
template <class OpenStream>
void playAll(benchmark::State& state, OpenStream openStream)
{
    const Fixture& fx = fixture();
    std::vector<uint8_t> frame(kWidth * kHeight);
    uint8_t palette[768];
    std::vector<int16_t> audio;
    uint64_t frames = 0;
    for (auto _ : state) {
        SmackerHandle h = Smacker_Open(openStream());
        if (!h.valid) {
            state.SkipWithError("the fixture does not open");
            return;
        }
        audio.resize(Smacker_GetAudioTrackDetails(h, 0).bufferSize / 2 + 1);
        const uint32_t count = Smacker_GetNumFrames(h);
        while (Smacker_GetNextFrame(h) < count) {
            if (Smacker_DidPaletteChange(h))
                Smacker_GetPalette(h, palette);
            Smacker_GetFrame(h, frame.data());
            benchmark::DoNotOptimize(Smacker_GetAudioData(h, 0, audio.data()));
            ++frames;
        }
        Smacker_Close(h);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.SetBytesProcessed(static_cast<int64_t>(fx.packetBytes) * state.iterations());
    state.counters["frames/s"]
        = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_DecodeVideo(benchmark::State& state)
{
    const Fixture& fx = fixture();
    playAll(state,
        [&fx] { return SDL_RWFromConstMem(fx.bytes.data(), static_cast<int>(fx.bytes.size())); });
}
BENCHMARK(BM_DecodeVideo)->Unit(benchmark::kMillisecond);

// The same from a file, as the engine plays its videos.
void BM_DecodeVideoFromFile(benchmark::State& state)
{
    const Fixture& fx = fixture();
    char path[] = "/tmp/smacker_benchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0
        || write(fd, fx.bytes.data(), fx.bytes.size()) != static_cast<ssize_t>(fx.bytes.size())) {
        state.SkipWithError("cannot write the fixture file");
        return;
    }
    close(fd);
    playAll(state, [&path] { return SDL_RWFromFile(path, "rb"); });
    unlink(path);
}
BENCHMARK(BM_DecodeVideoFromFile)->Unit(benchmark::kMillisecond);

} // namespace
