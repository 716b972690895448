// Session: plays (or renders) the sounds of one sonaraplay run.
//
// Design. Every sound becomes a Sonara::Stream over the decoder that Decoder::decoderFor picks
// for its file and the resampler it asks for. Each sound's timeline is planned before anything
// plays (VoiceTimeline): it starts at its delay, plays its repetitions, and its fade-out begins
// so that it ends with the last repetition (or at --limit, which cuts every sound). The main
// thread walks the plan on SDL's millisecond clock, the clock the mixer's fades run on, and
// prints the elapsed and total time.
//
// The session runs as steps: prepare the render, probe the files, open the output, open the
// voices and plan them, play the timeline, then drain the device or write the render.
//
// --out renders through SDL's disk audio driver, which writes the device's raw output to a file
// in real time; afterwards the session turns the stretch from the start of playback to the end
// of the plan into a 16-bit WAV file, so the file's length is exactly the plan's. Where that
// stretch begins in the raw output is counted on the audio thread, not taken from SDL's clock
// (DiskRender in Session.cpp), so a render is the same on every run and every platform.
#pragma once

#include "Options.h"

// Returns the process exit code.
int runSession(const SonaraplayOptions& options);
