// Start and stop of libSDL_sonaralib and the output spec it runs with.
//
// Call Sonara::init once before any stream plays: it opens one SDL playback device, fixes the
// output spec and starts the mixer on SDL's audio thread. Sonara::initWithoutOutput only fixes
// rate and channel count, for callers that decode and resample without playing. Sonara::quit
// closes the device; it neither stops nor destroys streams. The getters report the spec the
// device granted, which may differ from the one asked for; they are meaningful only after a
// successful start.
#pragma once

#include <Sonara/Export.h>

#include <SDL_audio.h>

#include <string>

namespace Sonara {

// Opens the playback device `deviceName` (empty: SDL's default) and starts mixing. The device
// may grant another rate, sample format and buffer size, never another channel count; channels
// are clamped to 1..2 and frameSize is cut to 16 bits. False, with SDL's error text set, when
// the library is already started or the device cannot be opened in a format the library writes.
SONARA_EXPORT bool init(int frequency, SDL_AudioFormat format, int channels, int frameSize,
    const std::string& deviceName = std::string());

// Fixes rate and channel count (any count) without opening a device; nothing is mixed.
SONARA_EXPORT bool initWithoutOutput(int frequency, int channels);

// Closes the device. Safe to call when the library is not started.
SONARA_EXPORT void quit();

SONARA_EXPORT int sampleRate();
SONARA_EXPORT int channelCount();
SONARA_EXPORT SDL_AudioFormat sampleFormat();
// Device buffer size in sample frames.
SONARA_EXPORT int frameSize();

} // namespace Sonara
