// Sonara::Resampler: converts a decoder's samples to the output's sample rate.
//
// The base class owns all buffering between the decoder and the mixer and copies samples
// straight through when both rates are equal; a back-end only converts one block at a time.
// All counts are in samples (frames times channels).
#pragma once

#include <Sonara/Export.h>

#include <memory>

namespace Sonara {

class Decoder;
class Resampler_priv;

class SONARA_EXPORT Resampler {
public:
    Resampler();
    // The engine calls the virtual operations through their slots: keep their order and number.
    virtual ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    void setDecoder(std::shared_ptr<Decoder> decoder);
    // Sets the output rate, channel count and chunk size (frames), reads the decoder's rate and
    // sets the back-end up. The decoder must be open. Always returns 0.
    int setSpec(int dstRate, int channels, int chunkSize);
    int currentRate() const;
    int currentChannels() const;
    int currentChunkSize() const;

    // Writes up to `dstLen` converted samples to `dst` and returns how many were written. Less
    // than `dstLen` means the decoder delivered nothing more during this call. Returns 0 before
    // setSpec or without a decoder.
    int resample(float* dst, int dstLen);
    // Drops every buffered sample, here and in the back-end, for a caller that repositions the
    // decoder.
    void discardPendingSamples();

protected:
    // Prepares the back-end to convert from srcRate to dstRate; 0 on success, -1 on failure.
    virtual int adjustForOutputSpec(int dstRate, int srcRate, int channels) = 0;
    // On entry dstLen is the room at dst and srcLen the samples at src; on return they hold
    // the samples written and consumed (both 0 when the back-end cannot convert). Called on
    // every pass of resample(); srcLen 0 means the decoder has nothing more for now (the end of
    // its data, or a change of its rate), so a back-end hands out what it still holds.
    virtual void doResampling(float* dst, const float* src, int& dstLen, int& srcLen) = 0;
    // Forgets the filter history and anything held back from earlier blocks.
    virtual void doDiscardPendingSamples() = 0;

private:
    friend class Resampler_priv;
    const std::unique_ptr<Resampler_priv> d;
};

} // namespace Sonara
