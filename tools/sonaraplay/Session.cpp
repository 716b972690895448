#include "Session.h"

#include "SoundFile.h"
#include "TimeText.h"

#include <Sonara/Decoder.h>
#include <Sonara/ResamplerSdl.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>

#include <SDL.h>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define STDERR_FILENO 2
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

std::atomic<bool> gInterrupted{false};

extern "C" void onInterrupt(int)
{
    gInterrupted.store(true);
}

// One sound and its place on the timeline.
struct Voice {
    SoundArgument sound;
    std::unique_ptr<Sonara::Stream> stream;
    microseconds duration{0};
    std::optional<microseconds> end;    // empty: plays until stopped
    std::optional<microseconds> stopAt; // when to call stop (with the fade-out)
    bool started = false;
    bool stopped = false;
};

microseconds ticksToMicros(uint32_t ms)
{
    return std::chrono::duration_cast<microseconds>(milliseconds(ms));
}

// The raw output of SDL's disk driver for one run, and its conversion into a WAV file.
class DiskRender {
public:
    explicit DiskRender(const std::string& out)
        : fOut(out)
    {
        namespace fs = std::filesystem;
        const fs::path dir = fs::absolute(out).parent_path();
        std::string pattern = (dir / ".sonaraplay-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
            fRaw = pattern;
        }
    }
    ~DiskRender()
    {
        if (!fRaw.empty())
            std::remove(fRaw.c_str());
    }
    bool ready() const { return !fRaw.empty(); }
    const std::string& rawPath() const { return fRaw; }

    // Writes `frames` frames of the raw output from `offsetFrames` on into the WAV file,
    // padding with silence if the raw output is shorter.
    bool write(int rate, SDL_AudioFormat format, int channels, int64_t offsetFrames, int64_t frames,
        std::string& error)
    {
        const bool isFloat = format == AUDIO_F32LSB;
        if (!isFloat && format != AUDIO_S16LSB) {
            error = "the disk driver granted an unexpected sample format";
            return false;
        }
        const size_t sampleBytes = isFloat ? 4 : 2;
        std::FILE* raw = std::fopen(fRaw.c_str(), "rb");
        if (!raw) {
            error = "cannot read the rendered output";
            return false;
        }
        tools::WavWriter wav;
        if (!wav.open(fOut, rate, channels, 16)) {
            std::fclose(raw);
            error = wav.error();
            return false;
        }
        std::fseek(raw, long(offsetFrames * channels * int64_t(sampleBytes)), SEEK_SET);
        std::vector<uint8_t> block(4096 * sampleBytes * size_t(channels));
        std::vector<int16_t> samples(4096 * size_t(channels));
        int64_t left = frames;
        bool ok = true;
        while (left > 0 && ok) {
            const size_t want = size_t(std::min<int64_t>(left, 4096));
            const size_t got = std::fread(block.data(), sampleBytes * size_t(channels), want, raw);
            std::fill(samples.begin(), samples.end(), 0);
            for (size_t i = 0; i < got * size_t(channels); ++i) {
                if (isFloat) {
                    float v;
                    std::memcpy(&v, &block[i * 4], 4);
                    samples[i] = int16_t(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
                } else {
                    samples[i] = int16_t(block[i * 2] | block[i * 2 + 1] << 8);
                }
            }
            ok = wav.writeS16(samples.data(), want * size_t(channels));
            left -= int64_t(want);
        }
        std::fclose(raw);
        if (!wav.close() || !ok) {
            error = wav.error();
            return false;
        }
        return true;
    }

private:
    std::string fOut;
    std::string fRaw;
};

std::unique_ptr<Sonara::Resampler> makeResampler(const SoundSettings& s)
{
    if (s.resampler == ResamplerKind::Sdl)
        return std::make_unique<Sonara::ResamplerSdl>();
    return std::make_unique<Sonara::ResamplerSpeex>(s.quality);
}

// Elapsed and total time. On a terminal the line is rewritten in place; elsewhere (a log, a
// pipe) only the final line is written.
void printStatus(microseconds elapsed, const std::optional<microseconds>& total, bool final)
{
    static const bool terminal = isatty(STDERR_FILENO) != 0;
    if (!terminal && !final)
        return;
    const std::string totalText = total ? tools::formatClock(*total) : "endless";
    std::fprintf(stderr, "%s%s / %s%s", terminal ? "\r" : "", tools::formatClock(elapsed).c_str(),
        totalText.c_str(), final ? "\n" : "");
}

// Sets an environment variable for SDL, or removes it when the value is empty. SDL reads them
// from the C runtime's environment, which on Windows only _putenv_s changes.
void setEnvironment(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

// SDL's disk driver announces itself on the log; in a deliberate render that is noise.
SDL_LogOutputFunction gPreviousLog = nullptr;
void* gPreviousLogData = nullptr;

extern "C" void quietDiskDriver(void*, int category, SDL_LogPriority priority, const char* message)
{
    if (category != SDL_LOG_CATEGORY_AUDIO && gPreviousLog)
        gPreviousLog(gPreviousLogData, category, priority, message);
}

} // namespace

int runSession(const SonaraplayOptions& options)
{
    std::unique_ptr<DiskRender> render;
    if (!options.out.empty()) {
        render = std::make_unique<DiskRender>(options.out);
        if (!render->ready()) {
            std::fprintf(stderr, "sonaraplay: cannot write next to %s\n", options.out.c_str());
            return 1;
        }
        // The disk driver writes whatever the device plays into this file, in real time.
        setEnvironment("SDL_AUDIODRIVER", "disk");
        setEnvironment("SDL_DISKAUDIOFILE", render->rawPath());
        // It must run at its real-time pace: fades and delays follow SDL's clock.
        setEnvironment("SDL_DISKAUDIODELAY", "");
        SDL_LogGetOutputFunction(&gPreviousLog, &gPreviousLogData);
        SDL_LogSetOutputFunction(quietDiskDriver, nullptr);
    }
    // Probe every file before the output opens, so a bad file is reported as such.
    std::vector<std::unique_ptr<Sonara::Decoder>> decoders;
    for (const SoundArgument& sound : options.sounds) {
        SDL_RWops* probe = SDL_RWFromFile(sound.file.c_str(), "rb");
        if (!probe) {
            std::fprintf(stderr, "sonaraplay: %s: %s\n", sound.file.c_str(), SDL_GetError());
            return 1;
        }
        SDL_RWclose(probe);
        decoders.push_back(Sonara::Decoder::decoderFor(sound.file));
        if (!decoders.back()) {
            std::fprintf(stderr, "sonaraplay: %s: not a WAV or MP3 file\n", sound.file.c_str());
            return 1;
        }
    }

    const SDL_AudioFormat format = render ? AUDIO_S16LSB : AUDIO_F32SYS;
    if (!Sonara::init(options.rate, format, 2, options.bufferFrames, "")) {
        std::fprintf(stderr, "sonaraplay: cannot open the audio output: %s\n", SDL_GetError());
        return 1;
    }
    const uint32_t openTick = SDL_GetTicks();
    struct Quit {
        ~Quit() { Sonara::quit(); }
    } quitAtEnd;
    // Declared after the guard, so the streams are gone before the device closes.
    std::vector<Voice> voices;

    // Open every sound and plan its timeline.
    for (size_t i = 0; i < options.sounds.size(); ++i) {
        const SoundArgument& sound = options.sounds[i];
        std::unique_ptr<Sonara::Decoder> decoder = std::move(decoders[i]);
        Voice v;
        v.sound = sound;
        v.stream = std::make_unique<Sonara::Stream>(
            sound.file, std::move(decoder), makeResampler(sound.settings));
        if (!v.stream->open()) {
            std::fprintf(stderr, "sonaraplay: %s: %s\n", sound.file.c_str(), SDL_GetError());
            return 1;
        }
        v.stream->setVolume(sound.settings.volume);
        v.stream->setStereoPosition(sound.settings.pan);
        v.duration = v.stream->duration();
        const SoundSettings& s = sound.settings;
        if (s.plays > 0 && v.duration.count() > 0)
            v.end = s.delay + v.duration * s.plays;
        if (options.limit && (!v.end || *v.end > *options.limit))
            v.end = std::max(*options.limit, s.delay);
        if (v.end
            && (s.fadeOut.count() > 0 || !(s.plays > 0 && v.duration.count() > 0)
                || *v.end < s.delay + v.duration * s.plays))
            v.stopAt = std::max(s.delay, *v.end - s.fadeOut);
        voices.push_back(std::move(v));
    }
    std::optional<microseconds> total = microseconds(0);
    for (const Voice& v : voices)
        total = (total && v.end) ? std::optional(std::max(*total, *v.end)) : std::nullopt;
    if (render && !total) {
        std::fprintf(stderr,
            "sonaraplay: --out needs an end, but a sound plays for ever: give "
            "--limit or a repeat count\n");
        return 1;
    }

    gInterrupted.store(false);
    auto previous = std::signal(SIGINT, onInterrupt);
    const uint32_t startTick = SDL_GetTicks();
    uint32_t lastStatus = 0;
    bool interrupted = false;
    for (;;) {
        const microseconds elapsed = ticksToMicros(SDL_GetTicks() - startTick);
        if (gInterrupted.load() && !interrupted) {
            interrupted = true;
            for (Voice& v : voices)
                v.stream->stop(microseconds(200000));
        }
        bool busy = false;
        for (Voice& v : voices) {
            const SoundSettings& s = v.sound.settings;
            if (!v.started && !interrupted && elapsed >= s.delay) {
                v.started = true;
                if (!v.stream->play(s.plays, s.fadeIn)) {
                    std::fprintf(
                        stderr, "\nsonaraplay: %s: %s\n", v.sound.file.c_str(), SDL_GetError());
                    std::signal(SIGINT, previous);
                    return 1;
                }
            }
            if (v.started && !v.stopped && v.stopAt && elapsed >= *v.stopAt) {
                v.stopped = true;
                v.stream->stop(s.fadeOut);
            }
            busy = busy || (!v.started && !interrupted) || v.stream->isPlaying();
        }
        const bool done = !busy && (interrupted || !total || elapsed >= *total);
        if (done || SDL_GetTicks() - lastStatus >= 200) {
            lastStatus = SDL_GetTicks();
            printStatus(total ? std::min(elapsed, *total) : elapsed, total, done);
        }
        if (done)
            break;
        SDL_Delay(5);
    }
    std::signal(SIGINT, previous);

    if (!render) {
        // Let the device play out what the mixer has already written.
        SDL_Delay(uint32_t(2000LL * Sonara::frameSize() / std::max(1, Sonara::sampleRate())) + 20);
        return interrupted ? 130 : 0;
    }

    // The sounds start one device buffer after their play call; the file starts there too.
    const int rate = Sonara::sampleRate();
    const int channels = Sonara::channelCount();
    const SDL_AudioFormat granted = Sonara::sampleFormat();
    const int64_t offset = int64_t(startTick - openTick) * rate / 1000 + Sonara::frameSize();
    // In floating point: a long sound repeated many times would overflow 64-bit products.
    const auto frames = static_cast<int64_t>(std::llround(double(total->count()) * rate / 1e6));
    // Wait (bounded) until the driver has written the whole stretch; it writes in real time.
    const size_t frameBytes = size_t(channels) * (granted == AUDIO_F32LSB ? 4 : 2);
    const uintmax_t needed = uintmax_t(offset + frames) * frameBytes;
    const uint32_t waitUntil = SDL_GetTicks() + 3000;
    std::error_code ec;
    while (std::filesystem::file_size(render->rawPath(), ec) < needed + 16384
        && SDL_GetTicks() < waitUntil)
        SDL_Delay(10);
    Sonara::quit(); // closes the device, which closes its file
    std::string error;
    if (!render->write(rate, granted, channels, offset, frames, error)) {
        std::fprintf(
            stderr, "sonaraplay: cannot write %s: %s\n", options.out.c_str(), error.c_str());
        return 1;
    }
    std::printf("wrote %lld frames (%.3f s, %d Hz, %s) to %s\n", static_cast<long long>(frames),
        double(frames) / rate, rate, channels == 1 ? "mono" : "stereo", options.out.c_str());
    return interrupted ? 130 : 0;
}
