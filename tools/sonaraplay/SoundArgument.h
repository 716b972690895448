// How sonaraplay is told what to play: one argument per sound, FILE[,key=value]...
//
// Keys (each overrides the default given by the option of the same name):
//   volume=V     gain, 0 or more (1 = as recorded)
//   pan=P        stereo position, -1 (left) to 1 (right)
//   fade-in=T    fade-in time at the start
//   fade-out=T   fade-out time before the end
//   repeat=N     how many times the sound plays; 0 = for ever
//   delay=T      start this long after the others
//   resampler=R  speex, speex:Q (quality 0 to 10) or sdl
// Times are durations such as 1.5, 1.5s, 250ms or 800us.
#pragma once

#include <chrono>
#include <string>

enum class ResamplerKind { Speex, Sdl };

struct SoundSettings {
    float volume = 1.0f;
    float pan = 0.0f;
    std::chrono::microseconds fadeIn{0};
    std::chrono::microseconds fadeOut{0};
    int plays = 1;
    std::chrono::microseconds delay{0};
    ResamplerKind resampler = ResamplerKind::Speex;
    int quality = 5; // speex only
};

struct SoundArgument {
    std::string file;
    SoundSettings settings;
};

// Each of these returns false with a message in `error` when the text is not acceptable.
bool parseResampler(const std::string& text, ResamplerKind& kind, int& quality, std::string& error);
// One key=value pair, applied to `settings`.
bool applySoundSetting(
    const std::string& key, const std::string& value, SoundSettings& settings, std::string& error);
// A whole sound argument. An argument that names an existing file as a whole is that file, with
// the defaults, even if its name holds a comma.
bool parseSoundArgument(const std::string& argument, const SoundSettings& defaults,
    SoundArgument& sound, std::string& error);
