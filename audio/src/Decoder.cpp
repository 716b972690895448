// Sonara::Decoder: channel adaptation on top of a concrete decoder, and the open flag.
//
// decode() widens mono input in place in the caller's buffer for a stereo output (walking from
// the end, so no extra memory is needed), and mixes stereo input down into the caller's buffer
// for a mono output through a scratch buffer that is only reallocated when the request size
// changes. Every other combination is a plain forwarding call.
#include <Sonara/Decoder.h>

#include <Sonara/Buffer.h>
#include <Sonara/DecoderDrmp3.h>
#include <Sonara/DecoderDrwav.h>
#include <Sonara/Sonara.h>

#include "Decoder_p.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Sonara {

Decoder::Decoder()
    : d(std::make_unique<Decoder_priv>())
{
}

Decoder::~Decoder() = default;

int Decoder::decode(float* buf, int len, bool& callAgain)
{
    const auto delivered = [this](int n) {
        if (n > 0)
            d->fDelivered += n;
        return n;
    };
    const int channels = getChannels();
    const int outputChannels = Sonara::channelCount();

    if (channels == 1 && outputChannels == 2) {
        const int n = doDecoding(buf, len / 2, callAgain);
        if (n > 0 && buf != nullptr) {
            for (int k = n - 1; k >= 0; --k) {
                const float v = buf[k];
                buf[2 * k] = v;
                buf[2 * k + 1] = v;
            }
        }
        return delivered(2 * n);
    }

    if (channels == 2 && outputChannels == 1) {
        // The scratch size is a signed 32-bit count: a request is capped to what fits in it.
        const int monoLen = std::clamp(len, 0, std::numeric_limits<int32_t>::max() / 2);
        Buffer<float>& scratch = d->fStereoBuf;
        const int stereoLen = 2 * monoLen;
        if (scratch.size() != stereoLen)
            scratch.reset(stereoLen);
        const int n = doDecoding(scratch.get(), stereoLen, callAgain);
        if (buf != nullptr && n > 0) {
            // Only whole pairs that lie inside the scratch buffer are mixed.
            const int pairs = std::min(n, stereoLen) / 2;
            const float* in = scratch.get();
            for (int i = 0; i < pairs; ++i)
                buf[i] = 0.5f * in[2 * i] + 0.5f * in[2 * i + 1];
        }
        return delivered(n / 2);
    }

    return delivered(doDecoding(buf, len, callAgain));
}

bool Decoder::isOpen() const
{
    return d->fIsOpen;
}

void Decoder::setIsOpen(bool isOpen)
{
    d->fIsOpen = isOpen;
}

namespace {

// Opens a trial decoder of type T on the input, puts the input back where it was and reports
// whether T accepted it. The trial decoder releases its back-end when it goes.
template <typename T>
bool accepts(SDL_RWops* rwops, Sint64 start)
{
    T trial;
    SDL_RWseek(rwops, start, RW_SEEK_SET);
    const bool ok = trial.open(rwops);
    SDL_RWseek(rwops, start, RW_SEEK_SET);
    return ok;
}

} // namespace

std::unique_ptr<Decoder> Decoder::decoderFor(SDL_RWops* rwops)
{
    if (rwops == nullptr) {
        // Callers know this text: it is what a probe that finds no decoder leaves (MP3 is last).
        SDL_SetError("drmp3_init failed.");
        return nullptr;
    }
    const Sint64 start = SDL_RWtell(rwops);
    if (accepts<DecoderDrwav>(rwops, start))
        return std::make_unique<DecoderDrwav>();
    if (accepts<DecoderDrmp3>(rwops, start))
        return std::make_unique<DecoderDrmp3>();
    return nullptr;
}

std::unique_ptr<Decoder> Decoder::decoderFor(const std::string& filename)
{
    SDL_RWops* rwops = SDL_RWFromFile(filename.c_str(), "rb");
    if (rwops == nullptr)
        return nullptr;
    struct Closer {
        SDL_RWops* rw;
        ~Closer() { SDL_RWclose(rw); }
    } closer{rwops};
    return decoderFor(rwops);
}

} // namespace Sonara
