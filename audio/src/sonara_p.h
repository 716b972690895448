// Internal reporting helpers of the library: the warning line and the one fatal path.
#pragma once

#include <SDL_audio.h>

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace sonara {
namespace log {

// Writes "SDL_sonaralib warning: <text>\n" to standard error as one line.
void writeWarningLine(const std::string& text);

// Formats `text`, each {} taking the next value, and writes it as one warning line.
template <typename... Args>
void warnLn(fmt::format_string<Args...> text, Args&&... args)
{
    writeWarningLine(fmt::format(text, std::forward<Args>(args)...));
}

} // namespace log
} // namespace sonara

namespace Sonara {
namespace priv {

// Prints "exception: <what>\n" to standard error and aborts the process. Used only where the
// library cannot go on safely (an SDL mutex that cannot be created, locked or unlocked).
[[noreturn]] void throw_(const std::runtime_error& error);

// The library state: 0 not started, 1 started without output, 2 started with a device.
int initType();

// What the device may change in the SDL_AudioSpec Sonara::init asks for: rate, sample format
// and buffer size, but never the channel count (SDL converts channels itself).
constexpr int kAllowedChanges = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_FORMAT_CHANGE
    | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;

} // namespace priv
} // namespace Sonara
