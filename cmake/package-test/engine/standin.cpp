// Stand-in for the game engine cindervault.exe in the package test: it uses both libraries the way
// the engine does and writes what they produced, so that the test can compare a Windows run
// (started by the launcher from the unpacked release archive) with a Linux run of the same source.
//
//   cindervault [--ulthane] [--data-dir D] --save-dir S [--config-dir C] [more arguments]
//
// It reads assets/media/ below its working folder (the launcher makes that the Engine folder) and
// writes into the save folder S:
//   video.json            the video's facts and, per frame, what the handle interface returned
//   video-pictures.raw    every frame's picture (width x height bytes each)
//   video-palettes.raw    the palette after every frame (768 bytes each)
//   video-audio-T.raw     the decoded audio of track T, frame after frame
//   mix-NAME.raw          a mix of two streams of media file NAME on SDL's disk driver, at the
//                         file's own rate (so no resampler runs), stereo 32-bit float
//   mix-NAME.json         the audio format the device granted for it
//   result.json           {"status": "ok"} or {"status": "failed", "error": ...}, written last
// The exit status is 0 when everything worked, 1 otherwise.
//
// A mix starts at a device buffer boundary: both streams are played while the device is locked,
// and the lock is held until one buffer period has passed, so the mixer starts both at the first
// sample of its next buffer. No fades run (they follow the wall clock), so the mix depends on
// the samples alone. It ends when both streams have called their finish callbacks.
#include <Sonara/Decoder.h>
#include <Sonara/Processor.h>
#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>
#include <reeldec/SmackerDecoder.h>

#include <SDL_audio.h>
#include <SDL_error.h>
#include <SDL_rwops.h>
#include <SDL_timer.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char* const kMediaDir = "assets/media/";
const char* const kVideo = "sample.smk";
const char* const kSounds[] = {"chime.wav", "pad.mp3"};
constexpr int kFrameSize = 1024;
constexpr int kVideoTracks = 7;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string sdlError(const std::string& what)
{
    return what + ": " + SDL_GetError();
}

std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Files are written through SDL, which takes UTF-8 names on every platform.
void writeFile(const std::string& path, const void* data, size_t size)
{
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "wb");
    if (!file)
        throw Failure(sdlError("cannot create " + path));
    const bool written = size == 0 || SDL_RWwrite(file, data, 1, size) == size;
    if (SDL_RWclose(file) != 0 || !written)
        throw Failure(sdlError("cannot write " + path));
}

void writeText(const std::string& path, const std::string& text)
{
    writeFile(path, text.data(), text.size());
}

void setEnvironment(const char* name, const std::string& value)
{
#ifdef _WIN32
    // SDL reads its hints from the C runtime's environment.
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

void unsetEnvironment(const char* name)
{
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

// Every frame through the handle interface, in the order the engine calls it.
void decodeVideo(const std::string& saveDir)
{
    const std::string path = std::string(kMediaDir) + kVideo;
    SmackerHandle video = Smacker_Open(SDL_RWFromFile(path.c_str(), "rb"));
    if (!video.valid)
        throw Failure("cannot open " + path);
    uint32_t width = 0, height = 0;
    Smacker_GetFrameSize(video, width, height);
    const uint32_t frames = Smacker_GetNumFrames(video);
    std::string json = "{\"width\": " + std::to_string(width)
        + ", \"height\": " + std::to_string(height) + ", \"frames\": " + std::to_string(frames)
        + ", \"frameRate\": " + std::to_string(Smacker_GetFrameRate(video)) + ", \"audioTracks\": "
        + std::to_string(Smacker_GetNumAudioTracks(video)) + ", \"tracks\": [";

    std::vector<std::vector<int16_t>> audioBuffers(kVideoTracks);
    std::vector<std::vector<uint8_t>> audio(kVideoTracks);
    for (uint32_t t = 0; t < kVideoTracks; ++t) {
        const SmackerAudioDetails details = Smacker_GetAudioTrackDetails(video, t);
        json += std::string(t ? ", " : "") + "{\"rate\": " + std::to_string(details.sampleRate)
            + ", \"channels\": " + std::to_string(details.channelCount)
            + ", \"bits\": " + std::to_string(details.bitsPerSample)
            + ", \"bufferSize\": " + std::to_string(details.bufferSize) + "}";
        audioBuffers[t].resize(details.bufferSize / 2 + 1);
    }
    json += "], \"frameRecords\": [";

    std::vector<uint8_t> picture(size_t(width) * height);
    uint8_t palette[768] = {};
    std::vector<uint8_t> pictures;
    std::vector<uint8_t> palettes;
    // One step more than there are frames: the last call must read nothing.
    for (uint32_t i = 0; i <= frames; ++i) {
        const uint32_t returned = Smacker_GetNextFrame(video);
        json += std::string(i ? ", " : "") + "{\"returned\": " + std::to_string(returned);
        if (i == frames) {
            json += "}";
            break;
        }
        const bool changed = Smacker_DidPaletteChange(video);
        if (changed)
            Smacker_GetPalette(video, palette);
        Smacker_GetFrame(video, picture.data());
        pictures.insert(pictures.end(), picture.begin(), picture.end());
        palettes.insert(palettes.end(), palette, palette + sizeof palette);
        json += std::string(", \"paletteChanged\": ") + (changed ? "true" : "false")
            + ", \"audioBytes\": [";
        for (uint32_t t = 0; t < kVideoTracks; ++t) {
            std::vector<int16_t>& buffer = audioBuffers[t];
            const uint32_t bytes = Smacker_GetAudioData(video, t, buffer.data());
            if (bytes > buffer.size() * 2)
                throw Failure("track " + std::to_string(t) + " returned more than its buffer");
            const auto* data = reinterpret_cast<const uint8_t*>(buffer.data());
            audio[t].insert(audio[t].end(), data, data + bytes);
            json += std::string(t ? ", " : "") + std::to_string(bytes);
        }
        json += "]}";
    }
    json += "], \"currentFrame\": " + std::to_string(Smacker_GetCurrentFrameNum(video)) + "}\n";
    Smacker_Close(video);
    if (video.valid)
        throw Failure("Smacker_Close left the handle valid");

    writeFile(saveDir + "/video-pictures.raw", pictures.data(), pictures.size());
    writeFile(saveDir + "/video-palettes.raw", palettes.data(), palettes.size());
    for (int t = 0; t < kVideoTracks; ++t)
        writeFile(saveDir + "/video-audio-" + std::to_string(t) + ".raw", audio[t].data(),
            audio[t].size());
    writeText(saveDir + "/video.json", json);
}

// Halves the samples and turns their polarity: the engine's own code run by the library's mixer.
class HalfInverter : public Sonara::Processor {
public:
    void process(float* dest, const float* source, int count) override
    {
        for (int i = 0; i < count; ++i)
            dest[i] = -0.5f * source[i];
    }
};

// The rate a sound file is stored at, from a decoder opened only for that.
int rateOf(const std::string& path)
{
    std::unique_ptr<Sonara::Decoder> decoder = Sonara::Decoder::decoderFor(path);
    SDL_RWops* input = SDL_RWFromFile(path.c_str(), "rb");
    if (!decoder || !input) {
        if (input)
            SDL_RWclose(input);
        throw Failure(sdlError("no decoder for " + path));
    }
    const bool opened = decoder->open(input);
    const int rate = opened ? decoder->getRate() : 0;
    decoder.reset();
    SDL_RWclose(input);
    if (rate <= 0)
        throw Failure(sdlError("cannot open " + path));
    return rate;
}

// The only playback device of the process, which Sonara::init has opened.
SDL_AudioDeviceID openDevice()
{
    for (SDL_AudioDeviceID id = 2; id < 64; ++id) {
        if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED)
            return id;
    }
    throw Failure("no open audio device");
}

// Two streams of one sound file mixed at the file's rate into mix-NAME.raw: the first at 0.8 on
// the left, played twice; the second from an SDL_RWops the stream owns, through a processor, on
// the right.
void mixSound(const std::string& saveDir, const std::string& name)
{
    const std::string path = kMediaDir + name;
    const int rate = rateOf(path);
    setEnvironment("SDL_AUDIODRIVER", "disk");
    setEnvironment("SDL_DISKAUDIOFILE", saveDir + "/mix-" + name + ".raw");
    // The driver writes in real time. SDL 2.26 on Windows hands out every environment value in
    // one shared buffer, so a delay set beside the file name would replace the name.
    unsetEnvironment("SDL_DISKAUDIODELAY");
    if (!Sonara::init(rate, AUDIO_F32LSB, 2, kFrameSize))
        throw Failure(sdlError("Sonara::init at " + std::to_string(rate) + " Hz"));
    const std::string spec = "{\"rate\": " + std::to_string(Sonara::sampleRate())
        + ", \"channels\": " + std::to_string(Sonara::channelCount())
        + ", \"format\": " + std::to_string(Sonara::sampleFormat())
        + ", \"frameSize\": " + std::to_string(Sonara::frameSize()) + "}\n";

    std::mutex mutex;
    std::condition_variable finishedChanged;
    int finished = 0;
    int loops = 0;
    auto onFinish = [&](Sonara::Stream&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        finishedChanged.notify_all();
    };
    {
        Sonara::Stream left(path, Sonara::Decoder::decoderFor(path));
        Sonara::Stream right(
            SDL_RWFromFile(path.c_str(), "rb"), Sonara::Decoder::decoderFor(path), true);
        left.setVolume(0.8f);
        left.setStereoPosition(-0.6f);
        left.setFinishCallback(onFinish);
        left.setLoopCallback([&](Sonara::Stream&) { ++loops; });
        right.setStereoPosition(0.4f);
        right.addProcessor(std::make_shared<HalfInverter>());
        right.setFinishCallback(onFinish);

        const SDL_AudioDeviceID device = openDevice();
        const Uint32 bufferMs = Uint32(kFrameSize) * 1000 / Uint32(Sonara::sampleRate()) + 2;
        SDL_LockAudioDevice(device);
        const Uint32 played = SDL_GetTicks();
        const bool playing = left.play(2) && right.play(1);
        while (SDL_GetTicks() - played <= bufferMs)
            SDL_Delay(1);
        SDL_UnlockAudioDevice(device);
        if (!playing) {
            Sonara::quit();
            throw Failure(sdlError("cannot play " + path));
        }

        std::unique_lock<std::mutex> lock(mutex);
        // Only a guard against a mixer that never finishes: the mix takes a few seconds.
        const bool done = finishedChanged.wait_for(
            lock, std::chrono::seconds(60), [&] { return finished == 2; });
        lock.unlock();
        if (!done) {
            Sonara::quit();
            throw Failure("the mix of " + name + " did not finish");
        }
    }
    // Closing the device closes its file; only then may it be read on Windows.
    Sonara::quit();
    if (loops != 1)
        throw Failure(
            "the twice-played stream of " + name + " looped " + std::to_string(loops) + " times");
    writeText(saveDir + "/mix-" + name + ".json", spec);
}

int run(const std::vector<std::string>& args)
{
    std::string saveDir;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--save-dir")
            saveDir = args[i + 1];
    }
    if (saveDir.empty())
        return 2;
    try {
        decodeVideo(saveDir);
        for (const char* sound : kSounds)
            mixSound(saveDir, sound);
    } catch (const std::exception& failure) {
        try {
            writeText(saveDir + "/result.json",
                "{\"status\": \"failed\", \"error\": " + quoted(failure.what()) + "}\n");
        } catch (const Failure&) {
        }
        return 1;
    }
    writeText(saveDir + "/result.json", "{\"status\": \"ok\"}\n");
    return 0;
}

} // namespace

#ifdef _WIN32
// A GUI program like the real engine; its arguments arrive in UTF-16.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? size_t(size) : 1, '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, arg.data(), size, nullptr, nullptr);
        arg.resize(arg.size() - 1);
        args.push_back(arg);
    }
    return run(args);
}
#else
int main(int argc, char** argv)
{
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
