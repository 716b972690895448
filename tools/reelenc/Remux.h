// New sound for an existing Smacker video: the file is written again with its header trees,
// palette chunks and video data copied bit for bit, and with its sound tracks replaced, or kept
// with new tracks added beside them.
//
// The new tracks are cut into the video's frames as the encoder cuts them (`SoundTracks.h`), at
// the rate the header's frame time states, over every packet (a ring frame included). A sound
// shorter than the video is followed by silence; a longer one is cut at the end of the video,
// since the pictures cannot grow. Each packet stays a multiple of 4 bytes long, as the frame
// table requires, by padding inside a new audio chunk (decoders skip to a chunk's stated end),
// so the video data keeps its length and bytes.
#pragma once

#include "Encoder.h"

#include <array>
#include <string>
#include <vector>

namespace reelenc {

struct RemuxResult {
    std::vector<uint8_t> file;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t frames = 0; // packets, a ring frame included
    double fps = 0;
    std::vector<unsigned> newTracks;  // the track each new sound went to, in order
    std::vector<unsigned> keptTracks; // tracks of the input kept as they were
    std::vector<double> secondsCut;   // per new sound: how much of its end did not fit
    uint64_t audioBytes = 0;          // the new tracks' chunks, with their length fields
};

// Writes `input` (the bytes of a Smacker file) again with the sounds as its tracks: in place of
// all its tracks, or, with `keepTracks`, in the tracks it does not use. False with `error`
// filled when the input is not a Smacker file, a part of it lies outside the file, there is no
// sound or no free track for one, or a sound's format cannot be stored.
bool remux(const std::vector<uint8_t>& input, const std::vector<Pcm>& sounds, bool keepTracks,
    RemuxResult& result, std::string& error);

// The frame rate a header's frame-time field states: positive fields count milliseconds,
// negative ones 10-microsecond units, and 0 means 10 frames a second.
double fpsOfFrameTime(int32_t frameTime);

} // namespace reelenc
