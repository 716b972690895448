// reelplay's command line.
#pragma once

#include <string>

struct ReelplayOptions {
    std::string file;
    std::string dumpDir; // --dump DIR: write PNG frames and a WAV instead of playing
    int every = 1;       // --every N: with --dump, only every Nth frame
    bool bench = false;  // --bench: decode as fast as possible, print frames per second
    bool info = false;   // --info: print the header facts
    int scale = 2;       // --scale N: window size in multiples of the frame size
    bool loop = false;   // --loop: start again at the end
    bool mute = false;   // --mute: play without sound, paced by the wall clock
};

enum class ParseOutcome { Run, Exit };

// Parses the arguments. On Exit, `exitCode` is 0 for --help and 1 for a usage error (the
// message has then been printed).
ParseOutcome parseReelplayOptions(
    int argc, const char* const* argv, ReelplayOptions& options, int& exitCode);
