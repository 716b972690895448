// Video: one Smacker file opened through libreeldec's handle interface.
//
// It follows the library's order of use: open, the fixed facts (frame size, frame count,
// frame rate, audio details of track 0), then per frame the next packet, the palette when it
// changed, the picture and the audio, and finally close. The palette, picture and audio
// buffers hold the frame read last.
#pragma once

#include <SmackerDecoder.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct VideoFacts {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frames = 0;
    float frameRate = 0.0f;    // as the file states it
    float playbackRate = 0.0f; // what players use: the stated rate, at least 1 frame per second
    SmackerAudioDetails audio{};
    // Track 0 carries sound that can be played: a buffer, a rate, 1 or 2 channels of 8 or 16 bits.
    bool hasAudio = false;
    double seconds() const { return playbackRate > 0 ? frames / double(playbackRate) : 0.0; }
};

class Video {
public:
    // Opens the file; on failure returns null and says why in `error`.
    static std::unique_ptr<Video> open(const std::string& path, std::string& error);
    ~Video();
    Video(const Video&) = delete;
    Video& operator=(const Video&) = delete;

    const VideoFacts& facts() const { return fFacts; }

    // Reads the next frame into the buffers; false at the end of the video (nothing read).
    bool next();
    void rewind();
    // Index of the frame in the buffers; meaningful after a successful next().
    uint32_t frameIndex() const { return fFrameIndex; }
    // Whether the last next() brought a new palette.
    bool paletteChanged() const { return fPaletteChanged; }

    const std::vector<uint8_t>& picture() const { return fPicture; }
    // 256 RGB entries, 8 bits per component.
    const std::vector<uint8_t>& palette() const { return fPalette; }
    // The frame's PCM of track 0: whole sample frames, never more than the buffer holds.
    const uint8_t* audio() const { return fAudio.data(); }
    size_t audioBytes() const { return fAudioBytes; }

private:
    Video() = default;

    SmackerHandle fHandle{};
    VideoFacts fFacts;
    uint32_t fFrameIndex = 0;
    bool fPaletteChanged = false;
    std::vector<uint8_t> fPicture;
    std::vector<uint8_t> fPalette;
    std::vector<uint8_t> fAudio; // int16 storage would do; bytes keep 8-bit tracks simple
    size_t fAudioBytes = 0;
};
