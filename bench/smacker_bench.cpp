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
// Random content (BM_DecodeRandomContent: 40 frames of 640 x 480 with random trees, block kinds and
// 16-bit stereo noise) and the opening of a file with big header trees (BM_OpenBigTrees) are
// where long codes dominate. Instructions per frame and per Open:
//   valgrind --tool=callgrind --toggle-collect='Smacker_GetNextFrame*'
//       build/rel/bench/smacker_bench --benchmark_filter=RandomContent --benchmark_min_time=0
//   (the same with --toggle-collect='Smacker_Open*' and --benchmark_filter=BigTrees)
// and divide by the "frames" counter. BM_EmptyFramesHugePicture and BM_EmptyAudioSevenTracks time
// one frame of files under 1 KB whose every code lies past the end of its data.
//
// BM_OpenSevenHugeTracks opens a 516-byte file whose first frame claims a 16 MiB buffer for each
// of seven tracks, and BM_OpenHugeFrameCount a 105-byte file that declares 16,777,215 frames;
// both report the resident memory that Open adds.
#include <benchmark/benchmark.h>

#include <SmackerDecoder.h>
#include <SmackerWriter.h>
#include <TestFiles.h>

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

// Plays an open handle to its end as the engine does (the palette, the picture and track 0's
// sound of every frame), closes it and returns the frames decoded.
uint64_t playToEnd(SmackerHandle h, std::vector<uint8_t>& frame, std::vector<int16_t>& audio)
{
    uint8_t palette[768];
    uint32_t width = 0, height = 0;
    Smacker_GetFrameSize(h, width, height);
    frame.resize(size_t{width} * height);
    audio.resize(Smacker_GetAudioTrackDetails(h, 0).bufferSize / 2 + 1);
    uint64_t frames = 0;
    const uint32_t count = Smacker_GetNumFrames(h);
    while (Smacker_GetNextFrame(h) < count) {
        if (Smacker_DidPaletteChange(h))
            Smacker_GetPalette(h, palette);
        Smacker_GetFrame(h, frame.data());
        benchmark::DoNotOptimize(Smacker_GetAudioData(h, 0, audio.data()));
        ++frames;
    }
    Smacker_Close(h);
    return frames;
}

// Plays a file held in memory as the engine does, and reports frames per second and the frames
// decoded (for instruction counts per frame); returns the frames decoded.
uint64_t playBytes(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> frame;
    std::vector<int16_t> audio;
    uint64_t frames = 0;
    for (auto _ : state) {
        SmackerHandle h
            = Smacker_Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
        if (!h.valid) {
            state.SkipWithError("the file does not open");
            return frames;
        }
        frames += playToEnd(h, frame, audio);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["frames"] = static_cast<double>(frames);
    return frames;
}

// Plays the fixture through the handle interface from memory.
void playAll(benchmark::State& state, const Fixture& fx)
{
    const uint64_t frames = playBytes(state, fx.bytes);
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
    std::vector<uint8_t> frame;
    std::vector<int16_t> audio;
    for (auto _ : state) {
        SmackerHandle h = Smacker_Open(SDL_RWFromFile(path, "rb"));
        if (!h.valid) {
            state.SkipWithError("the fixture does not open");
            break;
        }
        playToEnd(h, frame, audio);
    }
    unlink(path);
}
BENCHMARK(BM_DecodeVideoFromFile)->Unit(benchmark::kMillisecond);

// Random content: what real encoders rarely make, and where long codes dominate. The four header
// trees and the four difference trees of every audio chunk have random shapes (each inner node
// splits its leaves at a random point), so most codes are longer than the lookup tables; block
// kinds, run lengths, mono colours and masks, full pairs and modes are drawn at random from the
// trees' leaves, and the audio is 16-bit stereo noise.
struct Random {
    uint64_t state;
    uint32_t next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t below(size_t n) { return static_cast<uint32_t>(next() % n); }
};

smkwriter::Tree randomShape(
    Random& rng, const std::vector<uint32_t>& values, size_t from, size_t count, unsigned depth = 0)
{
    if (count == 1)
        return smkwriter::Tree::leaf(values[from]);
    // Deep nests are halved, so that no code reaches the decoders' nesting limit.
    const size_t left = depth >= 40 ? count / 2 : 1 + rng.below(count - 1);
    return smkwriter::Tree::node(randomShape(rng, values, from, left, depth + 1),
        randomShape(rng, values, from + left, count - left, depth + 1));
}

// count distinct values below limit, in random order.
std::vector<uint32_t> distinctValues(Random& rng, size_t count, uint32_t limit)
{
    std::vector<uint32_t> all(limit);
    for (uint32_t i = 0; i < limit; ++i)
        all[i] = i;
    for (size_t i = 0; i < count; ++i)
        std::swap(all[i], all[i + rng.below(limit - i)]);
    all.resize(count);
    return all;
}

struct RandomTree {
    std::vector<uint32_t> values;
    smkwriter::Tree tree;
};

RandomTree randomTree(Random& rng, size_t leaves, uint32_t limit)
{
    RandomTree t{distinctValues(rng, leaves, limit), smkwriter::Tree::leaf(0)};
    t.tree = randomShape(rng, t.values, 0, t.values.size());
    return t;
}

// A 640 x 480 SMK4 file of `frames` frames with 16-bit stereo sound at 22050 Hz; `leaves` sets
// the size of the header trees (type codes are at most 256 distinct values).
std::vector<uint8_t> randomContent(int frames, size_t leaves, uint64_t seed)
{
    using smkwriter::BlockRun;
    Random rng{seed};
    smkwriter::File f;
    f.width = 640;
    f.height = 480;
    f.frameRate = 66;
    f.tracks[0] = smkwriter::TrackInfo{22050, true, true};
    std::vector<uint32_t> typeCodes;
    for (uint32_t index = 0; index < 64; ++index)
        for (uint32_t kind = 0; kind < 4; ++kind)
            typeCodes.push_back(rng.below(256) << 8 | index << 2 | kind);
    RandomTree type{typeCodes, smkwriter::Tree::leaf(0)};
    type.tree = randomShape(rng, type.values, 0, type.values.size());
    const RandomTree colours = randomTree(rng, leaves, 0x10000);
    const RandomTree masks = randomTree(rng, leaves, 0x10000);
    const RandomTree pairs = randomTree(rng, 2 * leaves, 0x10000);
    f.type = smkwriter::HeaderTree::of(type.tree);
    f.monoColour = smkwriter::HeaderTree::of(colours.tree);
    f.monoMap = smkwriter::HeaderTree::of(masks.tree);
    f.full = smkwriter::HeaderTree::of(pairs.tree);
    const uint32_t blocks = (f.width / 4) * (f.height / 4);
    auto pick = [&rng](const RandomTree& t) { return t.values[rng.below(t.values.size())]; };
    std::vector<uint32_t> bytes(256);
    for (uint32_t i = 0; i < 256; ++i)
        bytes[i] = i;
    for (int frameIndex = 0; frameIndex < frames; ++frameIndex) {
        smkwriter::Frame frame;
        for (uint32_t b = 0; b < blocks;) {
            const uint32_t code = pick(type);
            BlockRun run;
            run.kind = static_cast<smkwriter::BlockKind>(code & 3);
            run.length = smkwriter::blockRunLength((code >> 2) & 63);
            run.colour = static_cast<uint8_t>(code >> 8);
            const uint32_t painted = std::min(run.length, blocks - b);
            if (run.kind == smkwriter::BlockKind::Mono) {
                for (uint32_t i = 0; i < painted; ++i) {
                    const uint32_t c = pick(colours);
                    run.mono.push_back({static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c),
                        static_cast<uint16_t>(pick(masks))});
                }
            } else if (run.kind == smkwriter::BlockKind::Full) {
                run.mode = static_cast<smkwriter::FullMode>(rng.below(3));
                for (uint32_t i = 0; i < painted; ++i) {
                    smkwriter::BlockPixels p{};
                    for (int row = 0; row < 4; ++row) {
                        const bool fresh = run.mode == smkwriter::FullMode::Plain || row % 2 == 0;
                        if (!fresh) {
                            for (int x = 0; x < 4; ++x)
                                p[row * 4 + x] = p[(row - 1) * 4 + x];
                            continue;
                        }
                        const uint32_t right = pick(pairs), left = pick(pairs);
                        const uint8_t row4[4]
                            = {static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8),
                                static_cast<uint8_t>(right), static_cast<uint8_t>(right >> 8)};
                        for (int x = 0; x < 4; ++x)
                            p[row * 4 + x] = row4[x];
                        if (run.mode == smkwriter::FullMode::Doubled) {
                            // Doubled: one pair per two rows, each byte twice.
                            const uint32_t q = pick(pairs);
                            p[row * 4 + 0] = p[row * 4 + 1] = static_cast<uint8_t>(q);
                            p[row * 4 + 2] = p[row * 4 + 3] = static_cast<uint8_t>(q >> 8);
                        }
                    }
                    run.full.push_back(p);
                }
            }
            frame.video.runs.push_back(std::move(run));
            b += painted;
        }
        smkwriter::AudioChunk chunk;
        chunk.stereo = true;
        chunk.sixteenBit = true;
        chunk.pcm.resize(1470 * 4);
        for (uint8_t& v : chunk.pcm)
            v = static_cast<uint8_t>(rng.next());
        for (int t = 0; t < 4; ++t) {
            std::vector<uint32_t> order = bytes;
            for (size_t i = 0; i < order.size(); ++i)
                std::swap(order[i], order[i + rng.below(order.size() - i)]);
            chunk.trees.push_back(randomShape(rng, order, 0, order.size()));
        }
        frame.audio[0] = std::move(chunk);
        f.frames.push_back(std::move(frame));
    }
    return smkwriter::write(f);
}

const std::vector<uint8_t>& randomFixture()
{
    static const std::vector<uint8_t> built = randomContent(40, 1024, 2027);
    return built;
}

void BM_DecodeRandomContent(benchmark::State& state)
{
    playBytes(state, randomFixture());
}
BENCHMARK(BM_DecodeRandomContent)->Unit(benchmark::kMillisecond);

// Opening a file whose four header trees hold 8192 leaves each (the full tree 16384): the tree
// reading and the set-up of the lookup tables.
void BM_OpenBigTrees(benchmark::State& state)
{
    static const std::vector<uint8_t> bytes = randomContent(1, 8192, 77);
    for (auto _ : state) {
        SmackerHandle h
            = Smacker_Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
        if (!h.valid) {
            state.SkipWithError("the file does not open");
            return;
        }
        Smacker_Close(h);
    }
    state.counters["file bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_OpenBigTrees)->Unit(benchmark::kMillisecond);

// Files under 1 KB that decode every code past the end of its span (emptyFrames and emptyAudio in
// the video tests' TestFiles.h): a 16384 x 16384 video of 20 empty frames whose header trees are
// 64 deep and lead to one-block full runs, and seven 8-bit mono tracks of 16 MiB each decoded from
// difference trees 64 deep. One frame per iteration: the time is the time per frame.
void decodeFrames(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    SmackerHandle h
        = Smacker_Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    if (!h.valid) {
        state.SkipWithError("the file does not open");
        return;
    }
    const uint32_t count = Smacker_GetNumFrames(h);
    for (auto _ : state) {
        if (Smacker_GetNextFrame(h) + 1 >= count)
            Smacker_Rewind(h);
    }
    Smacker_Close(h);
    state.counters["file bytes"] = static_cast<double>(bytes.size());
    state.SetItemsProcessed(state.iterations());
}

void BM_EmptyFramesHugePicture(benchmark::State& state)
{
    static const std::vector<uint8_t> bytes
        = smkwriter::write(testfiles::emptyFrames(16384, 16384, 20, 64, 0x0001));
    decodeFrames(state, bytes);
}
BENCHMARK(BM_EmptyFramesHugePicture)->Unit(benchmark::kMillisecond);

void BM_EmptyAudioSevenTracks(benchmark::State& state)
{
    static const std::vector<uint8_t> bytes = smkwriter::write(
        testfiles::emptyAudio(1, SmackerDecoder::kMaxAudioBufferSize, 64, false));
    decodeFrames(state, bytes);
}
BENCHMARK(BM_EmptyAudioSevenTracks)->Unit(benchmark::kMillisecond);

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

// Opens `bytes` on every iteration and reports the most resident memory an open added; `inspect`
// looks at each open handle before it is closed.
template <class Inspect>
void measureOpen(benchmark::State& state, const std::vector<uint8_t>& bytes, Inspect inspect)
{
    int64_t peak = 0;
    for (auto _ : state) {
        const int64_t before = residentBytes();
        SmackerHandle h
            = Smacker_Open(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
        const int64_t after = residentBytes();
        if (!h.valid || before < 0 || after < 0) {
            state.SkipWithError("the file does not open, or resident memory cannot be read");
            return;
        }
        inspect(h);
        peak = std::max(peak, after - before);
        Smacker_Close(h);
    }
    state.counters["file bytes"] = static_cast<double>(bytes.size());
    state.counters["resident bytes added"] = static_cast<double>(peak);
}

void BM_OpenSevenHugeTracks(benchmark::State& state)
{
#if defined(__GLIBC__)
    // A fixed threshold keeps every large block on its own mapping, returned at free: otherwise
    // glibc raises the threshold after the first free and later iterations would measure reuse
    // of memory that is already resident.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
    uint64_t claimed = 0;
    measureOpen(state, sevenHugeTracks(), [&](SmackerHandle h) {
        claimed = 0;
        for (uint32_t k = 0; k < 7; ++k)
            claimed += Smacker_GetAudioTrackDetails(h, k).bufferSize;
    });
    state.counters["claimed bytes"] = static_cast<double>(claimed);
}
BENCHMARK(BM_OpenSevenHugeTracks)->Unit(benchmark::kMicrosecond);

// A file of about 105 bytes that declares 16,777,215 frames and holds none of their frame table:
// the table costs what the file holds, not 80 MB.
void BM_OpenHugeFrameCount(benchmark::State& state)
{
    smkwriter::File f;
    f.width = 4;
    f.height = 4;
    f.framesField = 0xFFFFFF;
    measureOpen(state, smkwriter::write(f), [](SmackerHandle) {});
}
BENCHMARK(BM_OpenHugeFrameCount)->Unit(benchmark::kMicrosecond);

} // namespace
