// sonaraplay's command line.
#pragma once

#include "SoundArgument.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct SonaraplayOptions {
    std::vector<SoundArgument> sounds;
    std::string out;                                // --out FILE.wav: render instead of playing
    int rate = 48000;                               // --rate: the output's sample rate
    int bufferFrames = 1024;                        // --buffer: device buffer in sample frames
    std::optional<std::chrono::microseconds> limit; // --limit: stop everything at this time
};

enum class ParseOutcome { Run, Exit };

// Parses the arguments. On Exit, `exitCode` is 0 for --help and 1 for a usage error (the
// message has then been printed).
ParseOutcome parseSonaraplayOptions(
    int argc, const char* const* argv, SonaraplayOptions& options, int& exitCode);
