/*
 * Declares the command line with CLI11, parses it, and turns the collected text into checked
 * settings. Defaults for the sounds are only gathered as name and value pairs during the parse;
 * afterwards they are applied to one base, and each sound argument is read on top of it. Output
 * rate, buffer size and file name go straight into the result. The first problem found ends the
 * work with an Exit outcome.
 */
#include "Options.h"

#include "TimeText.h"

#include <CLI/CLI.hpp>

#include <cstdio>

ParseOutcome parseSonaraplayOptions(
    int argc, const char* const* argv, SonaraplayOptions& o, int& exitCode)
{
    CLI::App app{"Plays WAV and MP3 files at the same time, each with its own volume, stereo\n"
                 "position, fades, repetitions, start delay and resampler.\n"
                 "A sound is FILE or FILE,key=value,... with the keys volume, pan, fade-in,\n"
                 "fade-out, repeat, delay and resampler; the options below set the defaults.\n"
                 "Example: sonaraplay music.mp3,volume=0.5,repeat=0 bell.wav,delay=2,pan=-1 "
                 "--limit 10",
        "sonaraplay"};
    std::vector<std::string> sounds;
    app.add_option("sound", sounds, "FILE[,key=value...]")->required();
    // Defaults for every sound, validated by the same rules as the per-sound keys.
    std::vector<std::pair<std::string, std::string>> defaults;
    auto setting = [&](const char* name, const char* type, const char* help) {
        // The callback runs later, inside app.parse, when this lambda's parameters are gone. It
        // therefore copies the name pointer, which must point to lasting text such as a literal,
        // and refers to the list outside.
        app.add_option_function<std::string>(
               std::string("--") + name,
               [&defaults, name](const std::string& v) { defaults.emplace_back(name, v); }, help)
            ->type_name(type);
    };
    setting("volume", "V", "Gain of every sound, 0 or more (default 1)");
    setting("pan", "P", "Stereo position, -1 left to 1 right (default 0)");
    setting("fade-in", "TIME", "Fade-in at the start (default 0)");
    setting("fade-out", "TIME", "Fade-out before the end (default 0)");
    setting("repeat", "N", "Times each sound plays, 0 = endless (default 1)");
    setting("delay", "TIME", "Start delay (default 0)");
    setting("resampler", "R", "speex, speex:QUALITY (0-10) or sdl (default speex:5)");
    app.add_option("--out", o.out, "Render the mix into this WAV file instead of playing it")
        ->type_name("FILE.wav");
    // The empty validator description keeps CLI11 from adding its own range text to the help,
    // which already states the range.
    app.add_option("--rate", o.rate, "Output sample rate, 8000 to 192000 Hz (default 48000)")
        ->check(CLI::Range(8000, 192000).description(""))
        ->type_name("HZ");
    app.add_option(
           "--buffer", o.bufferFrames, "Device buffer, 64 to 16384 sample frames (default 1024)")
        ->check(CLI::Range(64, 16384).description(""))
        ->type_name("FRAMES");
    std::string limit;
    app.add_option("--limit", limit, "Stop everything after this time")->type_name("TIME");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the help or the error here and returns its own code; anything but 0 is
        // folded into 1.
        exitCode = app.exit(e) == 0 ? 0 : 1;
        return ParseOutcome::Exit;
    }

    // Set ahead so that each early return below reports a usage error; only the end resets it to
    // 0.
    exitCode = 1;
    SoundSettings base;
    std::string error;
    for (const auto& [name, value] : defaults) {
        if (!applySoundSetting(name, value, base, error)) {
            std::fprintf(stderr, "sonaraplay: --%s\n", error.c_str());
            return ParseOutcome::Exit;
        }
    }
    if (!limit.empty()) {
        // A duration of zero is refused just like text that yields none. Without the option, the
        // caller's value stays.
        o.limit = tools::parseDuration(limit);
        if (!o.limit || o.limit->count() == 0) {
            std::fprintf(stderr, "sonaraplay: --limit must be a duration above 0, not '%s'\n",
                limit.c_str());
            return ParseOutcome::Exit;
        }
    }
    // The base must be complete by now, because each sound starts from it and its own keys are
    // applied over it.
    o.sounds.clear();
    for (const std::string& argument : sounds) {
        SoundArgument sound;
        if (!parseSoundArgument(argument, base, sound, error)) {
            std::fprintf(stderr, "sonaraplay: %s\n", error.c_str());
            return ParseOutcome::Exit;
        }
        o.sounds.push_back(std::move(sound));
    }
    exitCode = 0;
    return ParseOutcome::Run;
}
