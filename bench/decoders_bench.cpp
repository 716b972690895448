// Each decoder beside its library called directly, on the same 60-second stereo 44,100 Hz file
// held in memory: rewind, then decode the whole file in 4,096-sample reads. Items are samples.
// BM_DecoderDrmp3Open times open() alone on the first 5 s of the MP3 and on all 60 s: it walks
// the frames, has libmpg123 scan them, and decodes a short sound in full or a long one's end.
#include <Sonara/DecoderDrmp3.h>
#include <Sonara/DecoderDrwav.h>
#include <Sonara/Sonara.h>

#include "fixtures.h"

#include <benchmark/benchmark.h>

#include <mpg123.h>
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
// 2,646,000 frames, which are 5,292,000 samples over both channels. The counts given to
// SetItemsProcessed are in samples, so a loop that counts frames has to double them.
constexpr int64_t kFrames = 60 * kRate;
constexpr int kRead = 4096;

// Sizes the buffer from the file first, so that a single fread must fill it exactly; a short read
// throws instead of leaving zero bytes at the end. For a missing file, file_size already throws.
std::vector<uint8_t> readAll(const std::string& path)
{
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
        throw std::runtime_error("cannot read " + path);
    std::fclose(f);
    return bytes;
}

struct Files {
    std::vector<uint8_t> wav;
    std::vector<uint8_t> mp3;
};

// The first call starts the library and writes and reads both files; later calls return the same
// object. Each benchmark calls this before its timing loop, so the setup is not measured. The
// static also keeps the bytes alive until the program ends, which matters because the memory
// streams below point into them without copying.
const Files& files()
{
    static const Files f = [] {
        Sonara::initWithoutOutput(kRate, 2);
        const std::string dir = sonara_fixtures::makeTempDir("decoders_bench");
        Files out;
        if (!sonara_fixtures::writeWav(
                dir + "/a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, kFrames)
            || !sonara_fixtures::writeMp3(dir + "/a.mp3", 2, kRate, kFrames, 128))
            throw std::runtime_error("cannot write the benchmark files");
        out.wav = readAll(dir + "/a.wav");
        out.mp3 = readAll(dir + "/a.mp3");
        // The files can go as soon as they are read: the benchmarks use the copies in memory.
        std::filesystem::remove_all(dir);
        return out;
    }();
    return f;
}

// Opens the decoder once, outside the timing, so an iteration is one rewind and one full decode. D
// needs open(), rewind() and decode(). The caller's files() argument is evaluated before the body
// runs, so the library is initialised before D is constructed.
template <typename D>
void adapter(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    D dec;
    if (!dec.open(rw)) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<float> buf(kRead);
    int64_t samples = 0;
    for (auto _ : state) {
        // Without this, each pass after the first would start at the end of the file and decode
        // nothing.
        dec.rewind();
        bool callAgain = false;
        int n = 0;
        // n counts samples over both channels. The loop goes by this count alone and ignores
        // callAgain; zero or a negative value ends the pass.
        while ((n = dec.decode(buf.data(), kRead, callAgain)) > 0)
            samples += n;
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(samples);
    SDL_RWclose(rw);
}

void BM_DecoderDrwav(benchmark::State& state)
{
    adapter<Sonara::DecoderDrwav>(state, files().wav);
}

void BM_DecoderDrmp3(benchmark::State& state)
{
    adapter<Sonara::DecoderDrmp3>(state, files().mp3);
}

void BM_DecoderDrmp3Open(benchmark::State& state)
{
    const std::vector<uint8_t>& all = files().mp3;
    // 128 kbit/s: 16,000 bytes a second.
    const size_t size = std::min(all.size(), static_cast<size_t>(state.range(0)) * 16000);
    // Copied before the timing starts. Argument 5 gives 80,000 bytes, and 60 gives 960,000 or the
    // whole file if that is smaller. The cut is made at a byte count, not at a frame boundary, so
    // the last MP3 frame may be incomplete.
    const std::vector<uint8_t> bytes(all.begin(), all.begin() + static_cast<long>(size));
    for (auto _ : state) {
        // The stream and the decoder are new in each iteration, so open() starts from byte 0 with
        // no state left from the previous one.
        SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
        Sonara::DecoderDrmp3 dec;
        if (!dec.open(rw))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(dec.duration());
        SDL_RWclose(rw);
    }
}

// A plain memory stream for the libraries' own callback interfaces.
struct Memory {
    const std::vector<uint8_t>* bytes;
    int64_t pos = 0;
    // Keeps pos within 0 to size: a target outside leaves pos unchanged and returns -1. The end
    // itself is allowed. With 1,000 bytes, SEEK_END and -128 give 872, while SEEK_SET and 1,001
    // fail.
    int64_t seek(int64_t offset, int whence)
    {
        const int64_t size = static_cast<int64_t>(bytes->size());
        const int64_t target = whence == SEEK_SET ? offset
            : whence == SEEK_CUR                  ? pos + offset
                                                  : size + offset;
        if (target < 0 || target > size)
            return -1;
        return pos = target;
    }
    int64_t read(void* out, int64_t n)
    {
        // Relies on pos never passing the size, so the remainder is not negative. At the end n
        // becomes 0, which the libraries take as the end of the file.
        n = std::min<int64_t>(n, static_cast<int64_t>(bytes->size()) - pos);
        std::memcpy(out, bytes->data() + pos, static_cast<size_t>(n));
        pos += n;
        return n;
    }
};

void BM_SndfileDirect(benchmark::State& state)
{
    Memory mem{&files().wav};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* m) -> sf_count_t {
        return static_cast<sf_count_t>(static_cast<Memory*>(m)->bytes->size());
    };
    io.seek = [](sf_count_t o, int w, void* m) -> sf_count_t {
        return static_cast<Memory*>(m)->seek(o, w);
    };
    io.read = [](void* p, sf_count_t n, void* m) -> sf_count_t {
        return static_cast<Memory*>(m)->read(p, n);
    };
    io.tell = [](void* m) -> sf_count_t { return static_cast<Memory*>(m)->pos; };
    // libsndfile expects the format field to be zero when a file is opened for reading.
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &mem);
    std::vector<float> buf(kRead);
    int64_t samples = 0;
    for (auto _ : state) {
        sf_seek(sf, 0, SEEK_SET);
        sf_count_t n = 0;
        // This call counts frames, not samples: 2,048 frames fill the 4,096-sample buffer. The
        // 2,646,000 frames take 1,291 full reads and one of 2,032, then a 0 ends the pass.
        while ((n = sf_readf_float(sf, buf.data(), kRead / 2)) > 0)
            samples += n * 2;
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(samples);
    sf_close(sf);
}

void BM_Mpg123Direct(benchmark::State& state)
{
    Memory mem{&files().mp3};
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
    // Clears the accepted formats so that the next call leaves just one: 44,100 Hz stereo float,
    // the layout buf is read as.
    mpg123_format_none(mh);
    mpg123_format(mh, kRate, MPG123_STEREO, MPG123_ENC_FLOAT_32);
    // The callbacks must be in place before mpg123_open_handle, which passes &mem to them. No
    // cleanup callback is given because mem lives on this stack.
    mpg123_replace_reader_handle(
        mh,
        [](void* m, void* p, size_t n) -> ssize_t {
            return static_cast<Memory*>(m)->read(p, static_cast<int64_t>(n));
        },
        [](void* m, off_t o, int w) -> off_t { return static_cast<Memory*>(m)->seek(o, w); },
        nullptr);
    mpg123_open_handle(mh, &mem);
    mpg123_set_filesize(mh, static_cast<off_t>(files().mp3.size()));
    // Parses the whole stream once ahead of the timing, so that the passes below do not pay for
    // it.
    mpg123_scan(mh);
    std::vector<float> buf(kRead);
    int64_t samples = 0;
    for (auto _ : state) {
        mpg123_seek(mh, 0, SEEK_SET);
        size_t done = 0;
        int result = MPG123_OK;
        do {
            result = mpg123_read(
                mh, reinterpret_cast<unsigned char*>(buf.data()), sizeof(float) * kRead, &done);
            // done is in bytes: 16,384 are 4,096 samples. It is added before result is tested,
            // because the read that reports the end can still deliver data. MPG123_NEW_FORMAT only
            // announces the format, so the loop goes on after it.
            samples += static_cast<int64_t>(done / sizeof(float));
        } while (result == MPG123_OK || result == MPG123_NEW_FORMAT);
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetItemsProcessed(samples);
    mpg123_close(mh);
    mpg123_delete(mh);
}

} // namespace

BENCHMARK(BM_DecoderDrwav)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SndfileDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderDrmp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mpg123Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderDrmp3Open)->Arg(5)->Arg(60)->Unit(benchmark::kMillisecond);
