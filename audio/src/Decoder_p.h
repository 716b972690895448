// Decoder_priv: the private part of every Sonara::Decoder, shared by the decoder base and the
// mixer.
#pragma once

#include <Sonara/Buffer.h>
#include <Sonara/Decoder.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace Sonara {

class Decoder_priv final {
public:
    Buffer<float> fStereoBuf;
    bool fIsOpen = false;
    // Samples decode() has returned over the decoder's life. The mixer compares it across a
    // rewind to tell a decoder that delivers nothing from a resampler that is still filling up.
    int64_t fDelivered = 0;

    static const Decoder_priv& of(const Decoder& decoder) { return *decoder.d; }
};

namespace priv {

// The length of `frames` frames at `rate` Hz, truncated to whole microseconds and computed in
// integers, so that a length that is a whole number of microseconds comes out exact (1,001
// frames at 8,000 Hz are 125,125 us). The longest length is the largest count.
inline std::chrono::microseconds durationOf(int64_t frames, int rate)
{
    if (frames <= 0 || rate <= 0)
        return std::chrono::microseconds(0);
    constexpr int64_t kMicro = 1000000;
    const int64_t whole = frames / rate;
    const int64_t rest = frames % rate; // below 2^31, so rest * kMicro fits
    if (whole > (std::numeric_limits<int64_t>::max() - kMicro) / kMicro)
        return std::chrono::microseconds::max();
    return std::chrono::microseconds(whole * kMicro + rest * kMicro / rate);
}

} // namespace priv

} // namespace Sonara
