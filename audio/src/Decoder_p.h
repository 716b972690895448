// Decoder_priv: the private part of every Sonara::Decoder, shared by the decoder base and the
// mixer.
#pragma once

#include <Sonara/Buffer.h>
#include <Sonara/Decoder.h>

#include <cstdint>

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

} // namespace Sonara
