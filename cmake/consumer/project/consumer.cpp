// Uses the installed libraries the way the engine does. Argument 1: this project's folder.
#include <cstdio>

#if HAVE_SDL_SONARALIB
#include <Sonara/Buffer.h>
#include <Sonara/Decoder.h>
#include <Sonara/DecoderDrwav.h>
#include <Sonara/Processor.h>
#include <Sonara/ResamplerSpeex.h>
#include <Sonara/Sonara.h>
#include <Sonara/Stream.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

// A decoder of silence, derived from the exported base.
class SilenceDecoder : public Sonara::Decoder {
public:
    bool open(SDL_RWops*) override
    {
        setIsOpen(true);
        return true;
    }
    int getChannels() const override { return 2; }
    int getRate() const override { return 48000; }
    bool rewind() override { return true; }
    std::chrono::microseconds duration() const override { return std::chrono::seconds(1); }
    bool seekToTime(std::chrono::microseconds) override { return isOpen(); }

protected:
    int doDecoding(float* buf, int len, bool&) override
    {
        for (int i = 0; i < len; ++i)
            buf[i] = 0.0f;
        return len;
    }
};

class Gain : public Sonara::Processor {
public:
    void process(float* dest, const float* source, int count) override
    {
        for (int i = 0; i < count; ++i)
            dest[i] = source[i] * 0.5f;
    }
};

// A stream subclass: play() must reach this open() through the virtual table.
class CountingStream : public Sonara::Stream {
public:
    using Sonara::Stream::Stream;
    bool open() override
    {
        ++opens;
        return Sonara::Stream::open();
    }
    int opens = 0;
};

// Start without output, build and play a stream over a decoder of our own, stop.
const char* useAudioCore()
{
    if (!Sonara::initWithoutOutput(48000, 2))
        return "initWithoutOutput failed";
    if (Sonara::sampleRate() != 48000 || Sonara::channelCount() != 2)
        return "the output spec getters disagree";
    static const char byte = 0;
    const char* failure = nullptr;
    {
        CountingStream stream(
            SDL_RWFromConstMem(&byte, 1), std::make_unique<SilenceDecoder>(), true);
        Sonara::Stream& base = stream;
        base.addProcessor(std::make_shared<Gain>());
        base.setFinishCallback([](Sonara::Stream&) {});
        base.setVolume(-1.0f);
        if (!base.play(0, std::chrono::milliseconds(10)) || !base.isPlaying())
            failure = "play failed";
        else if (stream.opens != 1)
            failure = "play did not open through the virtual table";
        else if (dynamic_cast<CountingStream*>(&base) == nullptr)
            failure = "no type information for Stream";
        else if (base.volume() != 0.0f || base.duration() != std::chrono::seconds(1))
            failure = "stream settings are wrong";
        base.stop(std::chrono::microseconds::zero());
        if (failure == nullptr && base.isPlaying())
            failure = "stop failed";
    }
    Sonara::quit();
    return failure;
}

// The library's own decoders and resamplers, with their type information.
const char* useAudioInput()
{
    if (Sonara::Decoder::decoderFor(std::string("/nonexistent.wav")))
        return "probing a missing file found a decoder";
    Sonara::ResamplerSpeex speex;
    if (speex.quality() != 5)
        return "ResamplerSpeex has the wrong default quality";
    std::unique_ptr<Sonara::Decoder> wav = std::make_unique<Sonara::DecoderDrwav>();
    if (dynamic_cast<Sonara::DecoderDrwav*>(wav.get()) == nullptr)
        return "no type information for DecoderDrwav";
    return nullptr;
}

} // namespace
#endif
#if HAVE_REELDEC
#include <reeldec/SmackerDecoder.h>

// The installed headers are reached below reeldec/ only: the video library's generic names stay
// off the engine's include path.
#if __has_include(<SmackerDecoder.h>) || __has_include(<FileStream.h>) \
    || __has_include(<LogError.h>) || __has_include(<BitReader.h>)
#error "the installed reeldec puts its headers' bare names on the include path"
#endif

#include <cstdint>
#endif

#if HAVE_REELDEC
// A 4x4 SMK2 video of one frame: absent trees, and a palette chunk that sets entry 0 to red.
static const uint8_t kTinyVideo[]
    = {'S', 'M', 'K', '2', 4, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // sizes
        1, 0, 0, 0,                                                             // tree bytes
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                         // tree sizes
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // rates
        0, 0, 0, 0,                       // reserved
        8, 0, 0, 0,                       // packet size
        1,                                // packet flags: palette chunk
        0,                                // header trees: all four absent
        2, 0x3F, 0, 0, 0xFF, 0xFE, 0, 0}; // palette chunk

static int playTinyVideo()
{
    SmackerHandle video = Smacker_Open(SDL_RWFromConstMem(kTinyVideo, sizeof kTinyVideo));
    if (!video.valid) {
        std::puts("the tiny video does not open");
        return 1;
    }
    uint32_t width = 0, height = 0;
    Smacker_GetFrameSize(video, width, height);
    uint8_t pixels[16] = {1};
    uint8_t palette[768] = {};
    const bool ok = width == 4 && height == 4 && Smacker_GetNumFrames(video) == 1
        && Smacker_GetFrameRate(video) == 10.0f && Smacker_GetNextFrame(video) == 0
        && Smacker_DidPaletteChange(video);
    Smacker_GetPalette(video, palette);
    Smacker_GetFrame(video, pixels);
    const bool done = Smacker_GetNextFrame(video) == 1;
    Smacker_Close(video);
    if (!ok || !done || palette[0] != 255 || palette[1] != 0 || pixels[0] != 0 || video.valid) {
        std::puts("the tiny video does not play as expected");
        return 1;
    }
    return 0;
}
#endif

int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
#if HAVE_SDL_SONARALIB
    Buffer<float> mix(256);
    if (mix.size() != 256 || mix[255] != 0.0f) {
        std::puts("Buffer<float> is not usable");
        return 1;
    }
    if (const char* failure = useAudioInput()) {
        std::puts(failure);
        return 1;
    }
    if (const char* failure = useAudioCore()) {
        std::puts(failure);
        return 1;
    }
#endif
#if HAVE_REELDEC
    if (playTinyVideo() != 0)
        return 1;
#endif
    std::puts("consumer ran");
    return 0;
}
