// Sonara::Resampler: the buffering between a decoder and the mixer.
//
// Two buffers sit between the decoder and the caller. The input buffer holds decoded samples
// not yet converted; it is sized to hold just enough source samples for one chunk of output.
// The output buffer holds one chunk of converted samples not yet handed out. Each pass of
// resample() decodes into the free tail of the input buffer, converts as much as the output
// buffer takes (or copies it, when both rates are equal), and hands that out; what does not fit
// waits for the next call. In the steady state nothing is allocated.
//
// A decoder that sets `callAgain` announces a change of its rate. The samples decoded before it
// are converted at the old rate; the buffers and the back-end are then rebuilt for the new rate,
// at once when the destination still has room, or at the start of the next call otherwise, so
// that the samples converted at the old rate are handed out first.
//
// The back-end is called on every pass, also with an empty input buffer: a call without input
// tells it that the decoder has nothing more for now (the end of its data, or a rate change
// about to be applied), so that a back-end that holds samples back hands them out. Once the
// decoder is dry the call goes on for as long as the back-end still produces, so that all of a
// sound is delivered before its end is reported.
//
// Every pass must move samples (decode, convert or deliver); a pass that moves nothing ends the
// call with what was delivered so far. That is what keeps a back-end that cannot convert (a
// failed set-up) from spinning forever on a full input buffer.
#include <Sonara/Resampler.h>

#include <Sonara/Buffer.h>
#include <Sonara/Decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace Sonara {

namespace {

constexpr int kMinSourceRate = 4000;
constexpr int kMaxSourceRate = 192000;
// A decoder that keeps asking to be called again without delivering anything is broken; after
// this many such passes in a row the call ends.
constexpr int kMaxIdleRateChanges = 16;

int32_t checkedSize(int64_t size)
{
    if (size > std::numeric_limits<int32_t>::max())
        throw std::bad_alloc();
    return static_cast<int32_t>(size);
}

} // namespace

class Resampler_priv final {
public:
    explicit Resampler_priv(Resampler* owner)
        : fOwner(owner)
    {
    }

    Resampler* const fOwner;
    std::shared_ptr<Decoder> fDecoder;
    int fOutputRate = 0;
    int fSourceRate = 0;
    int fChannelCount = 0;
    int fChunkFrames = 0;
    Buffer<float> fOutputBuffer;
    Buffer<float> fInputBuffer;
    int fOutputPos = 0;
    int fOutputEnd = 0;
    int fInputPos = 0;
    int fInputEnd = 0;
    bool fRateChangePending = false;

    void fAdjustBufferSizes();
    bool fResampleFromInBuffer();
    int fMoveFromOutBuffer(float* dst, int len);
    void fCompactInput();
    void fApplyRateChange();
    void fReadSourceRate();
};

void Resampler_priv::fReadSourceRate()
{
    fSourceRate = std::clamp(fDecoder->getRate(), kMinSourceRate, kMaxSourceRate);
}

void Resampler_priv::fAdjustBufferSizes()
{
    const int pending = fInputEnd - fInputPos;

    int64_t outSize = 0;
    if (fChannelCount > 0 && fChunkFrames > 0)
        outSize = int64_t{fChannelCount} * fChunkFrames;
    int64_t inSize = outSize;
    if (fSourceRate != fOutputRate) {
        if (outSize == 0 || fOutputRate <= 0) {
            inSize = 0;
        } else {
            // Single precision, as the sizes have always been computed: the product is rounded
            // to float before the division.
            const float product = static_cast<float>(outSize) * static_cast<float>(fSourceRate);
            const double frames = std::ceil(product / static_cast<float>(fOutputRate));
            if (frames > std::numeric_limits<int32_t>::max())
                throw std::bad_alloc();
            inSize = static_cast<int64_t>(frames);
            inSize = (inSize + fChannelCount - 1) / fChannelCount * fChannelCount;
        }
    }

    fOutputBuffer.reset(checkedSize(outSize));
    fOutputPos = 0;
    fOutputEnd = 0;

    const int32_t newInSize = checkedSize(inSize);
    const int keep = std::min(pending, newInSize);
    std::vector<float> carried(
        fInputBuffer.get() + fInputPos, fInputBuffer.get() + fInputPos + keep);
    fInputBuffer.reset(newInSize);
    std::copy(carried.begin(), carried.end(), fInputBuffer.get());
    fInputPos = 0;
    fInputEnd = keep;
}

// Converts from the input buffer into the free tail of the output buffer. Returns whether any
// sample was consumed or produced.
bool Resampler_priv::fResampleFromInBuffer()
{
    const int available = fInputEnd - fInputPos;
    const int room = fOutputBuffer.size() - fOutputEnd;
    int produced = 0;
    int consumed = 0;
    if (fSourceRate == fOutputRate) {
        const int n = std::min(room, available);
        if (n > 0)
            std::memcpy(fOutputBuffer.get() + fOutputEnd, fInputBuffer.get() + fInputPos,
                sizeof(float) * static_cast<size_t>(n));
        produced = consumed = std::max(n, 0);
    } else {
        int dstLen = std::max(room, 0);
        int srcLen = std::max(available, 0);
        fOwner->doResampling(
            fOutputBuffer.get() + fOutputEnd, fInputBuffer.get() + fInputPos, dstLen, srcLen);
        // A back-end cannot move the bookkeeping outside the buffers.
        produced = std::clamp(dstLen, 0, room);
        consumed = std::clamp(srcLen, 0, available);
    }
    fOutputEnd += produced;
    fInputPos += consumed;
    if (fInputPos >= fInputEnd)
        fInputPos = fInputEnd = 0;
    return produced > 0 || consumed > 0;
}

// Hands out up to `len` samples from the output buffer and moves what is left to its start.
int Resampler_priv::fMoveFromOutBuffer(float* dst, int len)
{
    if (fOutputEnd == 0 || len <= 0)
        return 0;
    if (fOutputPos >= fOutputEnd) {
        fOutputPos = fOutputEnd = 0;
        return 0;
    }
    const int n = std::min(len, fOutputEnd - fOutputPos);
    std::memcpy(dst, fOutputBuffer.get() + fOutputPos, sizeof(float) * static_cast<size_t>(n));
    fOutputPos += n;
    if (fOutputPos >= fOutputEnd) {
        fOutputPos = fOutputEnd = 0;
    } else {
        std::memmove(fOutputBuffer.get(), fOutputBuffer.get() + fOutputPos,
            sizeof(float) * static_cast<size_t>(fOutputEnd - fOutputPos));
        fOutputEnd -= fOutputPos;
        fOutputPos = 0;
    }
    return n;
}

void Resampler_priv::fCompactInput()
{
    if (fInputEnd > 0 && fInputPos >= fInputEnd) {
        fInputPos = fInputEnd = 0;
    } else if (fInputPos > 0 && fInputPos < fInputEnd) {
        std::memmove(fInputBuffer.get(), fInputBuffer.get() + fInputPos,
            sizeof(float) * static_cast<size_t>(fInputEnd - fInputPos));
        fInputEnd -= fInputPos;
        fInputPos = 0;
    }
}

void Resampler_priv::fApplyRateChange()
{
    fReadSourceRate();
    fAdjustBufferSizes();
    fOwner->adjustForOutputSpec(fOutputRate, fSourceRate, fChannelCount);
}

Resampler::Resampler()
    : d(std::make_unique<Resampler_priv>(this))
{
}

Resampler::~Resampler() = default;

void Resampler::setDecoder(std::shared_ptr<Decoder> decoder)
{
    d->fDecoder = std::move(decoder);
}

int Resampler::setSpec(int dstRate, int channels, int chunkSize)
{
    d->fOutputRate = dstRate;
    d->fChannelCount = channels;
    d->fChunkFrames = chunkSize;
    if (!d->fDecoder) {
        // Without a source there is nothing to size the input for; resample() returns 0 until
        // setSpec is called again with a decoder.
        d->fSourceRate = 0;
        d->fOutputBuffer.reset(0);
        d->fInputBuffer.reset(0);
        d->fOutputPos = d->fOutputEnd = d->fInputPos = d->fInputEnd = 0;
        return 0;
    }
    d->fReadSourceRate();
    d->fAdjustBufferSizes();
    adjustForOutputSpec(d->fOutputRate, d->fSourceRate, d->fChannelCount);
    return 0;
}

int Resampler::currentRate() const
{
    return d->fOutputRate;
}

int Resampler::currentChannels() const
{
    return d->fChannelCount;
}

int Resampler::currentChunkSize() const
{
    return d->fChunkFrames;
}

int Resampler::resample(float* dst, int dstLen)
{
    Resampler_priv& p = *d;
    if (dstLen <= 0 || dst == nullptr || !p.fDecoder || p.fSourceRate == 0)
        return 0;
    if (p.fOutputBuffer.size() == 0 || p.fInputBuffer.size() == 0)
        return 0;

    int total = 0;
    if (p.fRateChangePending) {
        total += p.fMoveFromOutBuffer(dst, dstLen);
        p.fResampleFromInBuffer();
        total += p.fMoveFromOutBuffer(dst + total, dstLen - total);
        if (total >= dstLen)
            return dstLen;
        p.fApplyRateChange();
        p.fRateChangePending = false;
    }

    int idleRateChanges = 0;
    for (;;) {
        bool moved = false;
        const int inSize = p.fInputBuffer.size();
        if (p.fInputEnd < inSize) {
            const int free = inSize - p.fInputEnd;
            bool callAgain = false;
            const int n = std::clamp(
                p.fDecoder->decode(p.fInputBuffer.get() + p.fInputEnd, free, callAgain), 0, free);
            if (callAgain) {
                p.fInputEnd += n;
                p.fResampleFromInBuffer();
                total += p.fMoveFromOutBuffer(dst + total, dstLen - total);
                if (total >= dstLen) {
                    p.fRateChangePending = true;
                    return dstLen;
                }
                p.fApplyRateChange();
                if (n > 0)
                    idleRateChanges = 0;
                else if (++idleRateChanges > kMaxIdleRateChanges)
                    return total;
                moved = true;
            } else if (n > 0) {
                p.fInputEnd += n;
                moved = true;
            }
        }

        moved |= p.fResampleFromInBuffer();
        p.fCompactInput();
        const int delivered = p.fMoveFromOutBuffer(dst + total, dstLen - total);
        total += delivered;
        // With the decoder dry, go on only while the back-end hands out what it held back.
        if (total >= dstLen || (!moved && delivered == 0))
            return total;
    }
}

void Resampler::discardPendingSamples()
{
    d->fOutputPos = d->fOutputEnd = 0;
    d->fInputPos = d->fInputEnd = 0;
    doDiscardPendingSamples();
}

} // namespace Sonara
