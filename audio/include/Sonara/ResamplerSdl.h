// Sonara::ResamplerSdl: sample-rate conversion through SDL2's audio stream converter.
#pragma once

#include <Sonara/Resampler.h>

namespace Sonara {

class ResamplerSdl_priv;

class SONARA_EXPORT ResamplerSdl : public Resampler {
public:
    ResamplerSdl();
    // Must be defined where ResamplerSdl_priv is complete, since the unique_ptr member cannot
    // delete an incomplete type.
    ~ResamplerSdl() override;

protected:
    int adjustForOutputSpec(int dstRate, int srcRate, int channels) override;
    void doResampling(float* dst, const float* src, int& dstLen, int& srcLen) override;
    void doDiscardPendingSamples() override;

private:
    // The const fixes the pointer for the object's lifetime; the pointee stays mutable.
    const std::unique_ptr<ResamplerSdl_priv> d;
};

} // namespace Sonara
