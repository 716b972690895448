// reelplay without a window: --info, --dump and --bench.
#pragma once

#include <string>

class Video;

// Prints the header facts to standard output. Returns the process exit code.
int printInfo(const Video& video, const std::string& path);
// Writes frames as DIR/frame_NNNNN.png (every `every`th, numbered by frame index) and the
// sound of track 0 as DIR/audio.wav, with a progress line on standard error and a summary on
// standard output. The folder is created if missing. Returns the process exit code.
int dumpVideo(Video& video, const std::string& dir, int every);
// Decodes the whole video (again and again for at least half a second) without any output
// and prints the rate. Returns the process exit code.
int benchVideo(Video& video);
