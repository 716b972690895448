// Player: shows a video in a window and plays its sound through libSDL_sonaralib.
//
// Design. The picture follows the sound. Frames are decoded a little ahead of their display
// time (about a quarter of a second); each decoded frame's PCM goes at once into a
// FrameAudioDecoder, which a Sonara::Stream plays (through ResamplerSpeex when the track's
// rate is not the device's). The video clock is the number of sample frames the mixer has
// taken from that decoder, less one device buffer of output latency, so the picture stays in
// step with what is heard over the whole video, through pauses, late frames and rewinds. Frame
// times come from the frames' own sound (FrameTimeline), so the pictures follow the sound also
// where the stated frame rate is rounded; a frame without sound is given one frame of silence
// so the timeline moves on.
// Without sound (no track, --mute, or no audio device) the wall clock paces the frames.
// playVideo opens the window and the sound device; a playback object then runs the loop in
// three steps: answer the viewer's events, decode ahead, show the frame that is due.
//
// Keys: space pauses and resumes with short fades, R rewinds, Esc (or closing the window)
// quits.
#pragma once

#include "Options.h"

class Video;

// Plays until the end (or forever with --loop) or until the viewer quits. Returns the process
// exit code.
int playVideo(Video& video, const std::string& path, const ReelplayOptions& options);
