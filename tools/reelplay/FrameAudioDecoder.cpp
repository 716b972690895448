/*
 * Holds a track's samples between the thread that pushes PCM and the mixer that pulls floats.
 * push() converts and appends to one locked queue; doDecoding() takes from its front and advances
 * the played count, which can be read without the lock. open() must come before a pull, as a
 * closed decoder hands out nothing. finish() changes what a short pull returns, and reset() clears
 * that mark for a new start.
 */
#include "FrameAudioDecoder.h"

#include <algorithm>

FrameAudioDecoder::FrameAudioDecoder(int rate, int channels)
    : fRate(rate)
    , fChannels(channels > 0 ? channels : 1)
{
}

void FrameAudioDecoder::push(const uint8_t* pcm, size_t bytes, int bitsPerSample)
{
    const size_t sampleBytes = bitsPerSample == 16 ? 2 : 1;
    const size_t frameBytes = sampleBytes * static_cast<size_t>(fChannels);
    // Ten bytes of 16-bit stereo make 2 frames, and the last 2 bytes are dropped. Null input
    // counts as empty.
    const size_t frames = pcm ? bytes / frameBytes : 0;
    if (frames == 0)
        return;
    const size_t count = frames * static_cast<size_t>(fChannels);
    std::lock_guard<std::mutex> lock(fMutex);
    if (sampleBytes == 2) {
        for (size_t i = 0; i < count; ++i) {
            // The cast restores the sign: bytes 00 80 give 32768, then -32768, then -1.0.
            const auto v = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
            fQueue.push_back(static_cast<float>(v) * (1.0f / 32768.0f));
        }
    } else {
        for (size_t i = 0; i < count; ++i)
            fQueue.push_back(static_cast<float>(pcm[i] - 128) * (1.0f / 128.0f));
    }
    fPushedFrames += static_cast<int64_t>(frames);
}

void FrameAudioDecoder::finish()
{
    std::lock_guard<std::mutex> lock(fMutex);
    fFinished = true;
}

void FrameAudioDecoder::reset()
{
    std::lock_guard<std::mutex> lock(fMutex);
    fQueue.clear();
    fPushedFrames = 0;
    fFinished = false;
    fPlayedFrames.store(0, std::memory_order_release);
}

int64_t FrameAudioDecoder::pushedFrames() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fPushedFrames;
}

bool FrameAudioDecoder::drained() const
{
    std::lock_guard<std::mutex> lock(fMutex);
    return fFinished && fQueue.empty();
}

bool FrameAudioDecoder::open(SDL_RWops*)
{
    // The samples arrive through push(); there is no input to read.
    setIsOpen(true);
    return true;
}

bool FrameAudioDecoder::rewind()
{
    if (!isOpen())
        return false;
    // Leaves fFinished and both frame counts alone, unlike reset().
    std::lock_guard<std::mutex> lock(fMutex);
    fQueue.clear();
    return true;
}

bool FrameAudioDecoder::seekToTime(std::chrono::microseconds pos)
{
    // Only the start is a position this source can return to, and then only by dropping
    // what is queued.
    return pos.count() == 0 && rewind();
}

int FrameAudioDecoder::doDecoding(float* buf, int len, bool&)
{
    if (!isOpen() || !buf || len <= 0)
        return 0;
    const int wanted = len / fChannels * fChannels; // whole frames only
    std::lock_guard<std::mutex> lock(fMutex);
    const int real = static_cast<int>(std::min<size_t>(static_cast<size_t>(wanted), fQueue.size()));
    std::copy_n(fQueue.begin(), real, buf);
    fQueue.erase(fQueue.begin(), fQueue.begin() + real);
    fPlayedFrames.fetch_add(real / fChannels, std::memory_order_acq_rel);
    // A short count is returned only after finish().
    if (real == wanted || fFinished)
        return real;
    // Waiting for the next frame's audio: fill the rest with silence.
    std::fill(buf + real, buf + wanted, 0.0f);
    return wanted;
}
