// Float-to-device sample conversion.
//
// Integer formats: x >= 1.0 gives the maximum, x < -1.0 the minimum, anything else is scaled by
// 2^(width-1) in single precision, offset by the same amount for unsigned formats and truncated
// toward zero. This clamp is the only clipping on the output path: the mixer sums streams
// without limiting them. A NaN sample, which has no place in either range, is written as
// silence. Each converter is one straight loop over the buffer so that the compiler can
// vectorise it.
#include "sampleconv.h"

#include <SDL_endian.h>

#include <cstring>
#include <limits>

namespace Sonara {
namespace {

static_assert(SDL_BYTEORDER == SDL_LIL_ENDIAN, "the converters assume a little-endian host");

// Reverses the bytes of a sample for the big-endian formats.
inline uint8_t byteSwap(uint8_t v)
{
    return v;
}
inline int8_t byteSwap(int8_t v)
{
    return v;
}
inline uint16_t byteSwap(uint16_t v)
{
    return __builtin_bswap16(v);
}
inline int16_t byteSwap(int16_t v)
{
    return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v)));
}
inline uint32_t byteSwap(uint32_t v)
{
    return __builtin_bswap32(v);
}
inline int32_t byteSwap(int32_t v)
{
    return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v)));
}

// One sample of an integer format T, written without branches so that the loops vectorise.
// Offset is 0 for signed formats and the scale for unsigned ones. The input is first held to
// [-1, largest float below 1] (a NaN becomes 0), which keeps the scaled value inside int32_t
// for every format; then the clamp to the maximum is applied for x >= 1.0, and the one value
// that rounds up to maximum + 1 (the largest float below 1.0 in the unsigned formats) is
// pulled back.
template <typename T, int64_t Scale, int64_t Offset>
inline T convertOne(float x)
{
    constexpr int32_t hi = std::numeric_limits<T>::max();
    constexpr float belowOne = 0x1.fffffep-1f;
    float c = x == x ? x : 0.0f;
    c = c < belowOne ? c : belowOne;
    c = c < -1.0f ? -1.0f : c;
    int32_t v = static_cast<int32_t>(c * static_cast<float>(Scale) + static_cast<float>(Offset));
    v = v < hi ? v : hi;
    v = x >= 1.0f ? hi : v;
    return static_cast<T>(v);
}

template <typename T, int64_t Scale, int64_t Offset, bool BigEndian>
inline void convertAll(uint8_t* __restrict out, const Buffer<float>& in)
{
    const float* __restrict src = in.get();
    const int32_t n = in.size();
    for (int32_t i = 0; i < n; ++i) {
        T v = convertOne<T, Scale, Offset>(src[i]);
        if constexpr (BigEndian)
            v = byteSwap(v);
        std::memcpy(out + static_cast<size_t>(i) * sizeof(T), &v, sizeof(T));
    }
}

} // namespace

void floatToS8(uint8_t* out, const Buffer<float>& in)
{
    convertAll<int8_t, 128, 0, false>(out, in);
}

void floatToU8(uint8_t* out, const Buffer<float>& in)
{
    convertAll<uint8_t, 128, 128, false>(out, in);
}

void floatToS16LSB(uint8_t* out, const Buffer<float>& in)
{
    convertAll<int16_t, 32768, 0, false>(out, in);
}

void floatToS16MSB(uint8_t* out, const Buffer<float>& in)
{
    convertAll<int16_t, 32768, 0, true>(out, in);
}

void floatToU16LSB(uint8_t* out, const Buffer<float>& in)
{
    convertAll<uint16_t, 32768, 32768, false>(out, in);
}

void floatToU16MSB(uint8_t* out, const Buffer<float>& in)
{
    convertAll<uint16_t, 32768, 32768, true>(out, in);
}

void floatToS32LSB(uint8_t* out, const Buffer<float>& in)
{
    convertAll<int32_t, 2147483648LL, 0, false>(out, in);
}

void floatToS32MSB(uint8_t* out, const Buffer<float>& in)
{
    convertAll<int32_t, 2147483648LL, 0, true>(out, in);
}

// The platform is little-endian: the floats go out as they lie in memory.
void floatToFloatLSB(uint8_t* out, const Buffer<float>& in)
{
    std::memcpy(out, in.get(), static_cast<size_t>(in.size()) * sizeof(float));
}

void floatToFloatMSB(uint8_t* __restrict out, const Buffer<float>& in)
{
    const float* __restrict src = in.get();
    const int32_t n = in.size();
    for (int32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &src[i], sizeof bits);
        bits = byteSwap(bits);
        std::memcpy(out + static_cast<size_t>(i) * sizeof bits, &bits, sizeof bits);
    }
}

SampleConverter converterFor(SDL_AudioFormat format)
{
    switch (format) {
    case AUDIO_S8:
        return floatToS8;
    case AUDIO_U8:
        return floatToU8;
    case AUDIO_S16LSB:
        return floatToS16LSB;
    case AUDIO_S16MSB:
        return floatToS16MSB;
    case AUDIO_U16LSB:
        return floatToU16LSB;
    case AUDIO_U16MSB:
        return floatToU16MSB;
    case AUDIO_S32LSB:
        return floatToS32LSB;
    case AUDIO_S32MSB:
        return floatToS32MSB;
    case AUDIO_F32LSB:
        return floatToFloatLSB;
    case AUDIO_F32MSB:
        return floatToFloatMSB;
    default:
        return nullptr;
    }
}

} // namespace Sonara
