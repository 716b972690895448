// FrameAudioDecoder: a Sonara decoder fed with the PCM of each video frame.
//
// The player decodes video frames ahead of their display time and pushes each frame's audio
// here; the mixer pulls it on SDL's audio thread. Pushing converts 8-bit unsigned or 16-bit
// signed little-endian PCM to floats at the track's own rate and channel count; a stream with a
// resampler takes it to the device's rate.
//
// The queue is guarded by a mutex of its own: the mixer calls doDecoding with the audio device
// locked, the player pushes from its thread without that lock, and neither side holds one lock
// while taking the other, so the two cannot deadlock.
//
// Two rules keep the mixer and the picture in step:
//   - Until finish() is called, a pull that finds too little queued is topped up with silence,
//     so the mixer never mistakes a late frame for the end of the data. Only real samples count
//     towards the clock, so the picture waits for late audio instead of running ahead.
//   - After finish(), the queue drains and then the short count ends the stream.
#pragma once

#include <Sonara/Decoder.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

class FrameAudioDecoder : public Sonara::Decoder {
public:
    FrameAudioDecoder(int rate, int channels);

    // Appends `bytes` bytes of interleaved PCM of `bitsPerSample` (8 or 16) bits; a trailing
    // partial frame is dropped.
    void push(const uint8_t* pcm, size_t bytes, int bitsPerSample);
    // No more audio will come: the stream ends once the queue is empty.
    void finish();
    // Drops everything queued and restarts the clock at zero, for a rewound video.
    void reset();

    // Sample frames handed to the mixer so far (silence padding not counted).
    int64_t playedFrames() const { return fPlayedFrames.load(std::memory_order_acquire); }
    // Sample frames pushed so far.
    int64_t pushedFrames() const;
    // True once finish() was called and every queued sample has been handed out.
    bool drained() const;

    bool open(SDL_RWops* rwops) override;
    int getChannels() const override { return fChannels; }
    int getRate() const override { return fRate; }
    // The queue cannot be read again: rewinding drops what is queued (the mixer rewinds a
    // stream when it ends or stops) and keeps the clock.
    bool rewind() override;
    std::chrono::microseconds duration() const override { return std::chrono::microseconds(0); }
    bool seekToTime(std::chrono::microseconds pos) override;

protected:
    int doDecoding(float* buf, int len, bool& callAgain) override;

private:
    const int fRate;
    const int fChannels;
    mutable std::mutex fMutex;
    std::deque<float> fQueue;
    int64_t fPushedFrames = 0;
    bool fFinished = false;
    std::atomic<int64_t> fPlayedFrames{0};
};
