// The mixer and the registry of playing streams.
//
// Design. SDL calls fSdlCallbackImpl on its audio thread for every device buffer, holding the
// device lock that every stream operation also takes, so within the callback all stream state
// is read and written without further locking. The callback:
//   1. sizes the three float buffers to one device buffer (reallocated only when the byte
//      count changes) and clears the mix;
//   2. copies the registry into fSnapshot under fStreamListMutex. fSnapshot keeps its storage
//      between callbacks, so once it has grown to the largest number of streams nothing is
//      allocated any more;
//   3. runs one pass per snapshot entry: place the stream's start inside the buffer (one buffer
//      period after its play call), pull samples through the resampler or the decoder, run the
//      processors over each pull's new samples, wrap around or finish at the end of the data,
//      advance the fade, add the samples to the mix with volume and stereo position, and call
//      the finish or loop callback last;
//   4. converts the float mix into the device format.
// The pass walks the snapshot, not the registry: a stream registered by a callback is mixed
// from the next buffer on, one unregistered later in the same buffer is still mixed in it.
//
// Bounds. Counts returned by decoders and resamplers are clamped to what was asked, so nothing
// is written outside the stream buffer. A stream whose decoder delivers nothing after a rewind
// (or whose pulls stay empty for many rewinds in a row) is finished as if its last iteration
// had ended, so the fill loop always ends, also for endless streams. A decoder that keeps
// asking to be called again without delivering is taken as ended after a few such calls in a
// row. Anything thrown inside the callback (an allocation failure while
// resizing or copying the snapshot, or a throwing processor or callback) is caught, and the
// buffer is written as silence.
#include "stream_p.h"

#include <Sonara/Decoder.h>
#include <Sonara/Processor.h>
#include <Sonara/Resampler.h>

#include "Decoder_p.h"
#include "sonara_p.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace Sonara {

std::vector<Stream*> Stream_priv::fStreamList;
SdlMutex Stream_priv::fStreamListMutex;
Buffer<float> Stream_priv::fFinalMixBuf;
Buffer<float> Stream_priv::fStrmBuf;
Buffer<float> Stream_priv::fProcessorBuf;
SampleConverter Stream_priv::fSampleConverter = nullptr;
SDL_AudioSpec Stream_priv::fAudioSpec = {};
SDL_AudioDeviceID Stream_priv::fDeviceId = 0;
std::vector<Stream*> Stream_priv::fSnapshot;
Stream_priv::TickSource Stream_priv::fTickSource = SDL_GetTicks;

namespace {

// Calls in a row that return nothing but ask to be called again, before the data counts as
// ended.
constexpr int kMaxEmptyCallAgain = 8;
// Rewinds in a row after which a stream's pulls gave nothing although its decoder delivered,
// before the stream counts as dead.
constexpr int kMaxEmptyRewinds = 32;

int clampCount(int n, int room)
{
    return n < 0 ? 0 : (n > room ? room : n);
}

// Milliseconds from `stamp` to `now` on the wrapping 32-bit tick counter.
int64_t ticksSince(Uint32 now, int32_t stamp)
{
    return static_cast<int32_t>(now - static_cast<Uint32>(stamp));
}

// How far a fade has got, as a fraction kept in 0..1.
float fadeFraction(int64_t elapsed, int64_t duration)
{
    float f = static_cast<float>(elapsed) / static_cast<float>(duration);
    if (!(f > 0.0f))
        f = 0.0f;
    else if (f > 1.0f)
        f = 1.0f;
    return f;
}

// The device format's silence over `len` bytes, the same bytes the converters write for 0.0.
void writeSilence(Uint8* out, int len, SDL_AudioFormat format)
{
    if (out == nullptr || len <= 0)
        return;
    if (format == AUDIO_U8) {
        std::memset(out, 0x80, static_cast<size_t>(len));
    } else if (format == AUDIO_U16LSB || format == AUDIO_U16MSB) {
        const int high = format == AUDIO_U16LSB ? 1 : 0;
        for (int i = 0; i < len; ++i)
            out[i] = (i % 2 == high) ? 0x80 : 0x00;
    } else {
        std::memset(out, 0, static_cast<size_t>(len));
    }
}

} // namespace

Stream_priv::Stream_priv(Stream* owner, std::unique_ptr<Decoder> decoder,
    std::unique_ptr<Resampler> resampler, SDL_RWops* rwops, bool closeRwops)
    : fOwner(owner)
    , fRwops(rwops)
    , fCloseRwops(closeRwops)
    , fDecoder(std::move(decoder))
    , fResampler(std::move(resampler))
{
    if (fResampler)
        fResampler->setDecoder(fDecoder);
}

Stream_priv::~Stream_priv()
{
    if (fCloseRwops && fRwops != nullptr)
        SDL_RWclose(fRwops);
    fRwops = nullptr;
    fLoopCallback = nullptr;
    fFinishCallback = nullptr;
    fProcessors.clear();
    fResampler.reset();
    fDecoder.reset();
}

void Stream_priv::fRegister()
{
    std::lock_guard<SdlMutex> lock(fStreamListMutex);
    fStreamList.push_back(fOwner);
}

void Stream_priv::fUnregister()
{
    std::lock_guard<SdlMutex> lock(fStreamListMutex);
    fStreamList.erase(
        std::remove(fStreamList.begin(), fStreamList.end(), fOwner), fStreamList.end());
}

void Stream_priv::fStop()
{
    fUnregister();
    if (fDecoder)
        fDecoder->rewind();
    fIsPlaying = false;
}

bool Stream_priv::fProcessFadeAndCheckIfFinished()
{
    if (fFadingIn) {
        const int64_t e = ticksSince(fTickSource(), fFadeInStartTick);
        if (e >= fFadeInDuration) {
            fFadeVolume = 1.0f;
            fFadingIn = false;
        } else {
            fFadeVolume = std::pow(fadeFraction(e, fFadeInDuration), 3.0f);
        }
        return false;
    }
    if (fFadingOut) {
        const int64_t e = ticksSince(fTickSource(), fFadeOutStartTick);
        if (e < fFadeOutDuration) {
            fFadeVolume = std::pow(1.0f - fadeFraction(e, fFadeOutDuration), 3.0f);
            return false;
        }
        fFadeVolume = 0.0f;
        fFadingOut = false;
        if (fStopAfterFade) {
            fStopAfterFade = false;
            fStop();
            return true;
        }
        fIsPaused = true;
    }
    return false;
}

void Stream_priv::fInvoke(bool finish)
{
    Stream::Callback& slot = finish ? fFinishCallback : fLoopCallback;
    bool& replaced = finish ? fFinishCallbackReplaced : fLoopCallbackReplaced;
    if (!slot)
        return;
    // Moving a std::function does not allocate.
    Stream::Callback running = std::move(slot);
    slot = nullptr;
    replaced = false;
    bool alive = true;
    bool* const outer = fInvocationAlive;
    fInvocationAlive = &alive;
    // Puts the callable back unless the callback replaced it, also when it throws.
    const auto restore = [&] {
        if (!alive) {
            // The callback destroyed the stream; `this` is gone.
            if (outer != nullptr)
                *outer = false;
            return;
        }
        fInvocationAlive = outer;
        if (!replaced)
            slot = std::move(running);
    };
    Stream* const owner = fOwner;
    try {
        running(*owner);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void Stream_priv::fSdlCallbackImpl(void* /*unused*/, Uint8* out, int len)
{
    if (out == nullptr || len <= 0)
        return;
    const int width = (fAudioSpec.format >> 3) & 0x1F;
    const int channels = fAudioSpec.channels;
    if (width == 0 || channels == 0 || fSampleConverter == nullptr) {
        writeSilence(out, len, fAudioSpec.format);
        return;
    }
    try {
        fMixBuffer(out, len / width, channels);
    } catch (...) {
        fSnapshot.clear();
        writeSilence(out, len, fAudioSpec.format);
    }
}

void Stream_priv::fMixBuffer(Uint8* out, int outSamples, int channels)
{
    if (outSamples != fStrmBuf.size() || outSamples != fFinalMixBuf.size()
        || outSamples != fProcessorBuf.size()) {
        fFinalMixBuf.reset(outSamples);
        fStrmBuf.reset(outSamples);
        fProcessorBuf.reset(outSamples);
    }
    std::fill(fFinalMixBuf.get(), fFinalMixBuf.get() + outSamples, 0.0f);

    {
        std::lock_guard<SdlMutex> lock(fStreamListMutex);
        fSnapshot.assign(fStreamList.begin(), fStreamList.end());
    }

    const Uint32 now = fTickSource();
    if (!fSnapshot.empty()) {
        const int64_t frames = outSamples / channels;
        const int64_t bufferMs = fAudioSpec.freq > 0 ? (frames * 1000) / fAudioSpec.freq : 0;
        for (Stream* stream : fSnapshot)
            stream->d->fMixPass(now, outSamples, channels, bufferMs);
    }

    fSampleConverter(out, fFinalMixBuf);
    fSnapshot.clear();
}

int Stream_priv::fPull(int pos, int outSamples)
{
    float* const buf = fStrmBuf.get();
    if (fResampler) {
        const int room = outSamples - pos;
        return pos + clampCount(fResampler->resample(buf + pos, room), room);
    }
    int emptyCalls = 0; // in a row
    bool callAgain = false;
    do {
        const int room = outSamples - pos;
        callAgain = false;
        const int n = clampCount(fDecoder->decode(buf + pos, room, callAgain), room);
        pos += n;
        if (n > 0)
            emptyCalls = 0;
        else if (++emptyCalls >= kMaxEmptyCallAgain)
            break;
    } while (pos < outSamples && callAgain);
    return pos;
}

void Stream_priv::fRunProcessors(int from, int to)
{
    float* const src = fStrmBuf.get() + from;
    float* const dst = fProcessorBuf.get() + from;
    const int count = to - from;
    for (const std::shared_ptr<Processor>& processor : fProcessors) {
        processor->process(dst, src, count);
        std::memcpy(src, dst, sizeof(float) * static_cast<size_t>(count));
    }
}

namespace {

// The mix loops work in blocks of a fixed size, which the compiler turns into vector code,
// and finish the rest sample by sample. `gains` holds the gain of every sample of a block.
constexpr int kBlock = 8;

void addPlain(float* __restrict mix, const float* __restrict src, int n)
{
    int i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (int k = 0; k < kBlock; ++k)
            mix[i + k] += src[i + k];
    for (; i < n; ++i)
        mix[i] += src[i];
}

void addScaled(float* __restrict mix, const float* __restrict src, int n, const float* gains)
{
    float g[kBlock];
    for (int k = 0; k < kBlock; ++k)
        g[k] = gains[k];
    int i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (int k = 0; k < kBlock; ++k)
            mix[i + k] += src[i + k] * g[k];
    for (int k = 0; i < n; ++i, ++k)
        mix[i] += src[i] * g[k];
}

} // namespace

void Stream_priv::fAddToMix(int from, int to, int channels)
{
    if (fIsMuted || to <= from)
        return;
    const float g = fVolume * fFadeVolume;
    float* const mix = fFinalMixBuf.get() + from;
    const float* const src = fStrmBuf.get() + from;

    if (channels == 1) {
        if (!(g > 0.0f))
            return;
        if (g == 1.0f) {
            addPlain(mix, src, to - from);
        } else {
            const float gains[kBlock] = {g, g, g, g, g, g, g, g};
            addScaled(mix, src, to - from, gains);
        }
        return;
    }

    const float p = fStereoPosition;
    float left = g;
    float right = g;
    if (p < 0.0f)
        right = (1.0f + p) * g;
    else if (p > 0.0f)
        left = (1.0f - p) * g;
    if (!(left > 0.0f) && !(right > 0.0f))
        return;
    // Whole interleaved pairs only; `from` is on a frame boundary.
    const int n = (to - from) & ~1;
    if (left == 1.0f && right == 1.0f) {
        addPlain(mix, src, n);
    } else {
        const float gains[kBlock] = {left, right, left, right, left, right, left, right};
        addScaled(mix, src, n, gains);
    }
}

void Stream_priv::fMixPass(Uint32 now, int outSamples, int channels, int64_t bufferMs)
{
    if (fWantedIterations != 0 && fWantedIterations <= fCurrentIteration)
        return; // negative counts, or a stream that has played all its iterations
    if (fIsPaused)
        return;
    if (!fDecoder)
        return; // nothing to pull from; open() refuses such a stream anyway

    int offset = 0;
    if (fStartPending) {
        // Wrap-safe: the stamp is compared only before the stream's first pass, so a stream
        // that plays for weeks is not silenced when the difference overflows.
        const int32_t elapsed = static_cast<int32_t>(now - fPlayStartTick);
        if (elapsed <= 0)
            return; // played in the millisecond of this tick read: start in the next buffer
        if (elapsed < bufferMs) {
            int64_t o = ((bufferMs - elapsed) * channels * fAudioSpec.freq) / 1000;
            o -= o % channels;
            offset = static_cast<int>(std::min<int64_t>(o, outSamples));
        }
        fStartPending = false;
    }

    int pos = offset;
    bool looped = false;
    bool finished = false;
    bool rewound = false;
    int64_t deliveredAtRewind = 0;
    int emptyRewinds = 0; // in a row
    while (pos < outSamples) {
        const int pulledFrom = pos;
        pos = fPull(pos, outSamples);
        // Each pull's own samples only: after a wrap-around the earlier samples have been
        // processed already.
        fRunProcessors(pulledFrom, pos);
        if (pos >= outSamples)
            break;

        // End of the data. It counts as dead when the decoder delivered nothing since the last
        // rewind (it failed for good), or when pull after pull since a rewind came back empty
        // although it did (a resampler that keeps everything). A resampler that is still
        // filling up, with a sound shorter than its latency, gets the next rewinds.
        bool dead = false;
        if (rewound) {
            emptyRewinds = pos == pulledFrom ? emptyRewinds + 1 : 0;
            dead = Decoder_priv::of(*fDecoder).fDelivered == deliveredAtRewind
                || emptyRewinds >= kMaxEmptyRewinds;
        }
        fDecoder->rewind();
        rewound = true;
        deliveredAtRewind = Decoder_priv::of(*fDecoder).fDelivered;
        if (fWantedIterations == 0 && !dead)
            continue; // endless: no loop callback, no counting
        if (fWantedIterations != 0)
            ++fCurrentIteration;
        if (dead || fCurrentIteration >= fWantedIterations) {
            fIsPlaying = false;
            fUnregister();
            finished = true;
            break;
        }
        looped = true;
    }

    const bool fadeStopped = fProcessFadeAndCheckIfFinished();
    fAddToMix(offset, pos, channels);

    // Last: the callback may destroy this stream.
    if (finished || fadeStopped)
        fInvoke(true);
    else if (looped)
        fInvoke(false);
}

DeviceLock::DeviceLock()
    : fLocked(priv::initType() == 2 ? Stream_priv::fDeviceId : 0)
{
    if (fLocked != 0)
        SDL_LockAudioDevice(fLocked);
}

DeviceLock::~DeviceLock()
{
    if (fLocked != 0)
        SDL_UnlockAudioDevice(fLocked);
}

} // namespace Sonara
