/*
 * Cuts a PCM sound into one chunk per video frame and encodes each chunk. Every boundary comes
 * from audioFramesBefore, so one frame's end is exactly the next one's start and rounding does not
 * build up. checkTrackFormat states the limits on rate and layout that the other functions count
 * on.
 */
#include "SoundTracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace reelenc {

size_t audioFramesBefore(size_t frame, double rate, double fps)
{
    // The small subtraction keeps a product a hair above a whole number from rounding up by one.
    // At 22,050 Hz and 12 fps the starts are 0, 1838 and 3675, so the chunks hold 1838 and 1837
    // sample frames.
    return static_cast<size_t>(std::ceil(double(frame) * rate / fps - 1e-6));
}

size_t framesToHear(const Pcm& sound, double fps)
{
    size_t frames = 0;
    // Needs a positive rate to end. At 22,050 Hz and 12 fps, 4000 sample frames give 3, as frame 3
    // would start at 5513.
    while (audioFramesBefore(frames, double(sound.format.rate), fps) < sound.frames())
        ++frames;
    return frames;
}

bool checkTrackFormat(const PcmFormat& f, double fps, std::string& error)
{
    if ((f.channels != 1 && f.channels != 2) || (f.bits != 8 && f.bits != 16) || f.rate > 0xFFFFFF
        || double(f.rate) < fps) {
        error = "the sound format cannot be stored (1 or 2 channels, 8 or 16 bits, a rate "
                "of at least one sample per frame and below 16,777,216 Hz)";
        return false;
    }
    return true;
}

TrackChunks chunkTrack(const Pcm& sound, size_t frames, double fps)
{
    TrackChunks t;
    t.format = sound.format;
    const double rate = double(sound.format.rate);
    const size_t fb = sound.format.frameBytes();
    // 8-bit samples are unsigned with their middle at 0x80; 16-bit ones are signed around 0.
    const uint8_t silence = sound.format.bits == 8 ? 0x80 : 0x00;
    const size_t have = sound.frames();
    for (size_t i = 0; i < frames; ++i) {
        const size_t a = audioFramesBefore(i, rate, fps);
        const size_t b = audioFramesBefore(i + 1, rate, fps);
        std::vector<uint8_t> chunk((b - a) * fb, silence);
        // Past the sound's end the chunk stays all silence; a chunk that straddles the end keeps
        // silence in its tail.
        if (a < have)
            std::memcpy(chunk.data(), sound.bytes.data() + a * fb, (std::min(b, have) - a) * fb);
        t.bodies.push_back(
            smkcontainer::encodeAudioChunk(sound.format, chunk.data(), chunk.size()));
        t.bytes += 4 + t.bodies.back().size();
        t.pcm.push_back(std::move(chunk));
    }
    return t;
}

} // namespace reelenc
