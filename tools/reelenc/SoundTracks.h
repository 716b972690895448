// Sound tracks cut into the frames of a video: frame k carries the sample frames from
// ceil(k x rate / fps) up to the next frame's start, so the first chunk is the largest (decoders
// size their buffer from it) and sound and picture stay in step over any length. Used by the
// encoder and by the remux, which gives an existing video new tracks.
#pragma once

#include "Encoder.h"

#include <cstddef>
#include <string>
#include <vector>

namespace reelenc {

// Sample frames before video frame `frame`.
size_t audioFramesBefore(size_t frame, double rate, double fps);

// The video frames it takes to hear the whole sound.
size_t framesToHear(const Pcm& sound, double fps);

// False with `error` filled when the format cannot be stored at this frame rate (1 or 2
// channels, 8 or 16 bits, at least one sample frame a frame, a rate the header's 24 bits hold).
bool checkTrackFormat(const PcmFormat& format, double fps, std::string& error);

// One track over `frames` video frames: per frame its PCM (the sound, then silence after its
// end) and the body of its compressed audio chunk.
struct TrackChunks {
    PcmFormat format;
    std::vector<std::vector<uint8_t>> pcm;
    std::vector<std::vector<uint8_t>> bodies;
    uint64_t bytes = 0; // the chunks with their length fields
};
TrackChunks chunkTrack(const Pcm& sound, size_t frames, double fps);

} // namespace reelenc
