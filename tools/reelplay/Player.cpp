#include "Player.h"

#include "FrameAudioDecoder.h"
#include "FrameTimeline.h"
#include "Video.h"

#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

using std::chrono::microseconds;

constexpr double kLeadSeconds = 0.25;      // how far decoding runs ahead of the clock
constexpr microseconds kPauseFade{150000}; // fade for pause and resume
constexpr int kDeviceRate = 48000;
constexpr int kDeviceFrames = 1024;

// One decoded frame waiting for its display time.
struct PendingFrame {
    uint32_t index = 0;
    double time = 0.0; // display time in seconds of the video's clock
    std::vector<uint8_t> picture;
    std::vector<uint32_t> colours; // ARGB for each palette index
};

// The sound path: a stream over a decoder fed frame by frame. Rebuilt on rewind, so nothing
// buffered from before the rewind (in the queue or in the resampler) is heard after it.
class Sound {
public:
    Sound(const SmackerAudioDetails& track, double fps)
        : fRate(int(track.sampleRate))
        , fChannels(int(track.channelCount))
        , fBits(int(track.bitsPerSample))
        , fFps(fps)
    {
        auto decoder = std::make_unique<FrameAudioDecoder>(fRate, fChannels);
        fFeed = decoder.get();
        std::unique_ptr<Sonara::Resampler> resampler;
        if (fRate != Sonara::sampleRate())
            resampler = std::make_unique<Sonara::ResamplerSpeex>(5);
        // The decoder reads nothing from the stream's input; the stream still wants one.
        static const char kNoInput = 0;
        fStream = std::make_unique<Sonara::Stream>(
            SDL_RWFromConstMem(&kNoInput, 1), std::move(decoder), std::move(resampler), true);
        fLatency = double(Sonara::frameSize()) / Sonara::sampleRate();
    }

    bool start(bool paused)
    {
        if (!fStream->play(1, microseconds(0)))
            return false;
        if (paused)
            fStream->pause(microseconds(0));
        return true;
    }

    // Queues one frame's PCM and returns the frame's display time (FrameTimeline). A frame
    // without sound gets one frame's worth of silence, so the timeline moves on.
    double push(const uint8_t* pcm, size_t bytes)
    {
        const int64_t before = fFeed->pushedFrames();
        if (bytes > 0) {
            fFeed->push(pcm, bytes, fBits);
        } else {
            const size_t frameBytes = size_t(fBits / 8) * size_t(fChannels);
            // Silence is 0 for 16-bit samples and 0x80 for unsigned 8-bit ones.
            fSilence.assign(size_t(std::max(1L, std::lround(fRate / fFps))) * frameBytes,
                fBits == 16 ? 0 : 0x80);
            fFeed->push(fSilence.data(), fSilence.size(), fBits);
        }
        return fTimeline.add(double(fFeed->pushedFrames() - before) / fRate);
    }

    // The last frame is queued: the stream ends when its sound has played.
    void finish() { fFeed->finish(); }

    // Seconds of the video that have been heard.
    double clock() const
    {
        const double played = double(fFeed->playedFrames()) / fRate;
        return fFeed->drained() ? played : std::max(0.0, played - fLatency);
    }
    // Seconds of sound queued beyond the clock.
    double ahead() const { return double(fFeed->pushedFrames()) / fRate - clock(); }
    bool ended() const { return fFeed->drained() && !fStream->isPlaying(); }

    void pause() { fStream->pause(kPauseFade); }
    void resume()
    {
        // A resume while the fade-out to pause still runs would be ignored and leave the sound
        // paused once that fade ends; pausing at once first makes the resume take effect.
        if (!fStream->isPaused())
            fStream->pause(microseconds(0));
        fStream->resume(kPauseFade);
    }

private:
    int fRate, fChannels, fBits;
    double fFps;
    double fLatency = 0.0;
    FrameAudioDecoder* fFeed = nullptr; // owned by fStream
    std::unique_ptr<Sonara::Stream> fStream;
    std::vector<uint8_t> fSilence;
    FrameTimeline fTimeline;
};

// Wall-clock time that stops while paused: the clock of a video without sound.
class WallClock {
public:
    WallClock() { restart(); }
    void restart()
    {
        fStart = SDL_GetPerformanceCounter();
        fPausedAt = fPaused ? fStart : 0;
    }
    void pause()
    {
        if (!fPaused) {
            fPaused = true;
            fPausedAt = SDL_GetPerformanceCounter();
        }
    }
    void resume()
    {
        if (fPaused) {
            fPaused = false;
            fStart += SDL_GetPerformanceCounter() - fPausedAt;
        }
    }
    double seconds() const
    {
        const uint64_t now = fPaused ? fPausedAt : SDL_GetPerformanceCounter();
        return double(now - fStart) / double(SDL_GetPerformanceFrequency());
    }

private:
    uint64_t fStart = 0;
    uint64_t fPausedAt = 0;
    bool fPaused = false;
};

void toColours(const std::vector<uint8_t>& palette, std::vector<uint32_t>& colours)
{
    colours.resize(256);
    for (size_t i = 0; i < 256; ++i)
        colours[i] = 0xFF000000u | uint32_t(palette[i * 3]) << 16
            | uint32_t(palette[i * 3 + 1]) << 8 | palette[i * 3 + 2];
}

struct SdlSession {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    bool audio = false;
    ~SdlSession()
    {
        if (texture)
            SDL_DestroyTexture(texture);
        if (renderer)
            SDL_DestroyRenderer(renderer);
        if (window)
            SDL_DestroyWindow(window);
        if (audio)
            Sonara::quit();
        SDL_Quit();
    }
};

} // namespace

int playVideo(Video& video, const std::string& path, const ReelplayOptions& options)
{
    const VideoFacts& f = video.facts();
    if (f.width == 0 || f.height == 0) {
        std::fprintf(stderr, "reelplay: %s: the video has no picture\n", path.c_str());
        return 1;
    }
    SdlSession sdl;
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr,
            "reelplay: cannot open a window: %s (--dump DIR renders without one)\n",
            SDL_GetError());
        return 1;
    }
    const std::string title = "reelplay - " + path;
    sdl.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
        int(f.width) * options.scale, int(f.height) * options.scale, SDL_WINDOW_RESIZABLE);
    if (sdl.window)
        sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
    if (sdl.renderer) {
        SDL_RenderSetLogicalSize(sdl.renderer, int(f.width), int(f.height));
        sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_ARGB8888,
            SDL_TEXTUREACCESS_STREAMING, int(f.width), int(f.height));
    }
    if (!sdl.texture) {
        std::fprintf(stderr,
            "reelplay: cannot open a window: %s (--dump DIR renders without one)\n",
            SDL_GetError());
        return 1;
    }
    // Black until the first frame: a streaming texture starts with undefined contents.
    void* blank = nullptr;
    int blankPitch = 0;
    if (SDL_LockTexture(sdl.texture, nullptr, &blank, &blankPitch) == 0) {
        std::memset(blank, 0, size_t(blankPitch) * f.height);
        SDL_UnlockTexture(sdl.texture);
    }

    const double fps = f.playbackRate;
    if (f.hasAudio && !options.mute) {
        sdl.audio = Sonara::init(kDeviceRate, AUDIO_F32SYS, 2, kDeviceFrames, "");
        if (!sdl.audio)
            std::fprintf(
                stderr, "reelplay: no sound (%s); playing the picture alone\n", SDL_GetError());
    }

    // With sound the frames follow it; without, a rate below one frame a second is raised.
    if (!sdl.audio && f.frameRate < 1.0f)
        std::fprintf(stderr, "reelplay: the file states %g frames per second; playing at 1\n",
            double(f.frameRate));
    std::unique_ptr<Sound> sound;
    WallClock wall;
    bool paused = false;
    std::deque<PendingFrame> pending;
    std::vector<PendingFrame> spare; // storage of shown frames, reused
    std::vector<uint32_t> colours(256, 0xFF000000u);
    bool allDecoded = false;
    // Counted since the last start or rewind, for the summary line.
    uint32_t shown = 0, skipped = 0;
    // Enough frames for the lead, but never more than about 64 MiB of pictures (a frame may be
    // as large as 16384 x 16384).
    const size_t pictureBytes = std::max<size_t>(1, size_t(f.width) * f.height);
    const size_t maxPending = std::clamp<size_t>(
        std::min(size_t(std::ceil(kLeadSeconds * fps)) + 1, (size_t(64) << 20) / pictureBytes), 2,
        32);

    auto startSound = [&]() -> bool {
        sound.reset();
        if (!sdl.audio)
            return true;
        sound = std::make_unique<Sound>(f.audio, fps);
        if (!sound->start(paused)) {
            std::fprintf(stderr, "reelplay: cannot play the sound: %s\n", SDL_GetError());
            return false;
        }
        return true;
    };
    auto restart = [&]() -> bool {
        video.rewind();
        for (auto& frame : pending)
            spare.push_back(std::move(frame));
        pending.clear();
        allDecoded = false;
        shown = skipped = 0;
        wall.restart();
        return startSound();
    };
    auto present = [&]() {
        SDL_RenderClear(sdl.renderer);
        SDL_RenderCopy(sdl.renderer, sdl.texture, nullptr, nullptr);
        SDL_RenderPresent(sdl.renderer);
    };
    auto clock = [&]() { return sound ? sound->clock() : wall.seconds(); };
    // The title says where the video stands.
    uint32_t shownIndex = 0;
    auto showStatus = [&]() {
        const std::string status = title + "  frame " + std::to_string(shownIndex + 1) + " / "
            + std::to_string(f.frames) + (paused ? "  (paused)" : "");
        SDL_SetWindowTitle(sdl.window, status.c_str());
    };

    if (!startSound())
        return 1;
    bool running = true;
    while (running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT)
                running = false;
            // A resized or uncovered window gets the current picture again, also while paused.
            if (event.type == SDL_WINDOWEVENT
                && (event.window.event == SDL_WINDOWEVENT_EXPOSED
                    || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                present();
            if (event.type != SDL_KEYDOWN || event.key.repeat)
                continue;
            switch (event.key.keysym.sym) {
            case SDLK_ESCAPE:
                running = false;
                break;
            case SDLK_SPACE:
                paused = !paused;
                if (sound)
                    paused ? sound->pause() : sound->resume();
                paused ? wall.pause() : wall.resume();
                showStatus();
                break;
            case SDLK_r:
                if (!restart())
                    return 1;
                break;
            default:
                break;
            }
        }
        if (!running)
            break;

        // Decode ahead: enough frames to cover the lead, and their sound queued.
        while (!allDecoded && pending.size() < maxPending
            && (pending.size() < 2 || (sound && sound->ahead() < kLeadSeconds))) {
            if (!video.next()) {
                allDecoded = true;
                if (sound)
                    sound->finish();
                break;
            }
            PendingFrame frame;
            if (!spare.empty()) {
                frame = std::move(spare.back());
                spare.pop_back();
            }
            frame.index = video.frameIndex();
            frame.picture = video.picture();
            if (video.paletteChanged())
                toColours(video.palette(), colours);
            frame.colours = colours;
            frame.time = sound ? sound->push(video.audio(), video.audioBytes()) : frame.index / fps;
            pending.push_back(std::move(frame));
        }

        // Show the newest frame whose time has come; older ones are skipped when late.
        const double now = clock();
        while (pending.size() >= 2 && pending[1].time <= now) {
            spare.push_back(std::move(pending.front()));
            pending.pop_front();
            ++skipped;
        }
        const PendingFrame* due = nullptr;
        if (!pending.empty() && pending.front().time <= now)
            due = &pending.front();
        if (due) {
            void* pixels = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(sdl.texture, nullptr, &pixels, &pitch) == 0) {
                for (uint32_t y = 0; y < f.height; ++y) {
                    auto* row = reinterpret_cast<uint32_t*>(
                        static_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
                    const uint8_t* src = &due->picture[size_t(y) * f.width];
                    for (uint32_t x = 0; x < f.width; ++x)
                        row[x] = due->colours[src[x]];
                }
                SDL_UnlockTexture(sdl.texture);
            }
            const uint32_t dueIndex = due->index;
            spare.push_back(std::move(pending.front()));
            pending.pop_front();
            due = nullptr;
            ++shown;
            present();
            shownIndex = dueIndex;
            showStatus();
        }

        const bool finished
            = allDecoded && pending.empty() && (sound ? sound->ended() : now >= f.frames / fps);
        if (finished) {
            std::printf("played %u frames (%u shown, %u skipped as late) in %.1f s\n",
                shown + skipped, shown, skipped, now);
            if (!options.loop)
                break;
            if (!restart())
                return 1;
            continue;
        }
        // Sleep until the next frame is due, but keep answering keys.
        double wait = 0.010;
        if (!pending.empty())
            wait = std::clamp(pending.front().time - now, 0.001, 0.010);
        SDL_WaitEventTimeout(nullptr, int(wait * 1000.0 + 0.5));
    }
    return 0;
}
