// Stream_priv: the playback state of one Stream, and the mixer that SDL's audio thread runs.
//
// The instance fields are one stream's state; the static members are the mixer's shared state
// (the registry of playing streams, its mutex, the float buffers of one callback) and the
// output spec and converter fixed by Sonara::init. The mixer itself is in stream_p.cpp.
//
// Locks, always taken in this order: SDL's audio device lock (held by SDL around every mixer
// callback and by every stream operation through DeviceLock), then fStreamListMutex (held only
// while the registry list is copied or changed, with no other call made meanwhile).
#pragma once

#include "SdlMutex.h"
#include "sampleconv.h"

#include <Sonara/Buffer.h>
#include <Sonara/Stream.h>

#include <SDL_audio.h>
#include <SDL_rwops.h>
#include <SDL_timer.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Sonara {

class Decoder;
class Processor;
class Resampler;

class Stream_priv final {
public:
    using TickSource = Uint32 (*)();

    Stream_priv(Stream* owner, std::unique_ptr<Decoder> decoder,
        std::unique_ptr<Resampler> resampler, SDL_RWops* rwops, bool closeRwops);
    ~Stream_priv();
    Stream_priv(const Stream_priv&) = delete;
    Stream_priv& operator=(const Stream_priv&) = delete;

    // SDL's audio callback: mixes every registered stream into one device buffer of `len`
    // bytes at `out`. Never throws; a buffer it cannot produce is written as silence.
    static void fSdlCallbackImpl(void* unused, Uint8* out, int len);

    // Advances the running fade; true when a fade-out ending in a stop completed just now.
    bool fProcessFadeAndCheckIfFinished();
    // Unregisters the stream, rewinds its decoder and clears fIsPlaying.
    void fStop();
    // Appends the owner to the registry.
    void fRegister();
    // Removes every registry entry of the owner.
    void fUnregister();
    // Calls the finish or loop callback. The running callable is moved out of its slot while
    // it runs, so the callback may replace or unset itself, or destroy the stream, safely.
    void fInvoke(bool finish);

    Stream* const fOwner;
    bool fIsOpen = false;
    SDL_RWops* fRwops;
    const bool fCloseRwops;
    std::shared_ptr<Decoder> fDecoder;
    std::unique_ptr<Resampler> fResampler;
    bool fIsPlaying = false;
    bool fIsPaused = false;
    float fVolume = 1.0f;
    float fStereoPosition = 0.0f;
    float fFadeVolume = 1.0f;
    int32_t fCurrentIteration = 0;
    int32_t fWantedIterations = 0;
    Uint32 fPlayStartTick = 0;
    int32_t fFadeInStartTick = 0;
    int32_t fFadeOutStartTick = 0;
    bool fStartPending = false;
    bool fFadingIn = false;
    bool fFadingOut = false;
    bool fStopAfterFade = false;
    int64_t fFadeInDuration = 0;  // milliseconds
    int64_t fFadeOutDuration = 0; // milliseconds
    std::vector<std::shared_ptr<Processor>> fProcessors;
    bool fIsMuted = false;
    Stream::Callback fFinishCallback;
    Stream::Callback fLoopCallback;

    // Why the stream has no input (the file could not be opened); reported by open().
    std::string fInputError;
    // Set while a callback of this stream runs: cleared by the destructor, so that the
    // invocation knows not to touch the stream again.
    bool* fInvocationAlive = nullptr;
    // Set when a callback slot is assigned while its callable runs.
    bool fFinishCallbackReplaced = false;
    bool fLoopCallbackReplaced = false;

    static std::vector<Stream*> fStreamList;
    static SdlMutex fStreamListMutex;
    static Buffer<float> fFinalMixBuf;
    static Buffer<float> fStrmBuf;
    static Buffer<float> fProcessorBuf;
    static SampleConverter fSampleConverter;
    static SDL_AudioSpec fAudioSpec;
    static SDL_AudioDeviceID fDeviceId;

    // The registry copy one callback works on; cleared after the callback but never shrunk, so
    // the steady state allocates nothing.
    static std::vector<Stream*> fSnapshot;
    // Millisecond clock of the stamps and fades: SDL_GetTicks. Tests substitute their own.
    static TickSource fTickSource;

private:
    static void fMixBuffer(Uint8* out, int outSamples, int channels);
    // One stream's share of the current buffer. Does not touch the stream after its callback.
    void fMixPass(Uint32 now, int outSamples, int channels, int64_t bufferMs);
    // Pulls up to outSamples - pos samples into fStrmBuf at pos; returns the new fill position.
    int fPull(int pos, int outSamples);
    void fRunProcessors(int from, int to);
    void fAddToMix(int from, int to, int channels);
};

// Holds SDL's audio device lock while the library has a device open; locks nothing otherwise
// (started without output, or stopped), so that no foreign device is ever touched.
class DeviceLock final {
public:
    DeviceLock();
    ~DeviceLock();
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    SDL_AudioDeviceID fLocked;
};

} // namespace Sonara
