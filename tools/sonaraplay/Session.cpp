#include "Session.h"

#include "FileNames.h"
#include "SoundFile.h"
#include "Terminal.h"
#include "TimeText.h"
#include "VoiceTimeline.h"

#include <Sonara/Decoder.h>
#include <Sonara/Processor.h>
#include <Sonara/ResamplerSdl.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>

#include <SDL.h>

#include <unistd.h> // close, also in mingw-w64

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

// What a render counts on SDL's audio thread: the output samples mixed since its clock started.
struct OutputCount {
    std::atomic<int64_t> samples{0};
};

// The render's clock: an endless source of silence whose first sample is a mark. Its stream is
// registered before any sound, so the mixer pulls it first in every buffer, and from its first
// buffer on it is asked for every sample of the output: what it has delivered is the number of
// output samples from its mark up to the end of the buffer being mixed.
class ClockDecoder : public Sonara::Decoder {
public:
    static constexpr float kMark = 0.5f;

    explicit ClockDecoder(std::shared_ptr<OutputCount> count)
        : fCount(std::move(count))
    {
    }
    bool open(SDL_RWops*) override
    {
        setIsOpen(true);
        return true;
    }
    int getChannels() const override { return Sonara::channelCount(); }
    int getRate() const override { return Sonara::sampleRate(); }
    bool rewind() override { return true; }
    microseconds duration() const override { return microseconds::zero(); }
    bool seekToTime(microseconds) override { return false; }

protected:
    int doDecoding(float* buf, int len, bool&) override
    {
        const int n = len - len % std::max(1, Sonara::channelCount());
        std::fill(buf, buf + n, 0.0f);
        const int64_t before = fCount->samples.load();
        if (before == 0 && n > 0)
            buf[0] = kMark;
        fCount->samples.store(before + n);
        return n;
    }

private:
    std::shared_ptr<OutputCount> fCount;
};

// Notes, on SDL's audio thread, where a sound's first samples fell in the output: the count at
// the end of the first buffer that the mixer handed it samples in, and how many of that
// buffer's samples were the sound's. Its first sample lies that many before the buffer's end,
// unless the sound also ended inside that buffer.
class StartProbe : public Sonara::Processor {
public:
    explicit StartProbe(std::shared_ptr<OutputCount> count)
        : fCount(std::move(count))
    {
    }

    void process(float* dest, const float* source, int count) override
    {
        std::memcpy(dest, source, sizeof(float) * size_t(std::max(count, 0)));
        const int64_t end = fCount->samples.load();
        if (fBufferEnd.load() < 0) {
            fTick.store(SDL_GetTicks());
            fBufferEnd.store(end);
        }
        if (fBufferEnd.load() == end)
            fSamples.fetch_add(count);
    }

    // The finish callback: the sound ended (its last play, or a faded stop).
    void finished()
    {
        if (fBufferEnd.load() == fCount->samples.load())
            fEndedInFirstBuffer.store(true);
    }

    // The count at the sound's first sample; empty when it never sounded. `playTick` is the
    // tick read just before its play call.
    std::optional<int64_t> firstSample(uint32_t playTick) const
    {
        const int64_t end = fBufferEnd.load();
        if (end < 0)
            return std::nullopt;
        if (!fEndedInFirstBuffer.load())
            return end - fSamples.load();
        // It began and ended within one buffer, so it did not run to the buffer's end. It began
        // one buffer period after its play call, counted in milliseconds as the mixer counts.
        const int channels = Sonara::channelCount();
        const int rate = Sonara::sampleRate();
        const int64_t bufferSamples = int64_t(Sonara::frameSize()) * channels;
        const int64_t bufferMs = int64_t(Sonara::frameSize()) * 1000 / rate;
        const int64_t elapsed = int32_t(fTick.load() - playTick);
        int64_t offset = 0;
        if (elapsed < bufferMs) {
            offset = (bufferMs - elapsed) * channels * rate / 1000;
            offset = std::min(offset - offset % channels, bufferSamples);
        }
        return end - bufferSamples + offset;
    }

private:
    std::shared_ptr<OutputCount> fCount;
    std::atomic<int64_t> fBufferEnd{-1};
    std::atomic<int64_t> fSamples{0};
    std::atomic<uint32_t> fTick{0};
    std::atomic<bool> fEndedInFirstBuffer{false};
};

// One sound, its stream and its place on the timeline.
struct Voice {
    SoundArgument sound;
    std::unique_ptr<Sonara::Stream> stream;
    VoiceTimeline timeline;
    std::shared_ptr<StartProbe> probe; // when rendering
    uint32_t playTick = 0;
    bool started = false;
    bool stopped = false;

    // Starts or stops the sound when its time has come (nothing starts once interrupted).
    // False, with the reason printed, when the sound cannot start.
    bool advance(microseconds elapsed, bool interrupted)
    {
        const SoundSettings& s = sound.settings;
        if (!started && !interrupted && elapsed >= timeline.start) {
            started = true;
            playTick = SDL_GetTicks();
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

// The raw output of SDL's disk driver for one run, the clock that ties the sounds to it, and
// its conversion into a WAV file.
//
// The disk driver writes every buffer the mixer fills, in order, from the moment the device
// opens, at about the pace of real time. Where a sound lies in that output therefore does not
// follow from SDL's tick counter: the driver's thread starts some time after the device opens,
// it sleeps whole milliseconds per buffer, and the sleeps are longer still under Wine. The
// render counts instead. The clock stream's mark is the first sound in the raw output, and
// from there the clock counts every output sample; each sound's probe says at which count it
// began. The WAV file starts at the count where the plan's first sound began, less that
// sound's delay, and holds the plan's length from there.
class DiskRender {
public:
    explicit DiskRender(const std::string& out)
        : fOut(out)
        , fCount(std::make_shared<OutputCount>())
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path dir = fs::absolute(tools::pathFromUtf8(out), ec).parent_path();
        std::string pattern = tools::utf8FromPath(dir / ".sonaraplay-XXXXXX");
        const int fd = ec ? -1 : tools::createUniqueFile(pattern);
        if (fd >= 0) {
            close(fd);
            fRaw = pattern;
        }
    }
    ~DiskRender()
    {
        if (!fRaw.empty())
            tools::removeFile(fRaw);
    }
    bool ready() const { return !fRaw.empty(); }
    const std::string& rawPath() const { return fRaw; }

    // Plays the clock and waits until the mixer has taken its first samples, so that no sound
    // shares a buffer with its mark. False, with the reason in `error`, when the output does not
    // run.
    bool startClock(std::string& error)
    {
        static const Uint8 kNoInput = 0;
        fClock = std::make_unique<Sonara::Stream>(
            SDL_RWFromConstMem(&kNoInput, 1), std::make_unique<ClockDecoder>(fCount), true);
        if (!fClock->play(0)) {
            error = SDL_GetError();
            return false;
        }
        const uint32_t giveUp = SDL_GetTicks() + 3000;
        while (fCount->samples.load() == 0) {
            if (int32_t(SDL_GetTicks() - giveUp) > 0) {
                error = "the disk driver does not play";
                return false;
            }
            SDL_Delay(1);
        }
        return true;
    }
    std::shared_ptr<StartProbe> makeProbe() const { return std::make_shared<StartProbe>(fCount); }
    int64_t count() const { return fCount->samples.load(); }

    // Waits (bounded) until the mixer has passed `end` on the clock's count.
    void waitFor(int64_t end) const
    {
        const uint32_t giveUp = SDL_GetTicks() + 3000;
        while (fCount->samples.load() < end && int32_t(SDL_GetTicks() - giveUp) < 0)
            SDL_Delay(10);
    }

    // After the device has closed: writes `frames` frames from the clock's count `start` on
    // into the WAV file, with silence where the raw output holds nothing.
    bool write(int rate, SDL_AudioFormat format, int channels, int64_t start, int64_t frames,
        std::string& error)
    {
        const bool isFloat = format == AUDIO_F32LSB;
        if (!isFloat && format != AUDIO_S16LSB) {
            error = "the disk driver granted an unexpected sample format";
            return false;
        }
        const size_t sampleBytes = isFloat ? 4 : 2;
        std::FILE* raw = tools::openFile(fRaw, "rb");
        if (!raw) {
            error = "cannot read the rendered output";
            return false;
        }
        // Frames are read one block at a time; the block holds silence past the end of the raw
        // output and before its start.
        std::vector<uint8_t> block(4096 * sampleBytes * size_t(channels));
        auto sample = [&](size_t i) -> float {
            if (isFloat) {
                float v;
                std::memcpy(&v, &block[i * 4], 4);
                return v;
            }
            return float(int16_t(block[i * 2] | block[i * 2 + 1] << 8));
        };
        // The mark: the first sample that is not silence.
        int64_t mark = -1;
        for (int64_t at = 0; mark < 0;) {
            const size_t got
                = std::fread(block.data(), sampleBytes, block.size() / sampleBytes, raw);
            for (size_t i = 0; i < got && mark < 0; ++i)
                if (sample(i) != 0.0f)
                    mark = at + int64_t(i);
            if (got == 0)
                break;
            at += int64_t(got);
        }
        if (mark < 0 || mark % channels != 0) {
            std::fclose(raw);
            error = "the render's clock is not in the disk driver's output";
            return false;
        }
        tools::WavWriter wav;
        if (!wav.open(fOut, rate, channels, 16)) {
            std::fclose(raw);
            error = wav.error();
            return false;
        }
        // Frames before the raw output's start are silence, then it is read from that frame on.
        int64_t frame = (mark + start) / channels;
        std::vector<int16_t> samples(4096 * size_t(channels));
        int64_t left = frames;
        bool ok = true;
        while (left > 0 && frame < 0 && ok) {
            const size_t want = size_t(std::min<int64_t>({left, 4096, -frame}));
            std::fill(samples.begin(), samples.end(), 0);
            ok = wav.writeS16(samples.data(), want * size_t(channels));
            left -= int64_t(want);
            frame += int64_t(want);
        }
        // A 64-bit seek: long, which std::fseek takes, is 32 bits on Windows.
        const int64_t offset = frame * channels * int64_t(sampleBytes);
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
        while (left > 0 && ok) {
            const size_t want = size_t(std::min<int64_t>(left, 4096));
            const size_t got = std::fread(block.data(), sampleBytes * size_t(channels), want, raw);
            std::fill(samples.begin(), samples.end(), 0);
            for (size_t i = 0; i < got * size_t(channels); ++i) {
                const float v = sample(i);
                samples[i] = isFloat ? int16_t(std::clamp(v, -1.0f, 1.0f) * 32767.0f) : int16_t(v);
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
    std::shared_ptr<OutputCount> fCount;
    std::unique_ptr<Sonara::Stream> fClock;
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
    std::vector<std::unique_ptr<Sonara::Decoder>>& decoders, DiskRender* render,
    std::vector<Voice>& voices)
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
        if (render) {
            v.probe = render->makeProbe();
            v.stream->addProcessor(v.probe);
            v.stream->setFinishCallback([probe = v.probe](Sonara::Stream&) { probe->finished(); });
        }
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

// The clock's count where the plan begins: the first sample of the sound that the plan starts
// first, less its delay. `fallback` when no sound has sounded.
int64_t planStart(const std::vector<Voice>& voices, int64_t fallback)
{
    const Voice* first = nullptr;
    int64_t firstSample = 0;
    for (const Voice& v : voices) {
        const std::optional<int64_t> at = v.probe ? v.probe->firstSample(v.playTick) : std::nullopt;
        if (at
            && (!first || v.timeline.start < first->timeline.start
                || (v.timeline.start == first->timeline.start && *at < firstSample))) {
            first = &v;
            firstSample = *at;
        }
    }
    if (!first)
        return fallback;
    const int64_t delayFrames
        = std::llround(double(first->timeline.start.count()) * Sonara::sampleRate() / 1e6);
    return firstSample - delayFrames * Sonara::channelCount();
}

// Waits (bounded) until the mixer has passed the end of the plan, closes the device and turns
// the plan's stretch of the raw output into the WAV file. False, with the reason printed, when
// the file cannot be written.
bool finishRender(DiskRender& render, const std::string& out, const std::vector<Voice>& voices,
    int64_t timelineCount, microseconds total)
{
    const int rate = Sonara::sampleRate();
    const int channels = Sonara::channelCount();
    const SDL_AudioFormat granted = Sonara::sampleFormat();
    const int64_t start = planStart(voices, timelineCount);
    // In floating point: a long sound repeated many times would overflow 64-bit products.
    const auto frames = static_cast<int64_t>(std::llround(double(total.count()) * rate / 1e6));
    render.waitFor(start + frames * channels);
    Sonara::quit(); // closes the device, which closes its file
    std::string error;
    if (!render.write(rate, granted, channels, start, frames, error)) {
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
    struct Quit {
        ~Quit() { Sonara::quit(); }
    } quitAtEnd;
    std::string error;
    if (render && !render->startClock(error)) {
        std::fprintf(stderr, "sonaraplay: cannot render: %s\n", error.c_str());
        return 1;
    }
    // Declared after the guard, so the streams are gone before the device closes.
    std::vector<Voice> voices;
    if (!openVoices(options, decoders, render.get(), voices))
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

    const int64_t timelineCount = render ? render->count() : 0;
    const Playback played = playTimeline(voices, total);
    if (played.failed)
        return 1;
    if (render && !finishRender(*render, options.out, voices, timelineCount, *total))
        return 1;
    if (!render)
        drainDevice();
    return played.interrupted ? 130 : 0;
}
