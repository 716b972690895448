// Sonara::ResamplerSdl: converts through an SDL_AudioStream, float samples on both sides.
//
// SDL takes every block it is given and queues what it converted; each call hands out as much of
// that queue as the destination takes. SDL's converter holds the last few milliseconds of its
// input back until it sees what follows, and SDL_AudioStreamFlush does not release them when
// the input went in as whole packets. So when the base class reports that the decoder has
// nothing more (a call without input), the converter is fed silence until it has handed out as
// many frames as the rate ratio gives for the input since it last started clean, and no more;
// then it is cleared, so that the data that follows (after a rewind) starts clean as well.
#include <Sonara/ResamplerSdl.h>

#include <SDL_audio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace Sonara {

namespace {

constexpr int kBytesPerSample = static_cast<int>(sizeof(float));
// SDL converts its input in packets of 512 frames and holds back up to one packet plus its
// filter's reach, which grows with the rate ratio when the rate is lowered (about 21,600 frames
// from 192,000 Hz to 8,000 Hz). Silence goes in one packet at a time, so that no more of it is
// converted than the tail needs: raising the rate 48 times turns each packet into 24,576
// frames, which are thrown away once the tail is out.
constexpr int kSilencePacketFrames = 512;
constexpr int kSilenceSamples = 4096; // one packet of up to 8 channels

// Silence that a converter gets to give up its tail before it counts as owing nothing more:
// at least twice the most it holds back.
int64_t maxSilenceFrames(int srcRate, int dstRate)
{
    const int64_t ratioUp = (static_cast<int64_t>(srcRate) + dstRate - 1) / dstRate;
    return kSilencePacketFrames * (4 + 4 * ratioUp);
}

} // namespace

// The converter and what the tail needs: the rates and channel count it was made for, and the
// frames that went in and came out since it last started clean.
class ResamplerSdl_priv final {
public:
    struct StreamDeleter {
        void operator()(SDL_AudioStream* stream) const { SDL_FreeAudioStream(stream); }
    };

    std::unique_ptr<SDL_AudioStream, StreamDeleter> fAudioStream;
    int fSourceRate = 0;
    int fOutputRate = 0;
    int fChannels = 0;
    // What the converter still owes at the end of the data follows from these and the rates.
    int64_t fFramesIn = 0;
    int64_t fFramesOut = 0;
    bool fSilenceFed = false; // silence was put behind the data to push its tail out

    void fStartClean();
    void fDeliverTail(float* dst, int& dstLen);
};

ResamplerSdl::ResamplerSdl()
    : d(std::make_unique<ResamplerSdl_priv>())
{
}

ResamplerSdl::~ResamplerSdl() = default;

int ResamplerSdl::adjustForOutputSpec(int dstRate, int srcRate, int channels)
{
    // The old converter goes in every case, also when the new one cannot be made. SDL does not
    // check its rates for sign, so a rate that is not positive is refused here.
    d->fAudioStream.reset();
    d->fSourceRate = srcRate;
    d->fOutputRate = dstRate;
    d->fChannels = channels;
    d->fFramesIn = d->fFramesOut = 0;
    d->fSilenceFed = false;
    if (channels > 0 && channels <= 255 && srcRate > 0 && dstRate > 0)
        d->fAudioStream.reset(SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(channels),
            srcRate, AUDIO_F32SYS, static_cast<Uint8>(channels), dstRate));
    return d->fAudioStream ? 0 : -1;
}

void ResamplerSdl_priv::fStartClean()
{
    if (fAudioStream)
        SDL_AudioStreamClear(fAudioStream.get());
    fFramesIn = fFramesOut = 0;
    fSilenceFed = false;
}

// Hands out what the converter still owes for the input since it started clean, feeding it
// silence to push its held-back frames out, and starts clean once all of it is out.
void ResamplerSdl_priv::fDeliverTail(float* dst, int& dstLen)
{
    const int frameBytes = fChannels * kBytesPerSample;
    const int64_t owed
        = std::llround(static_cast<double>(fFramesIn) * fOutputRate / fSourceRate) - fFramesOut;
    const int64_t frames = std::min<int64_t>(owed, dstLen / fChannels);
    dstLen = 0;
    if (owed <= 0) {
        if (fFramesIn > 0)
            fStartClean();
        return;
    }
    if (frames <= 0)
        return; // no room for a whole frame this time
    const int wanted = static_cast<int>(frames) * frameBytes;
    static const float silence[kSilenceSamples] = {};
    const int blockFrames = std::clamp(kSilenceSamples / fChannels, 1, kSilencePacketFrames);
    const int64_t maxFrames = maxSilenceFrames(fSourceRate, fOutputRate);
    for (int64_t fed = 0;
         fed < maxFrames && SDL_AudioStreamAvailable(fAudioStream.get()) < wanted;
         fed += blockFrames) {
        if (SDL_AudioStreamPut(fAudioStream.get(), silence, blockFrames * frameBytes) < 0)
            break;
        fSilenceFed = true;
    }
    const int got = SDL_AudioStreamGet(fAudioStream.get(), dst, wanted);
    if (got <= 0) {
        fStartClean(); // a converter that gives nothing more owes nothing more
        return;
    }
    fFramesOut += got / frameBytes;
    dstLen = got / kBytesPerSample;
    if (got / frameBytes >= owed)
        fStartClean(); // everything owed is out: drop the silence behind it
}

void ResamplerSdl::doResampling(float* dst, const float* src, int& dstLen, int& srcLen)
{
    if (!d->fAudioStream || srcLen < 0 || dstLen < 0) {
        dstLen = srcLen = 0;
        return;
    }
    if (srcLen == 0) {
        d->fDeliverTail(dst, dstLen);
        return;
    }
    if (d->fSilenceFed)
        d->fStartClean(); // new data before the tail was all out (the decoder was repositioned)
    if (SDL_AudioStreamPut(d->fAudioStream.get(), src, srcLen * kBytesPerSample) < 0) {
        dstLen = srcLen = 0;
        return;
    }
    d->fFramesIn += srcLen / d->fChannels;
    const int got = SDL_AudioStreamGet(d->fAudioStream.get(), dst, dstLen * kBytesPerSample);
    if (got < 0) {
        dstLen = srcLen = 0;
        return;
    }
    d->fFramesOut += got / (d->fChannels * kBytesPerSample);
    dstLen = got / kBytesPerSample;
}

void ResamplerSdl::doDiscardPendingSamples()
{
    d->fStartClean();
}

} // namespace Sonara
