// Sonara::ResamplerSdl: sample-rate conversion through SDL2's audio stream converter.
#pragma once

#include <Sonara/Resampler.h>

#include <SDL_audio.h>

#include <cstdint>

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
    void fStartClean();
    void fDeliverTail(float* dst, int& dstLen);

    std::unique_ptr<SDL_AudioStream, StreamDeleter> fAudioStream;
    int fSourceRate = 0;
    int fOutputRate = 0;
    int fChannels = 0;
    // Frames put into and taken out of the converter since it last started clean: what the
    // converter still owes at the end of the data follows from them and the rate ratio.
    int64_t fFramesIn = 0;
    int64_t fFramesOut = 0;
    bool fSilenceFed = false; // silence was put behind the data to push its tail out
};

} // namespace Sonara
