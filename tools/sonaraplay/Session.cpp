#include "Session.h"

#include "SoundFile.h"
#include "Terminal.h"
#include "TimeText.h"
#include "VoiceTimeline.h"

#include <Sonara/Decoder.h>
#include <Sonara/ResamplerSdl.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>

#include <SDL.h>

#include <unistd.h> // mkstemp and close, also in mingw-w64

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

constexpr microseconds kInterruptFade{200000}; // Ctrl+C fades everything out this fast

// One sound, its stream and its place on the timeline.
struct Voice {
    SoundArgument sound;
    std::unique_ptr<Sonara::Stream> stream;
    VoiceTimeline timeline;
    bool started = false;
    bool stopped = false;

    // Starts or stops the sound when its time has come (nothing starts once interrupted).
    // False, with the reason printed, when the sound cannot start.
    bool advance(microseconds elapsed, bool interrupted)
    {
        const SoundSettings& s = sound.settings;
        if (!started && !interrupted && elapsed >= timeline.start) {
            started = true;
            if (!stream->play(s.plays, s.fadeIn)) {
                std::fprintf(stderr, "\nsonaraplay: %s: %s\n", sound.file.c_str(), SDL_GetError());
                return false;
            }
        }
        if (started && !stopped && timeline.stopAt && elapsed >= *timeline.stopAt) {
            stopped = true;
            stream->stop(s.fadeOut);
        }
        return true;
    }

    // Still to start, or still sounding.
    bool busy(bool interrupted) const { return (!started && !interrupted) || stream->isPlaying(); }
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
        // A 64-bit seek: long, which std::fseek takes, is 32 bits on Windows.
        const int64_t offset = offsetFrames * channels * int64_t(sampleBytes);
#ifdef _WIN32
        const bool seeked = _fseeki64(raw, offset, SEEK_SET) == 0;
#else
        const bool seeked = fseeko(raw, off_t(offset), SEEK_SET) == 0;
#endif
        if (!seeked) {
            std::fclose(raw);
            error = "cannot read the rendered output";
            return false;
        }
        tools::WavWriter wav;
        if (!wav.open(fOut, rate, channels, 16)) {
            std::fclose(raw);
            error = wav.error();
            return false;
        }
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
    static const bool terminal = tools::stderrIsTerminal();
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

// Points SDL's disk driver at the render's raw file and quiets its log. Null, with the reason
// printed, when no file can be made next to the output.
std::unique_ptr<DiskRender> prepareRender(const std::string& out)
{
    auto render = std::make_unique<DiskRender>(out);
    if (!render->ready()) {
        std::fprintf(stderr, "sonaraplay: cannot write next to %s\n", out.c_str());
        return nullptr;
    }
    // The disk driver writes whatever the device plays into this file, in real time.
    setEnvironment("SDL_AUDIODRIVER", "disk");
    setEnvironment("SDL_DISKAUDIOFILE", render->rawPath());
    // It must run at its real-time pace: fades and delays follow SDL's clock.
    setEnvironment("SDL_DISKAUDIODELAY", "");
    SDL_LogGetOutputFunction(&gPreviousLog, &gPreviousLogData);
    SDL_LogSetOutputFunction(quietDiskDriver, nullptr);
    return render;
}

// Probes every file before the output opens, so that a bad file is reported as such. False,
// with the reason printed, for a file that does not open or is not sound.
bool probeSounds(const std::vector<SoundArgument>& sounds,
    std::vector<std::unique_ptr<Sonara::Decoder>>& decoders)
{
    for (const SoundArgument& sound : sounds) {
        SDL_RWops* probe = SDL_RWFromFile(sound.file.c_str(), "rb");
        if (!probe) {
            std::fprintf(stderr, "sonaraplay: %s: %s\n", sound.file.c_str(), SDL_GetError());
            return false;
        }
        SDL_RWclose(probe);
        decoders.push_back(Sonara::Decoder::decoderFor(sound.file));
        if (!decoders.back()) {
            std::fprintf(stderr, "sonaraplay: %s: not a WAV or MP3 file\n", sound.file.c_str());
            return false;
        }
    }
    return true;
}

// Opens the output: the sound card, or the disk driver in 16-bit samples for a render. False,
// with the reason printed, when it does not open.
bool openOutput(const SonaraplayOptions& options, bool rendering)
{
    const SDL_AudioFormat format = rendering ? AUDIO_S16LSB : AUDIO_F32SYS;
    if (!Sonara::init(options.rate, format, 2, options.bufferFrames, "")) {
        std::fprintf(stderr, "sonaraplay: cannot open the audio output: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

// Opens a stream for every sound over the decoder its probe found, and plans its timeline.
// False, with the reason printed, when a stream does not open.
bool openVoices(const SonaraplayOptions& options,
    std::vector<std::unique_ptr<Sonara::Decoder>>& decoders, std::vector<Voice>& voices)
{
    for (size_t i = 0; i < options.sounds.size(); ++i) {
        const SoundArgument& sound = options.sounds[i];
        Voice v;
        v.sound = sound;
        v.stream = std::make_unique<Sonara::Stream>(
            sound.file, std::move(decoders[i]), makeResampler(sound.settings));
        if (!v.stream->open()) {
            std::fprintf(stderr, "sonaraplay: %s: %s\n", sound.file.c_str(), SDL_GetError());
            return false;
        }
        v.stream->setVolume(sound.settings.volume);
        v.stream->setStereoPosition(sound.settings.pan);
        v.timeline = planVoice(sound.settings, v.stream->duration(), options.limit);
        voices.push_back(std::move(v));
    }
    return true;
}

// Ctrl+C while the timeline plays sets gInterrupted; the previous handler comes back after.
class InterruptWatch {
public:
    InterruptWatch()
    {
        gInterrupted.store(false);
        fPrevious = std::signal(SIGINT, onInterrupt);
    }
    ~InterruptWatch() { std::signal(SIGINT, fPrevious); }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool interrupted() const { return gInterrupted.load(); }

private:
    decltype(std::signal(SIGINT, SIG_DFL)) fPrevious;
};

struct Playback {
    bool failed = false;      // a sound could not start (the reason is printed)
    bool interrupted = false; // Ctrl+C faded everything out
    uint32_t startTick = 0;   // SDL's tick when the timeline began
};

// Walks the timeline on SDL's millisecond clock, the clock the mixer's fades run on, showing the
// elapsed time, until every sound has ended and the plan with it, or Ctrl+C has faded them out.
Playback playTimeline(std::vector<Voice>& voices, const std::optional<microseconds>& total)
{
    InterruptWatch watch;
    Playback p;
    p.startTick = SDL_GetTicks();
    uint32_t lastStatus = 0;
    for (;;) {
        const microseconds elapsed = ticksToMicros(SDL_GetTicks() - p.startTick);
        if (watch.interrupted() && !p.interrupted) {
            p.interrupted = true;
            for (Voice& v : voices)
                v.stream->stop(kInterruptFade);
        }
        bool busy = false;
        for (Voice& v : voices) {
            if (!v.advance(elapsed, p.interrupted)) {
                p.failed = true;
                return p;
            }
            busy = busy || v.busy(p.interrupted);
        }
        const bool done = !busy && (p.interrupted || !total || elapsed >= *total);
        if (done || SDL_GetTicks() - lastStatus >= 200) {
            lastStatus = SDL_GetTicks();
            printStatus(total ? std::min(elapsed, *total) : elapsed, total, done);
        }
        if (done)
            return p;
        SDL_Delay(5);
    }
}

// Lets the device play out what the mixer has already written.
void drainDevice()
{
    SDL_Delay(uint32_t(2000LL * Sonara::frameSize() / std::max(1, Sonara::sampleRate())) + 20);
}

// Waits (bounded) until the disk driver has written the whole plan, closes the device and turns
// the plan's stretch of the raw output into the WAV file. False, with the reason printed, when
// the file cannot be written.
bool finishRender(DiskRender& render, const std::string& out, uint32_t openTick, uint32_t startTick,
    microseconds total)
{
    // The sounds start one device buffer after their play call; the file starts there too.
    const int rate = Sonara::sampleRate();
    const int channels = Sonara::channelCount();
    const SDL_AudioFormat granted = Sonara::sampleFormat();
    const int64_t offset = int64_t(startTick - openTick) * rate / 1000 + Sonara::frameSize();
    // In floating point: a long sound repeated many times would overflow 64-bit products.
    const auto frames = static_cast<int64_t>(std::llround(double(total.count()) * rate / 1e6));
    // The driver writes in real time, so the end of the plan may not be on disk yet.
    const size_t frameBytes = size_t(channels) * (granted == AUDIO_F32LSB ? 4 : 2);
    const uintmax_t needed = uintmax_t(offset + frames) * frameBytes;
    const uint32_t waitUntil = SDL_GetTicks() + 3000;
    std::error_code ec;
    while (std::filesystem::file_size(render.rawPath(), ec) < needed + 16384
        && SDL_GetTicks() < waitUntil)
        SDL_Delay(10);
    Sonara::quit(); // closes the device, which closes its file
    std::string error;
    if (!render.write(rate, granted, channels, offset, frames, error)) {
        std::fprintf(stderr, "sonaraplay: cannot write %s: %s\n", out.c_str(), error.c_str());
        return false;
    }
    std::printf("wrote %lld frames (%.3f s, %d Hz, %s) to %s\n", static_cast<long long>(frames),
        double(frames) / rate, rate, channels == 1 ? "mono" : "stereo", out.c_str());
    return true;
}

} // namespace

int runSession(const SonaraplayOptions& options)
{
    std::unique_ptr<DiskRender> render;
    if (!options.out.empty() && !(render = prepareRender(options.out)))
        return 1;
    std::vector<std::unique_ptr<Sonara::Decoder>> decoders;
    if (!probeSounds(options.sounds, decoders))
        return 1;
    if (!openOutput(options, render != nullptr))
        return 1;
    const uint32_t openTick = SDL_GetTicks();
    struct Quit {
        ~Quit() { Sonara::quit(); }
    } quitAtEnd;
    // Declared after the guard, so the streams are gone before the device closes.
    std::vector<Voice> voices;
    if (!openVoices(options, decoders, voices))
        return 1;

    std::vector<VoiceTimeline> plan;
    for (const Voice& v : voices)
        plan.push_back(v.timeline);
    const std::optional<microseconds> total = planEnd(plan);
    if (render && !total) {
        std::fprintf(stderr,
            "sonaraplay: --out needs an end, but a sound plays for ever: give "
            "--limit or a repeat count\n");
        return 1;
    }

    const Playback played = playTimeline(voices, total);
    if (played.failed)
        return 1;
    if (render && !finishRender(*render, options.out, openTick, played.startTick, *total))
        return 1;
    if (!render)
        drainDevice();
    return played.interrupted ? 130 : 0;
}
