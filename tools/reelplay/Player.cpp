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
#include <string>
#include <utility>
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

// Opens the window with a streaming texture of the frame size, black until the first frame.
// False, with the reason printed, when there is no window to be had.
bool openWindow(SdlSession& sdl, const VideoFacts& f, const std::string& title, int scale)
{
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) {
        sdl.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
            int(f.width) * scale, int(f.height) * scale, SDL_WINDOW_RESIZABLE);
        if (sdl.window)
            sdl.renderer = SDL_CreateRenderer(sdl.window, -1, 0);
        if (sdl.renderer) {
            SDL_RenderSetLogicalSize(sdl.renderer, int(f.width), int(f.height));
            sdl.texture = SDL_CreateTexture(sdl.renderer, SDL_PIXELFORMAT_ARGB8888,
                SDL_TEXTUREACCESS_STREAMING, int(f.width), int(f.height));
        }
    }
    if (!sdl.texture) {
        std::fprintf(stderr,
            "reelplay: cannot open a window: %s (--dump DIR renders without one)\n",
            SDL_GetError());
        return false;
    }
    // A streaming texture starts with undefined contents.
    void* blank = nullptr;
    int blankPitch = 0;
    if (SDL_LockTexture(sdl.texture, nullptr, &blank, &blankPitch) == 0) {
        std::memset(blank, 0, size_t(blankPitch) * f.height);
        SDL_UnlockTexture(sdl.texture);
    }
    return true;
}

// One playback in the open window: it answers the viewer's events, decodes a little ahead of
// the clock (queuing each frame's sound at once), and shows the frame that is due.
class Playback {
public:
    Playback(Video& video, const ReelplayOptions& options, SdlSession& sdl, std::string title)
        : fVideo(video)
        , fFacts(video.facts())
        , fOptions(options)
        , fSdl(sdl)
        , fTitle(std::move(title))
        , fFps(fFacts.playbackRate)
        , fMaxPending(maxPending(fFacts, fFps))
    {
    }

    // Plays until the end (or for ever with --loop) or until the viewer quits; returns the
    // process exit code.
    int run()
    {
        if (!startSound())
            return 1;
        for (;;) {
            const Step step = handleEvents();
            if (step != Step::Play)
                return step == Step::Quit ? 0 : 1;
            decodeAhead();
            const double now = clock();
            showDue(now);
            if (finished(now)) {
                std::printf("played %u frames (%u shown, %u skipped as late) in %.1f s\n",
                    fShown + fSkipped, fShown, fSkipped, now);
                if (!fOptions.loop)
                    return 0;
                if (!restart())
                    return 1;
                continue;
            }
            waitForNextFrame(now);
        }
    }

private:
    enum class Step { Play, Quit, Fail };

    // Enough frames for the lead, but never more than about 64 MiB of pictures (a frame may be
    // as large as 16384 x 16384).
    static size_t maxPending(const VideoFacts& f, double fps)
    {
        const size_t pictureBytes = std::max<size_t>(1, size_t(f.width) * f.height);
        return std::clamp<size_t>(
            std::min(size_t(std::ceil(kLeadSeconds * fps)) + 1, (size_t(64) << 20) / pictureBytes),
            2, 32);
    }

    bool startSound()
    {
        fSound.reset();
        if (!fSdl.audio)
            return true;
        fSound = std::make_unique<Sound>(fFacts.audio, fFps);
        if (!fSound->start(fPaused)) {
            std::fprintf(stderr, "reelplay: cannot play the sound: %s\n", SDL_GetError());
            return false;
        }
        return true;
    }

    // Back to the first frame, with a fresh sound path and fresh counts.
    bool restart()
    {
        fVideo.rewind();
        for (auto& frame : fPending)
            fSpare.push_back(std::move(frame));
        fPending.clear();
        fAllDecoded = false;
        fShown = fSkipped = 0;
        fWall.restart();
        return startSound();
    }

    double clock() const { return fSound ? fSound->clock() : fWall.seconds(); }

    // Quit (Esc or closing the window), pause (space), rewind (R); a resized or uncovered
    // window gets the current picture again, also while paused.
    Step handleEvents()
    {
        bool quit = false;
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT)
                quit = true;
            if (event.type == SDL_WINDOWEVENT
                && (event.window.event == SDL_WINDOWEVENT_EXPOSED
                    || event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED))
                present();
            if (event.type != SDL_KEYDOWN || event.key.repeat)
                continue;
            switch (event.key.keysym.sym) {
            case SDLK_ESCAPE:
                quit = true;
                break;
            case SDLK_SPACE:
                togglePause();
                break;
            case SDLK_r:
                if (!restart())
                    return Step::Fail;
                break;
            default:
                break;
            }
        }
        return quit ? Step::Quit : Step::Play;
    }

    void togglePause()
    {
        fPaused = !fPaused;
        if (fSound)
            fPaused ? fSound->pause() : fSound->resume();
        fPaused ? fWall.pause() : fWall.resume();
        showStatus();
    }

    // Decodes enough frames to cover the lead, and queues their sound.
    void decodeAhead()
    {
        while (!fAllDecoded && fPending.size() < fMaxPending
            && (fPending.size() < 2 || (fSound && fSound->ahead() < kLeadSeconds))) {
            if (!fVideo.next()) {
                fAllDecoded = true;
                if (fSound)
                    fSound->finish();
                return;
            }
            PendingFrame frame;
            if (!fSpare.empty()) {
                frame = std::move(fSpare.back());
                fSpare.pop_back();
            }
            frame.index = fVideo.frameIndex();
            frame.picture = fVideo.picture();
            if (fVideo.paletteChanged())
                toColours(fVideo.palette(), fColours);
            frame.colours = fColours;
            frame.time
                = fSound ? fSound->push(fVideo.audio(), fVideo.audioBytes()) : frame.index / fFps;
            fPending.push_back(std::move(frame));
        }
    }

    // Shows the newest frame whose time has come; older ones are skipped when late.
    void showDue(double now)
    {
        while (fPending.size() >= 2 && fPending[1].time <= now) {
            recycleFront();
            ++fSkipped;
        }
        if (fPending.empty() || fPending.front().time > now)
            return;
        paint(fPending.front());
        fShownIndex = fPending.front().index;
        recycleFront();
        ++fShown;
        present();
        showStatus();
    }

    void recycleFront()
    {
        fSpare.push_back(std::move(fPending.front()));
        fPending.pop_front();
    }

    void paint(const PendingFrame& frame)
    {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(fSdl.texture, nullptr, &pixels, &pitch) != 0)
            return;
        for (uint32_t y = 0; y < fFacts.height; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(
                static_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
            const uint8_t* src = &frame.picture[size_t(y) * fFacts.width];
            for (uint32_t x = 0; x < fFacts.width; ++x)
                row[x] = frame.colours[src[x]];
        }
        SDL_UnlockTexture(fSdl.texture);
    }

    void present()
    {
        SDL_RenderClear(fSdl.renderer);
        SDL_RenderCopy(fSdl.renderer, fSdl.texture, nullptr, nullptr);
        SDL_RenderPresent(fSdl.renderer);
    }

    // The title says where the video stands.
    void showStatus()
    {
        const std::string status = fTitle + "  frame " + std::to_string(fShownIndex + 1) + " / "
            + std::to_string(fFacts.frames) + (fPaused ? "  (paused)" : "");
        SDL_SetWindowTitle(fSdl.window, status.c_str());
    }

    bool finished(double now) const
    {
        return fAllDecoded && fPending.empty()
            && (fSound ? fSound->ended() : now >= fFacts.frames / fFps);
    }

    // Sleeps until the next frame is due, but keeps answering keys.
    void waitForNextFrame(double now)
    {
        double wait = 0.010;
        if (!fPending.empty())
            wait = std::clamp(fPending.front().time - now, 0.001, 0.010);
        SDL_WaitEventTimeout(nullptr, int(wait * 1000.0 + 0.5));
    }

    Video& fVideo;
    const VideoFacts& fFacts;
    const ReelplayOptions& fOptions;
    SdlSession& fSdl;
    const std::string fTitle;
    const double fFps;
    const size_t fMaxPending;

    std::unique_ptr<Sound> fSound;
    WallClock fWall;
    bool fPaused = false;
    std::deque<PendingFrame> fPending;
    std::vector<PendingFrame> fSpare; // storage of shown frames, reused
    std::vector<uint32_t> fColours = std::vector<uint32_t>(256, 0xFF000000u);
    bool fAllDecoded = false;
    // Counted since the last start or rewind, for the summary line.
    uint32_t fShown = 0, fSkipped = 0;
    uint32_t fShownIndex = 0; // the frame on screen, for the title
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
    const std::string title = "reelplay - " + path;
    if (!openWindow(sdl, f, title, options.scale))
        return 1;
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
    return Playback(video, options, sdl, title).run();
}
