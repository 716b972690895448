// Float-to-device sample conversion.
//
// Integer formats: x >= 1.0 gives the maximum, x < -1.0 the minimum, anything else is scaled by
// 2^(width-1) in single precision, offset by the same amount for unsigned formats and truncated
// toward zero. This clamp is the only clipping on the output path: the mixer sums streams
// without limiting them. A NaN sample, which has no place in either range, is written as
// silence. Each converter is one straight loop over the buffer so that the compiler can
// vectorise it.
#include "sampleconv.h"

#include <cstring>
#include <limits>

namespace Sonara {
namespace {

// Storage of one converted sample in the output's byte order.
template <typename T>
inline void storeLE(uint8_t* out, T value)
{
    using U = std::make_unsigned_t<T>;
    const U u = static_cast<U>(value);
    for (size_t b = 0; b < sizeof(T); ++b)
        out[b] = static_cast<uint8_t>(u >> (8 * b));
}

template <typename T>
inline void storeBE(uint8_t* out, T value)
{
    using U = std::make_unsigned_t<T>;
    const U u = static_cast<U>(value);
    for (size_t b = 0; b < sizeof(T); ++b)
        out[b] = static_cast<uint8_t>(u >> (8 * (sizeof(T) - 1 - b)));
}

// One sample of an integer format T. Offset is 0 for signed formats and the scale for
// unsigned ones; the result is computed in 64 bits so that the one value that rounds up to
// maximum + 1 (the largest float below 1.0 in the unsigned formats) can be pulled back.
template <typename T, int64_t Scale, int64_t Offset>
inline T convertOne(float x)
{
    constexpr int64_t lo = std::numeric_limits<T>::min();
    constexpr int64_t hi = std::numeric_limits<T>::max();
    if (x >= 1.0f)
        return static_cast<T>(hi);
    if (x < -1.0f)
        return static_cast<T>(lo);
    if (x != x)
        return static_cast<T>(Offset);
    int64_t v = static_cast<int64_t>(x * static_cast<float>(Scale) + static_cast<float>(Offset));
    if (v > hi)
        v = hi;
    return static_cast<T>(v);
}

template <typename T, int64_t Scale, int64_t Offset, bool BigEndian>
inline void convertAll(uint8_t* out, const Buffer<float>& in)
{
    const float* src = in.get();
    const int32_t n = in.size();
    for (int32_t i = 0; i < n; ++i) {
        const T v = convertOne<T, Scale, Offset>(src[i]);
        if constexpr (BigEndian)
            storeBE(out + i * sizeof(T), v);
        else
            storeLE(out + i * sizeof(T), v);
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

void floatToFloatMSB(uint8_t* out, const Buffer<float>& in)
{
    const float* src = in.get();
    const int32_t n = in.size();
    for (int32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &src[i], sizeof bits);
        storeBE(out + i * sizeof bits, bits);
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
