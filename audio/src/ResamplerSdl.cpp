// Sonara::ResamplerSdl: converts through an SDL_AudioStream, float samples on both sides.
//
// SDL takes every block it is given and queues what it converted; each call hands out as much of
// that queue as the destination takes.
#include <Sonara/ResamplerSdl.h>

namespace Sonara {

void ResamplerSdl::StreamDeleter::operator()(SDL_AudioStream* stream) const
{
    SDL_FreeAudioStream(stream);
}

ResamplerSdl::ResamplerSdl() = default;

ResamplerSdl::~ResamplerSdl() = default;

int ResamplerSdl::adjustForOutputSpec(int dstRate, int srcRate, int channels)
{
    // The old converter goes in every case, also when the new one cannot be made. SDL does not
    // check its rates for sign, so a rate that is not positive is refused here.
    fAudioStream.reset();
    if (channels > 0 && channels <= 255 && srcRate > 0 && dstRate > 0)
        fAudioStream.reset(SDL_NewAudioStream(AUDIO_F32SYS, static_cast<Uint8>(channels), srcRate,
            AUDIO_F32SYS, static_cast<Uint8>(channels), dstRate));
    return fAudioStream ? 0 : -1;
}

void ResamplerSdl::doResampling(float* dst, const float* src, int& dstLen, int& srcLen)
{
    if (!fAudioStream || srcLen < 0 || dstLen < 0) {
        dstLen = srcLen = 0;
        return;
    }
    const int bytesPerSample = static_cast<int>(sizeof(float));
    if (srcLen > 0 && SDL_AudioStreamPut(fAudioStream.get(), src, srcLen * bytesPerSample) < 0) {
        dstLen = srcLen = 0;
        return;
    }
    const int got = SDL_AudioStreamGet(fAudioStream.get(), dst, dstLen * bytesPerSample);
    if (got < 0) {
        dstLen = srcLen = 0;
        return;
    }
    dstLen = got / bytesPerSample;
}

void ResamplerSdl::doDiscardPendingSamples()
{
    if (fAudioStream)
        SDL_AudioStreamClear(fAudioStream.get());
}

} // namespace Sonara
