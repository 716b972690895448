// Sonara::ResamplerSpeex: sample-rate conversion through speexdsp's resampler.
#pragma once

#include <Sonara/Resampler.h>

struct SpeexResamplerState_;

namespace Sonara {

class SONARA_EXPORT ResamplerSpeex : public Resampler {
public:
    // Quality from 0 (fastest) to 10 (best); values outside are clamped.
    explicit ResamplerSpeex(int quality = 5);
    ~ResamplerSpeex() override;

    // Clamps into 0..10; used for every later set-up and applied to the current state, if any.
    void setQuality(int quality);
    int quality() const;

protected:
    int adjustForOutputSpec(int dstRate, int srcRate, int channels) override;
    void doResampling(float* dst, const float* src, int& dstLen, int& srcLen) override;
    void doDiscardPendingSamples() override;

private:
    struct StateDeleter {
        void operator()(SpeexResamplerState_* state) const;
    };
    std::unique_ptr<SpeexResamplerState_, StateDeleter> fSpeexState;
    int fStateSourceRate = 0;
    int fQuality;
};

} // namespace Sonara
