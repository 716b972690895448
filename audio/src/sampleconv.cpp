// Float-to-device sample conversion.
//
// Integer formats: x >= 1.0 gives the maximum, x < -1.0 the minimum, anything else is scaled by
// 2^(width-1) in single precision, offset by the same amount for unsigned formats and truncated
// toward zero. This clamp is the only clipping on the output path: the mixer sums streams
// without limiting them. A NaN sample, which has no place in either range, is written as
// silence.
//
// The converters run over every mix buffer on the audio thread, so on x86 they work on four
// samples per SSE2 register with a short sequence that gives the same values as the plain
// formula: the truncating conversion and the saturating packs already give the clamps and the
// one unsigned value that rounds up to maximum + 1, which leaves a select for NaN and one
// guard per width against the conversion's overflow value (see truncateScaled). Buffer tails
// and other processors take the portable scalar path, convertOne. The bench program
// sampleconv_exhaustive checks both against the plain formula for every float bit pattern.
#include "sampleconv.h"

#include <SDL_endian.h>

#include <cstring>
#include <limits>

// SONARA_SCALAR_CONVERTERS builds only the portable path, so that it can be tested on x86 too.
#if defined(__SSE2__) && !defined(SONARA_SCALAR_CONVERTERS)
#define SONARA_SSE2_CONVERTERS 1
#include <emmintrin.h>
#else
#define SONARA_SSE2_CONVERTERS 0
#endif

namespace Sonara {
namespace {

static_assert(SDL_BYTEORDER == SDL_LIL_ENDIAN, "the converters assume a little-endian host");

// Reverses the bytes of a sample for the big-endian formats.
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

#if SONARA_SSE2_CONVERTERS

// Four samples scaled (and offset) in single precision and truncated into int32 lanes that are
// right once narrowed with saturation. _mm_cvttps_epi32 truncates toward zero and gives
// INT32_MIN for NaN and for anything outside int32, which is already right below -1.0.
// NaN lanes are zeroed first and so end as the offset, the format's silence.
template <typename T, int64_t Scale, int64_t Offset>
inline __m128i truncateScaled(__m128 x)
{
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    __m128 v = _mm_mul_ps(x, _mm_set1_ps(static_cast<float>(Scale)));
    if constexpr (Offset != 0)
        v = _mm_add_ps(v, _mm_set1_ps(static_cast<float>(Offset)));
    if constexpr (sizeof(T) == 4) {
        // No narrowing: x >= 1.0 overflows to INT32_MIN, and flipping all its bits gives
        // INT32_MAX.
        const __m128i atLeastOne = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(1.0f)));
        return _mm_xor_si128(_mm_cvttps_epi32(v), atLeastOne);
    } else if constexpr (Offset != 0 && sizeof(T) == 2) {
        // SSE2 has no unsigned 32-to-16 pack: negative lanes are raised to 0 and all are moved
        // down by 32768 for the signed pack, whose sign bit the caller flips. An overflow
        // becomes 0x7fff8000 and saturates onto the maximum like 65536 does.
        v = _mm_max_ps(v, _mm_setzero_ps());
        return _mm_sub_epi32(_mm_cvttps_epi32(v), _mm_set1_epi32(32768));
    } else {
        // 8 and 16 bits: large values are held where they still saturate onto the maximum.
        return _mm_cvttps_epi32(_mm_min_ps(v, _mm_set1_ps(65536.0f)));
    }
}

inline __m128i swapBytes16(__m128i v)
{
    return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
}

inline __m128i swapBytes32(__m128i v)
{
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return swapBytes16(v);
}

constexpr int32_t kBlockSamples = 16;

// Converts kBlockSamples samples from src into kBlockSamples * sizeof(T) bytes at out.
template <typename T, int64_t Scale, int64_t Offset, bool BigEndian>
inline void convertBlock(uint8_t* out, const float* src)
{
    const __m128i a = truncateScaled<T, Scale, Offset>(_mm_loadu_ps(src));
    const __m128i b = truncateScaled<T, Scale, Offset>(_mm_loadu_ps(src + 4));
    const __m128i c = truncateScaled<T, Scale, Offset>(_mm_loadu_ps(src + 8));
    const __m128i d = truncateScaled<T, Scale, Offset>(_mm_loadu_ps(src + 12));
    __m128i* const dst = reinterpret_cast<__m128i*>(out);
    if constexpr (sizeof(T) == 1) {
        const __m128i ab = _mm_packs_epi32(a, b);
        const __m128i cd = _mm_packs_epi32(c, d);
        if constexpr (Offset != 0)
            _mm_storeu_si128(dst, _mm_packus_epi16(ab, cd));
        else
            _mm_storeu_si128(dst, _mm_packs_epi16(ab, cd));
    } else if constexpr (sizeof(T) == 2) {
        __m128i ab = _mm_packs_epi32(a, b);
        __m128i cd = _mm_packs_epi32(c, d);
        if constexpr (Offset != 0) {
            const __m128i signBit = _mm_set1_epi16(static_cast<int16_t>(0x8000));
            ab = _mm_xor_si128(ab, signBit);
            cd = _mm_xor_si128(cd, signBit);
        }
        if constexpr (BigEndian) {
            ab = swapBytes16(ab);
            cd = swapBytes16(cd);
        }
        _mm_storeu_si128(dst, ab);
        _mm_storeu_si128(dst + 1, cd);
    } else {
        const __m128i lanes[4] = {a, b, c, d};
        for (int k = 0; k < 4; ++k)
            _mm_storeu_si128(dst + k, BigEndian ? swapBytes32(lanes[k]) : lanes[k]);
    }
}

#endif

template <typename T, int64_t Scale, int64_t Offset, bool BigEndian>
inline void convertAll(uint8_t* __restrict out, const Buffer<float>& in)
{
    const float* __restrict src = in.get();
    const int32_t n = in.size();
    int32_t i = 0;
#if SONARA_SSE2_CONVERTERS
    for (; i + kBlockSamples <= n; i += kBlockSamples)
        convertBlock<T, Scale, Offset, BigEndian>(
            out + static_cast<size_t>(i) * sizeof(T), src + i);
#endif
    for (; i < n; ++i) {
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
