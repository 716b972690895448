// Sonara::ResamplerSdl: sample-rate conversion through SDL2's audio stream converter.
#pragma once

#include <Sonara/Resampler.h>

#include <SDL_audio.h>

namespace Sonara {

class SONARA_EXPORT ResamplerSdl : public Resampler {
public:
    ResamplerSdl();
    ~ResamplerSdl() override;

protected:
    int adjustForOutputSpec(int dstRate, int srcRate, int channels) override;
    void doResampling(float* dst, const float* src, int& dstLen, int& srcLen) override;
    void doDiscardPendingSamples() override;

private:
    struct StreamDeleter {
        void operator()(SDL_AudioStream* stream) const;
    };
    std::unique_ptr<SDL_AudioStream, StreamDeleter> fAudioStream;
};

} // namespace Sonara
