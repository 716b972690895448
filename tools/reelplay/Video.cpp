/*
 * Wraps a decoder handle in an object that closes it on destruction. Opening reads the fixed facts
 * and sizes the buffers from them; next() then refills those buffers in place, so a caller must
 * use or copy a frame's data before it reads another.
 */
#include "Video.h"

#include <LogError.h>

#include <SDL.h>

#include <algorithm>

std::unique_ptr<Video> Video::open(const std::string& path, std::string& error)
{
    SDL_RWops* rw = SDL_RWFromFile(path.c_str(), "rb");
    if (!rw) {
        error = SDL_GetError();
        return nullptr;
    }
    // From here on the library owns the stream and closes it, also when it refuses the file.
    SmackerHandle handle = Smacker_Open(rw);
    if (!handle.valid) {
        error = "not a playable Smacker video";
        const std::string reason = SmackerCommon::GetLastError();
        if (!reason.empty())
            error += " (" + reason + ")";
        return nullptr;
    }
    // The constructor is private, out of reach of std::make_unique. Once the handle is stored, the
    // destructor closes it.
    std::unique_ptr<Video> video(new Video);
    video->fHandle = handle;
    VideoFacts& f = video->fFacts;
    Smacker_GetFrameSize(video->fHandle, f.width, f.height);
    f.frames = Smacker_GetNumFrames(video->fHandle);
    f.frameRate = Smacker_GetFrameRate(video->fHandle);
    f.playbackRate = f.frameRate >= 1.0f ? f.frameRate : 1.0f;
    f.audio = Smacker_GetAudioTrackDetails(video->fHandle, 0);
    f.hasAudio = f.audio.bufferSize > 0 && f.audio.sampleRate > 0
        && (f.audio.channelCount == 1 || f.audio.channelCount == 2)
        && (f.audio.bitsPerSample == 8 || f.audio.bitsPerSample == 16);

    video->fPicture.assign(size_t(f.width) * f.height, 0);
    video->fPalette.assign(768, 0);
    // GetAudioData writes whole int16 words: keep the buffer even-sized and aligned.
    video->fAudio.assign((size_t(f.audio.bufferSize) + 1) & ~size_t(1), 0);
    return video;
}

Video::~Video()
{
    if (fHandle.valid)
        Smacker_Close(fHandle);
}

bool Video::next()
{
    const uint32_t index = Smacker_GetNextFrame(fHandle);
    // Tested before any member changes, so at the end the last frame's data and index stay as they
    // were.
    if (index >= fFacts.frames)
        return false;
    fFrameIndex = index;
    fPaletteChanged = Smacker_DidPaletteChange(fHandle);
    // The palette carries over: frames that bring none are drawn with the one stored earlier.
    if (fPaletteChanged)
        Smacker_GetPalette(fHandle, fPalette.data());
    Smacker_GetFrame(fHandle, fPicture.data());
    fAudioBytes = 0;
    if (fFacts.hasAudio) {
        const uint32_t got
            = Smacker_GetAudioData(fHandle, 0, reinterpret_cast<int16_t*>(fAudio.data()));
        // The library copies at most the buffer size; never trust a larger count.
        const size_t bytes = std::min<size_t>(got, fFacts.audio.bufferSize);
        // Cuts the data to whole sample frames: 16-bit stereo takes 4 bytes each, so 10 bytes
        // become 8. hasAudio rules out a zero divisor.
        const size_t frameBytes
            = size_t(fFacts.audio.bitsPerSample / 8) * fFacts.audio.channelCount;
        fAudioBytes = bytes / frameBytes * frameBytes;
    }
    return true;
}

void Video::rewind()
{
    // The buffers keep the frame read last until next() is called.
    Smacker_Rewind(fHandle);
}
