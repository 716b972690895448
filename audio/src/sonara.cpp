// Start and stop of the library, the output spec getters, SDL's audio callback and the two
// reporting routines.
//
// The library state is gInitType: 0 not started, 1 started without output, 2 started with an
// open device. The output spec, device id and converter live with the mixer in Stream_priv.
// Only a start with output owns SDL resources (the audio subsystem reference and the device),
// so only such a start releases them again in quit(): a start without output must not close a
// device or drop an audio subsystem reference that belongs to someone else in the process.
// The error and warning texts here are the interface's: callers read them as they are.
#include <Sonara/Sonara.h>

#include "sampleconv.h"
#include "sonara_p.h"
#include "stream_p.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

namespace {

int gInitType = 0;

void registerQuitAtExit()
{
    std::atexit(Sonara::quit);
}

} // namespace

extern "C" {
static void sdlCallback(void* /*userdata*/, Uint8* stream, int len)
{
    Sonara::Stream_priv::fSdlCallbackImpl(nullptr, stream, len);
}
}

namespace Sonara {

bool init(int frequency, SDL_AudioFormat format, int channels, int frameSize,
    const std::string& deviceName)
{
    if (gInitType != 0) {
        SDL_SetError("SDL_sonaralib already initialized, cannot initialize again.");
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;

    SDL_AudioSpec desired;
    SDL_zero(desired);
    desired.freq = frequency;
    desired.format = format;
    desired.channels = static_cast<Uint8>(channels <= 1 ? 1 : 2);
    desired.samples = static_cast<Uint16>(frameSize & 0xFFFF);
    desired.callback = sdlCallback;
    desired.userdata = nullptr;
    Stream_priv::fAudioSpec = desired;

    Stream_priv::fDeviceId = SDL_OpenAudioDevice(deviceName.empty() ? nullptr : deviceName.c_str(),
        0, &desired, &Stream_priv::fAudioSpec, priv::kAllowedChanges);
    if (Stream_priv::fDeviceId == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }

    const SampleConverter converter = converterFor(Stream_priv::fAudioSpec.format);
    if (converter == nullptr) {
        const unsigned grantedFormat = Stream_priv::fAudioSpec.format;
        sonara::log::warnLn("Unknown audio format spec: {}", grantedFormat);
        SDL_CloseAudioDevice(Stream_priv::fDeviceId);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_SetError("Unknown audio format spec: %u", grantedFormat);
        return false;
    }

    Stream_priv::fSampleConverter = converter;
    SDL_PauseAudioDevice(Stream_priv::fDeviceId, 0);
    gInitType = 2;
    registerQuitAtExit();
    return true;
}

bool initWithoutOutput(int frequency, int channels)
{
    if (gInitType != 0) {
        SDL_SetError("SDL_sonaralib already initialized, cannot initialize again.");
        return false;
    }
    gInitType = 1;
    Stream_priv::fAudioSpec.freq = frequency;
    Stream_priv::fAudioSpec.channels = static_cast<Uint8>(channels);
    registerQuitAtExit();
    return true;
}

void quit()
{
    if (gInitType == 0)
        return;
    if (gInitType == 2) {
        SDL_CloseAudioDevice(Stream_priv::fDeviceId);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    gInitType = 0;
    Stream_priv::fSampleConverter = nullptr;
}

int sampleRate()
{
    return Stream_priv::fAudioSpec.freq;
}

int channelCount()
{
    return Stream_priv::fAudioSpec.channels;
}

SDL_AudioFormat sampleFormat()
{
    return Stream_priv::fAudioSpec.format;
}

int frameSize()
{
    return Stream_priv::fAudioSpec.samples;
}

namespace priv {

// Aborts despite its name: no exception may leave the library, so this is its one fatal path.
void throw_(const std::runtime_error& error)
{
    std::fprintf(stderr, "exception: %s\n", error.what());
    std::fflush(stderr);
    std::abort();
}

int initType()
{
    return gInitType;
}

} // namespace priv
} // namespace Sonara

namespace sonara {
namespace log {

void writeWarningLine(const std::string& text)
{
    std::fprintf(stderr, "SDL_sonaralib warning: %s\n", text.c_str());
}

} // namespace log
} // namespace sonara
