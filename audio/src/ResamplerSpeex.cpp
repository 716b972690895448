// Sonara::ResamplerSpeex: converts straight from the base class's input buffer into its output
// buffer with speexdsp, in whole frames.
#include <Sonara/ResamplerSpeex.h>

#include <speex/speex_resampler.h>

#include <algorithm>

namespace Sonara {

namespace {

int clampQuality(int quality)
{
    return std::clamp(quality, 0, 10);
}

} // namespace

void ResamplerSpeex::StateDeleter::operator()(SpeexResamplerState_* state) const
{
    speex_resampler_destroy(state);
}

ResamplerSpeex::ResamplerSpeex(int quality)
    : fQuality(clampQuality(quality))
{
}

ResamplerSpeex::~ResamplerSpeex() = default;

void ResamplerSpeex::setQuality(int quality)
{
    fQuality = clampQuality(quality);
    if (fSpeexState)
        speex_resampler_set_quality(fSpeexState.get(), fQuality);
}

int ResamplerSpeex::quality() const
{
    return fQuality;
}

int ResamplerSpeex::adjustForOutputSpec(int dstRate, int srcRate, int channels)
{
    // speexdsp takes unsigned counts: a non-positive rate or channel count would reach it as a
    // huge value, so it is refused here like any other failed set-up.
    int err = RESAMPLER_ERR_INVALID_ARG;
    SpeexResamplerState* state = nullptr;
    if (dstRate > 0 && srcRate > 0 && channels > 0)
        state = speex_resampler_init(static_cast<spx_uint32_t>(channels),
            static_cast<spx_uint32_t>(srcRate), static_cast<spx_uint32_t>(dstRate), fQuality, &err);
    fSpeexState.reset(state);
    if (err != RESAMPLER_ERR_SUCCESS || !fSpeexState) {
        fSpeexState.reset();
        return -1;
    }
    fStateSourceRate = srcRate;
    return 0;
}

void ResamplerSpeex::doResampling(float* dst, const float* src, int& dstLen, int& srcLen)
{
    const int channels = currentChannels();
    if (!fSpeexState || channels <= 0) {
        dstLen = srcLen = 0;
        return;
    }
    spx_uint32_t inFrames = static_cast<spx_uint32_t>(std::max(srcLen, 0) / channels);
    spx_uint32_t outFrames = static_cast<spx_uint32_t>(std::max(dstLen, 0) / channels);
    if (inFrames == 0 || outFrames == 0) {
        dstLen = srcLen = 0;
        return;
    }
    speex_resampler_process_interleaved_float(fSpeexState.get(), src, &inFrames, dst, &outFrames);
    dstLen = static_cast<int>(outFrames) * channels;
    srcLen = static_cast<int>(inFrames) * channels;
}

void ResamplerSpeex::doDiscardPendingSamples()
{
    // A fresh state forgets the filter history and whatever input the old one held back.
    if (fSpeexState)
        adjustForOutputSpec(currentRate(), fStateSourceRate, currentChannels());
}

} // namespace Sonara
