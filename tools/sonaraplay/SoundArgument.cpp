/*
 * Turns one sound's text into a file name and range-checked settings. parseSoundArgument begins
 * with a copy of the defaults, splits the text and passes each pair to applySoundSetting, which
 * overwrites one field. The first failure ends the parse, and its message travels back through
 * error.
 */
#include "SoundArgument.h"

#include "FileArgument.h"
#include "TimeText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

bool parseFloat(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // strtof reports range errors only through errno, so it is cleared first. The end check
    // rejects "1.5x", and isfinite rejects "inf" and "nan", which strtof accepts.
    const float v = std::strtof(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool parseInt(const std::string& text, long min, long max, int& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The range is checked while the value is still a long, so the cast below cannot truncate as
    // long as min and max fit an int.
    if (*end != '\0' || errno != 0 || v < min || v > max)
        return false;
    value = static_cast<int>(v);
    return true;
}

} // namespace

bool parseResampler(const std::string& text, ResamplerKind& kind, int& quality, std::string& error)
{
    if (text == "sdl") {
        kind = ResamplerKind::Sdl;
        return true;
    }
    if (text == "speex") {
        kind = ResamplerKind::Speex;
        return true;
    }
    // "speex:7" passes "7" on and sets quality to 7; "speex:" and "speex:11" fall through to the
    // error. Plain "speex" above leaves quality as the defaults set it.
    if (text.rfind("speex:", 0) == 0 && parseInt(text.substr(6), 0, 10, quality)) {
        kind = ResamplerKind::Speex;
        return true;
    }
    error = "resampler must be speex, speex:0 to speex:10 or sdl, not '" + text + "'";
    return false;
}

bool applySoundSetting(
    const std::string& key, const std::string& value, SoundSettings& s, std::string& error)
{
    // Returns false so that a caller can set the message and fail in one return statement.
    auto bad = [&](const char* what) {
        error = key + " must be " + what + ", not '" + value + "'";
        return false;
    };
    auto duration = [&](std::chrono::microseconds& target) {
        const auto d = tools::parseDuration(value);
        if (!d)
            return bad("a duration such as 2, 1.5s or 250ms");
        target = *d;
        return true;
    };
    if (key == "volume") {
        float v;
        if (!parseFloat(value, v) || v < 0.0f)
            return bad("a number of 0 or more");
        s.volume = v;
        return true;
    }
    if (key == "pan") {
        float v;
        if (!parseFloat(value, v) || v < -1.0f || v > 1.0f)
            return bad("a number from -1 to 1");
        s.pan = v;
        return true;
    }
    if (key == "fade-in")
        return duration(s.fadeIn);
    if (key == "fade-out")
        return duration(s.fadeOut);
    if (key == "delay")
        return duration(s.delay);
    if (key == "repeat") {
        if (!parseInt(value, 0, 1000000, s.plays))
            return bad("a whole number of plays, 0 for endless");
        return true;
    }
    if (key == "resampler")
        return parseResampler(value, s.resampler, s.quality, error);
    error = "unknown setting '" + key
        + "' (known: volume, pan, fade-in, fade-out, repeat, delay, resampler)";
    return false;
}

bool parseSoundArgument(const std::string& argument, const SoundSettings& defaults,
    SoundArgument& sound, std::string& error)
{
    // Assigned before parsing, so a failed call can leave sound partly changed.
    sound.settings = defaults;
    tools::FileArgument parts;
    if (!tools::splitFileArgument(argument, parts, error))
        return false;
    sound.file = parts.file;
    for (const auto& [key, value] : parts.settings)
        if (!applySoundSetting(key, value, sound.settings, error)) {
            // Adds the file to the message, as in "a.wav: pan must be a number from -1 to 1, not
            // '2'".
            error = sound.file + ": " + error;
            return false;
        }
    return true;
}
