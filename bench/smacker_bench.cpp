// Decoding speed of libreeldec, and the memory that opening a file commits.
//
// Two SMK4 fixtures with every block kind (skip, fill, mono, full in its three modes) and 16-bit
// stereo audio, decoded from memory through the handle interface as the engine plays them (next
// frame, palette when changed, picture, audio):
//   * BM_DecodeVideo: 640 x 480, 300 frames, 22050 Hz audio; mostly video work;
//   * BM_DecodeAudioHeavy: 320 x 240, 150 frames, 44100 Hz audio; audio is the larger share.
// Each reports the audio samples it decoded (over both channels) as "audio samples", so that
// instruction counts of the audio path can be taken per sample:
//   valgrind --tool=callgrind --toggle-collect='SmackerDecoder::DecodeAudio*'
//       build/native/bench/smacker_bench --benchmark_filter=AudioHeavy --benchmark_min_time=0.01
// and divide the instructions collected by the samples of the iterations run.
//
// BM_OpenSevenHugeTracks opens a 516-byte file whose first frame claims a 16 MiB buffer for each
// of seven tracks, and reports the resident memory that Open adds.
#include <benchmark/benchmark.h>

#include <SmackerDecoder.h>
#include <SmackerWriter.h>

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

uint32_t nextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

struct FixtureSpec {
    uint32_t width;
    uint32_t height;
    int frames;
    uint32_t sampleRate; // 16-bit stereo, at 15 frames per second
};

struct Fixture {
    FixtureSpec spec;
    std::vector<uint8_t> bytes;
    uint64_t packetBytes = 0;
    uint64_t audioSamples = 0; // 16-bit values over both channels
};

// Bands from top to bottom: a colour that changes every 20 frames (fill, then skip), moving
// two-colour stripes (mono), noise in a box that moves across (plain full blocks), and 2x2 and
// 1x2 textures (doubled and line-doubled full blocks). The audio is two tones with a little
// noise, so that the difference trees hold short and long codes.
Fixture build(const FixtureSpec& spec)
{
    const uint32_t w = spec.width, h = spec.height;
    const int samplesPerFrame = static_cast<int>(spec.sampleRate / 15);
    smkwriter::PictureSequence seq;
    seq.width = w;
    seq.height = h;
    seq.frameRate = 66;
    seq.smk4 = true;
    seq.sampleRate = spec.sampleRate;
    seq.stereo = true;
    seq.sixteenBit = true;
    uint32_t noise = 12345;
    std::vector<uint8_t> pixels(w * h, 0);
    Fixture fx;
    fx.spec = spec;
    for (int f = 0; f < spec.frames; ++f) {
        smkwriter::PictureFrame frame;
        for (uint32_t y = 0; y < h / 5; ++y)
            for (uint32_t x = 0; x < w; ++x)
                pixels[y * w + x] = static_cast<uint8_t>(10 + f / 20);
        for (uint32_t y = h / 5; y < h / 2; ++y)
            for (uint32_t x = 0; x < w; ++x)
                pixels[y * w + x] = ((x + y + static_cast<uint32_t>(f) * 3) / 3) % 2 ? 40 : 41;
        const uint32_t boxX = (static_cast<uint32_t>(f) * 8) % (w - w / 4);
        for (uint32_t y = h / 2; y < h * 3 / 4; ++y)
            for (uint32_t x = 0; x < w; ++x)
                pixels[y * w + x] = (x >= boxX && x < boxX + w / 4)
                    ? static_cast<uint8_t>(64 + nextRandom(noise) % 64)
                    : 20;
        for (uint32_t y = h * 3 / 4; y < h; y += 2)
            for (uint32_t x = 0; x < w; x += 2) {
                const uint8_t v = static_cast<uint8_t>(128 + (nextRandom(noise) % 32));
                const bool lineDoubled = x >= w / 2;
                pixels[y * w + x] = v;
                pixels[y * w + x + 1] = lineDoubled ? static_cast<uint8_t>(v + 1) : v;
                pixels[(y + 1) * w + x] = v;
                pixels[(y + 1) * w + x + 1] = lineDoubled ? static_cast<uint8_t>(v + 1) : v;
            }
        frame.pixels = pixels;
        if (f % 30 == 0) {
            frame.palette.resize(256);
            for (int i = 0; i < 256; ++i)
                frame.palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i),
                    static_cast<uint8_t>(255 - i), static_cast<uint8_t>((i * 3 + f) & 0xFF)};
        }
        std::vector<int16_t> pcm(static_cast<size_t>(samplesPerFrame) * 2);
        for (int s = 0; s < samplesPerFrame; ++s) {
            const double t = (f * samplesPerFrame + s) / double(spec.sampleRate);
            const int hiss = static_cast<int>(nextRandom(noise) % 65) - 32;
            pcm[static_cast<size_t>(2 * s)]
                = static_cast<int16_t>(8000 * std::sin(t * 2 * M_PI * 440) + hiss);
            pcm[static_cast<size_t>(2 * s + 1)]
                = static_cast<int16_t>(6000 * std::sin(t * 2 * M_PI * 660) - hiss);
        }
        fx.audioSamples += pcm.size();
        frame.pcm.resize(pcm.size() * 2);
        for (size_t i = 0; i < pcm.size(); ++i) {
            frame.pcm[2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
            frame.pcm[2 * i + 1] = static_cast<uint8_t>((pcm[i] >> 8) & 0xFF);
        }
        seq.frames.push_back(std::move(frame));
    }
    smkwriter::Layout layout;
    fx.bytes = smkwriter::write(smkwriter::describeSequence(seq), &layout);
    fx.packetBytes = fx.bytes.size() - layout.firstFrameOffset;
    return fx;
}

const Fixture& videoFixture()
{
    static const Fixture built = build({640, 480, 300, 22050});
    return built;
}

const Fixture& audioHeavyFixture()
{
    static const Fixture built = build({320, 240, 150, 44100});
    return built;
}

// Plays the fixture through the handle interface from memory.
void playAll(benchmark::State& state, const Fixture& fx)
{
    std::vector<uint8_t> frame(fx.spec.width * fx.spec.height);
    uint8_t palette[768];
    std::vector<int16_t> audio;
    uint64_t frames = 0;
    for (auto _ : state) {
        SmackerHandle h
            = Smacker_Open(SDL_RWFromConstMem(fx.bytes.data(), static_cast<int>(fx.bytes.size())));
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
    state.counters["audio samples"] = static_cast<double>(fx.audioSamples);
}

void BM_DecodeVideo(benchmark::State& state)
{
    playAll(state, videoFixture());
}
BENCHMARK(BM_DecodeVideo)->Unit(benchmark::kMillisecond);

void BM_DecodeAudioHeavy(benchmark::State& state)
{
    playAll(state, audioHeavyFixture());
}
BENCHMARK(BM_DecodeAudioHeavy)->Unit(benchmark::kMillisecond);

// The same from a file, as the engine plays its videos.
void BM_DecodeVideoFromFile(benchmark::State& state)
{
    const Fixture& fx = videoFixture();
    char path[] = "/tmp/smacker_benchXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0
        || write(fd, fx.bytes.data(), fx.bytes.size()) != static_cast<ssize_t>(fx.bytes.size())) {
        state.SkipWithError("cannot write the fixture file");
        return;
    }
    close(fd);
    std::vector<uint8_t> frame(fx.spec.width * fx.spec.height);
    std::vector<int16_t> audio;
    for (auto _ : state) {
        SmackerHandle h = Smacker_Open(SDL_RWFromFile(path, "rb"));
        if (!h.valid) {
            state.SkipWithError("the fixture does not open");
            break;
        }
        audio.resize(Smacker_GetAudioTrackDetails(h, 0).bufferSize / 2 + 1);
        const uint32_t count = Smacker_GetNumFrames(h);
        while (Smacker_GetNextFrame(h) < count) {
            Smacker_GetFrame(h, frame.data());
            benchmark::DoNotOptimize(Smacker_GetAudioData(h, 0, audio.data()));
        }
        Smacker_Close(h);
    }
    unlink(path);
}
BENCHMARK(BM_DecodeVideoFromFile)->Unit(benchmark::kMillisecond);

// A 516-byte file of one frame and seven mono tracks, each of whose first-frame chunks claims
// 16 MiB of audio but codes three samples; the header trees and the video data are padded to
// the file's size.
std::vector<uint8_t> sevenHugeTracks()
{
    constexpr size_t kFileBytes = 516;
    smkwriter::File f;
    f.width = 16;
    f.height = 16;
    smkwriter::Frame frame;
    frame.video.runs = {smkwriter::BlockRun::fill(16, 0x33)};
    for (size_t k = 0; k < 7; ++k) {
        f.tracks[k] = smkwriter::TrackInfo{22050, false, false};
        smkwriter::AudioChunk chunk = smkwriter::AudioChunk::mono8({0x80, 0x81, 0x7F});
        chunk.unpackedSize = SmackerDecoder::kMaxAudioBufferSize;
        frame.audio[k] = chunk;
    }
    f.frames.push_back(frame);
    smkwriter::fitTrees(f);
    // Packets are written in whole words: tree padding sets the size modulo 4.
    std::vector<uint8_t> bytes = smkwriter::write(f);
    f.treePadding = (kFileBytes - bytes.size()) % 4;
    f.frames[0].video.padding = kFileBytes - bytes.size() - f.treePadding;
    return smkwriter::write(f);
}

// Resident bytes of the process, or -1 where that cannot be read.
int64_t residentBytes()
{
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return -1;
    long size = 0, resident = 0;
    const int got = std::fscanf(statm, "%ld %ld", &size, &resident);
    std::fclose(statm);
    return got == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

void BM_OpenSevenHugeTracks(benchmark::State& state)
{
#if defined(__GLIBC__)
    // A fixed threshold keeps every large block on its own mapping, returned at free: otherwise
    // glibc raises the threshold after the first free and later iterations would measure reuse
    // of memory that is already resident.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    const std::vector<uint8_t> bytes = sevenHugeTracks();
    int64_t peak = 0;
    uint64_t claimed = 0;
    for (auto _ : state) {
        const int64_t before = residentBytes();
        SmackerHandle h
            = Smacker_Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
        const int64_t after = residentBytes();
        if (!h.valid || before < 0 || after < 0) {
            state.SkipWithError("the file does not open, or resident memory cannot be read");
            return;
        }
        claimed = 0;
        for (uint32_t k = 0; k < 7; ++k)
            claimed += Smacker_GetAudioTrackDetails(h, k).bufferSize;
        peak = std::max(peak, after - before);
        Smacker_Close(h);
    }
    state.counters["file bytes"] = static_cast<double>(bytes.size());
    state.counters["claimed bytes"] = static_cast<double>(claimed);
    state.counters["resident bytes added"] = static_cast<double>(peak);
}
BENCHMARK(BM_OpenSevenHugeTracks)->Unit(benchmark::kMicrosecond);

} // namespace
