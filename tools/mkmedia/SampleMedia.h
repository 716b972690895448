// The bundled sample media, described as pure functions.
//
// The generator (mkmedia) encodes these pictures, palettes and sounds into media/, and the
// tests compare the players' output with them, so a known pixel or a sound's length is checked
// against the description rather than against another decoder.
//
// The video: a static backdrop of diagonal colour bands whose colours rotate through the
// palette from frame to frame, with a shaded ball drawn in fixed colours that travels across it.
// (The encoded file keeps one palette, as all these colours fit in it, and repaints the bands.)
// Its sound is a short tune of 16-bit stereo notes, one sample block per frame.
#pragma once

#include <cstdint>
#include <vector>

namespace samplemedia {

constexpr uint32_t kVideoWidth = 160;
constexpr uint32_t kVideoHeight = 120;
constexpr uint32_t kVideoFrames = 45;
constexpr uint32_t kVideoFps = 15;
constexpr uint32_t kAudioRate = 22050;
constexpr uint32_t kAudioChannels = 2;
constexpr uint32_t kAudioFramesPerVideoFrame = kAudioRate / kVideoFps; // 1470

// Palette indices below this one are the ball's fixed shades; the rest are backdrop bands.
constexpr int kFixedColours = 16;

// Expands a 6-bit colour component to 8 bits the way Smacker palettes do.
constexpr uint8_t expand6(uint8_t c6)
{
    return static_cast<uint8_t>((c6 << 2) | (c6 >> 4));
}

// The 256 RGB entries of a frame, as 6-bit components (768 bytes, each 0..63).
std::vector<uint8_t> videoPalette6(uint32_t frame);
// The same entries expanded to 8 bits, as a player shows them.
std::vector<uint8_t> videoPalette(uint32_t frame);
// The frame's palette indices, row by row (kVideoWidth x kVideoHeight).
std::vector<uint8_t> videoPicture(uint32_t frame);
// The frame's sound: kAudioFramesPerVideoFrame stereo frames of 16-bit samples, interleaved.
std::vector<int16_t> videoSound(uint32_t frame);

// The two sample sounds, as interleaved floats.
struct Sound {
    int rate;
    int channels;
    std::vector<float> samples;
};
// A bell-like chime: 1.2 s, 22,050 Hz mono.
Sound chime();
// A soft rising pad: 2.0 s, 48,000 Hz stereo (stored as MP3).
Sound pad();

} // namespace samplemedia
