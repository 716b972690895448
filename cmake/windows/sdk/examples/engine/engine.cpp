// An example engine: it uses both libraries the way the game engine cindervault.exe does, and it
// is the stand-in for that engine in the package's own release test. Build it with CMake
// (CMakeLists.txt) or pkg-config (Makefile), put it into Engine\ as cindervault.exe with an
// assets\ folder beside it, and start launcher.exe; or start it yourself:
//
//   cindervault [--ulthane] [--data-dir D] --save-dir S [--config-dir C]
//               [--default-audio NAME] [more arguments]
//
// It reads assets/media/ below its working folder (the launcher makes that the Engine folder)
// and writes into the save folder S what the libraries gave it, so that a run on Windows can be
// compared with a Linux run of the same source:
//   video.json            the video's facts and, per frame, what the handle interface returned
//   video-pictures.raw    every frame's picture (width x height bytes each)
//   video-palettes.raw    the palette after every frame (768 bytes each)
//   video-audio-T.raw     the decoded audio of track T, frame after frame
//   mix-NAME.raw          a mix of two streams of media file NAME on SDL's disk driver, at the
//                         file's own rate (so no resampler runs), stereo 32-bit float
//   mix-NAME.json         the audio format the device granted for it
//   device-NAME.json      with --default-audio NAME: the same mix played through SDL's default
//                         audio driver (what a player hears), and the driver and format it
//                         granted; a resampler runs only if the device's rate is not the file's
//   result.json           {"status": "ok"} or {"status": "failed", "error": ...}, written last
// The exit status is 0 when everything worked, 1 otherwise.
//
// main is SDL's: SDL_main.h renames it SDL_main on Windows, where SDL2main's WinMain calls it with
// the command line in UTF-8, so file names outside the code page arrive intact.
//
// A mix starts at a device buffer boundary: both streams are played while the device is locked,
// and the lock is held until one buffer period has passed, so the mixer starts both at the first
// sample of its next buffer. No fades run (they follow the wall clock), so the mix depends on
// the samples alone. It ends when both streams have called their finish callbacks, and after a
// stream of silence has played too: a device hands on what it was given with some delay, and
// whatever is still on its way when the device closes is lost.
#include <Sonara/Decoder.h>
#include <Sonara/Processor.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>
#include <reeldec/SmackerDecoder.h>

#include <SDL_audio.h>
#include <SDL_error.h>
#include <SDL_main.h>
#include <SDL_rwops.h>
#include <SDL_timer.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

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

// A decoder of silence: the engine's own decoder, here to keep the device playing for a known
// number of samples.
class SilenceDecoder : public Sonara::Decoder {
public:
    SilenceDecoder(int rate, int frames)
        : fRate(rate)
        , fFrames(frames)
        , fLeft(frames)
    {
    }
    bool open(SDL_RWops*) override
    {
        setIsOpen(true);
        return true;
    }
    int getChannels() const override { return 1; }
    int getRate() const override { return fRate; }
    bool rewind() override
    {
        fLeft = fFrames;
        return true;
    }
    std::chrono::microseconds duration() const override
    {
        return std::chrono::microseconds(int64_t(fFrames) * 1000000 / fRate);
    }
    bool seekToTime(std::chrono::microseconds) override { return false; }

protected:
    int doDecoding(float* buf, int len, bool&) override
    {
        const int count = std::min(len, fLeft);
        std::fill(buf, buf + count, 0.0f);
        fLeft -= count;
        return count;
    }

private:
    const int fRate;
    const int fFrames;
    int fLeft; // frames still to come, one sample each
};

// Counts finish callbacks and lets the engine's thread wait for them.
class Finishes {
public:
    void operator()(Sonara::Stream&)
    {
        std::lock_guard<std::mutex> lock(fMutex);
        ++fCount;
        fChanged.notify_all();
    }
    // Only a guard against a mixer that never finishes: a mix takes a few seconds.
    bool waitFor(int count)
    {
        std::unique_lock<std::mutex> lock(fMutex);
        return fChanged.wait_for(lock, std::chrono::seconds(60), [&] { return fCount >= count; });
    }

private:
    std::mutex fMutex;
    std::condition_variable fChanged;
    int fCount = 0;
};

// The time the device has left after the mix: far more than SDL's and the platform's buffers
// between the mixer and the sound card hold (on Windows tens of milliseconds).
constexpr int kTailMs = 500;

enum class Output { Disk, DefaultDevice };

// Two streams of one sound file mixed at the file's rate: the first at 0.8 on the left, played
// twice; the second from an SDL_RWops the stream owns, through a processor, on the right. On
// the disk driver into mix-NAME.raw; on the default device for the player's ears.
void mixSound(const std::string& saveDir, const std::string& name, Output output)
{
    const std::string path = kMediaDir + name;
    const int rate = rateOf(path);
    std::string record;
    if (output == Output::Disk) {
        setEnvironment("SDL_AUDIODRIVER", "disk");
        setEnvironment("SDL_DISKAUDIOFILE", saveDir + "/mix-" + name + ".raw");
        // The driver writes in real time. SDL 2.26 on Windows hands out every environment value
        // in one shared buffer, so a delay set beside the file name would replace the name.
        unsetEnvironment("SDL_DISKAUDIODELAY");
        record = saveDir + "/mix-" + name + ".json";
    } else {
        unsetEnvironment("SDL_AUDIODRIVER");
        record = saveDir + "/device-" + name + ".json";
    }
    if (!Sonara::init(rate, AUDIO_F32LSB, 2, kFrameSize))
        throw Failure(sdlError("Sonara::init at " + std::to_string(rate) + " Hz"));
    const char* driver = SDL_GetCurrentAudioDriver();
    const std::string spec = "{\"driver\": " + quoted(driver ? driver : "")
        + ", \"rate\": " + std::to_string(Sonara::sampleRate())
        + ", \"channels\": " + std::to_string(Sonara::channelCount())
        + ", \"format\": " + std::to_string(Sonara::sampleFormat())
        + ", \"frameSize\": " + std::to_string(Sonara::frameSize()) + "}\n";
    // A device may grant another rate than the file's (the disk driver never does): then the
    // streams convert it, as every engine's must.
    auto resampler = [&]() -> std::unique_ptr<Sonara::Resampler> {
        if (Sonara::sampleRate() == rate)
            return nullptr;
        return std::make_unique<Sonara::ResamplerSpeex>();
    };

    Finishes finishes;
    int loops = 0;
    {
        Sonara::Stream left(path, Sonara::Decoder::decoderFor(path), resampler());
        Sonara::Stream right(SDL_RWFromFile(path.c_str(), "rb"), Sonara::Decoder::decoderFor(path),
            resampler(), true);
        static const char kNoInput = 0;
        Sonara::Stream tail(SDL_RWFromConstMem(&kNoInput, 1),
            std::make_unique<SilenceDecoder>(
                Sonara::sampleRate(), Sonara::sampleRate() * kTailMs / 1000),
            true);
        left.setVolume(0.8f);
        left.setStereoPosition(-0.6f);
        left.setFinishCallback(std::ref(finishes));
        left.setLoopCallback([&](Sonara::Stream&) { ++loops; });
        right.setStereoPosition(0.4f);
        right.addProcessor(std::make_shared<HalfInverter>());
        right.setFinishCallback(std::ref(finishes));
        tail.setFinishCallback(std::ref(finishes));

        // The buffer period of the granted spec, and a little more.
        const SDL_AudioDeviceID device = openDevice();
        const Uint32 bufferMs
            = Uint32(Sonara::frameSize()) * 1000 / Uint32(Sonara::sampleRate()) + 2;
        SDL_LockAudioDevice(device);
        const bool playing = left.play(2) && right.play(1);
        // Counted from after both play calls, which may take milliseconds (opening, the first
        // decoding): each stream's own time stamp is then a buffer period old.
        const Uint32 played = SDL_GetTicks();
        while (SDL_GetTicks() - played <= bufferMs)
            SDL_Delay(1);
        SDL_UnlockAudioDevice(device);
        const bool mixed = playing && finishes.waitFor(2);
        const bool drained = mixed && tail.play(1) && finishes.waitFor(3);
        if (!drained) {
            Sonara::quit();
            throw Failure(playing ? "the mix of " + name + " did not finish"
                                  : sdlError("cannot play " + path));
        }
    }
    // Closing the device closes its file; only then may it be read on Windows.
    Sonara::quit();
    if (loops != 1)
        throw Failure(
            "the twice-played stream of " + name + " looped " + std::to_string(loops) + " times");
    writeText(record, spec);
}

int run(const std::vector<std::string>& args)
{
    std::string saveDir;
    std::string defaultAudio;
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--save-dir")
            saveDir = args[i + 1];
        if (args[i] == "--default-audio")
            defaultAudio = args[i + 1];
    }
    if (saveDir.empty())
        return 2;
    try {
        decodeVideo(saveDir);
        for (const char* sound : kSounds)
            mixSound(saveDir, sound, Output::Disk);
        if (!defaultAudio.empty())
            mixSound(saveDir, defaultAudio, Output::DefaultDevice);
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

int main(int argc, char* argv[])
{
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
