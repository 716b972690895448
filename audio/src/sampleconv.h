// Converters from the float mix into the device's sample format.
//
// Each converter writes all of the buffer's samples, in order, into `out`, which must hold
// size() samples of the output width. They keep no state, allocate nothing and never fail.
#pragma once

#include <Sonara/Buffer.h>

#include <SDL_audio.h>

#include <cstdint>

namespace Sonara {

using SampleConverter = void (*)(uint8_t* out, const Buffer<float>& in);

void floatToS8(uint8_t* out, const Buffer<float>& in);
void floatToU8(uint8_t* out, const Buffer<float>& in);
void floatToS16LSB(uint8_t* out, const Buffer<float>& in);
void floatToS16MSB(uint8_t* out, const Buffer<float>& in);
void floatToU16LSB(uint8_t* out, const Buffer<float>& in);
void floatToU16MSB(uint8_t* out, const Buffer<float>& in);
void floatToS32LSB(uint8_t* out, const Buffer<float>& in);
void floatToS32MSB(uint8_t* out, const Buffer<float>& in);
void floatToFloatLSB(uint8_t* out, const Buffer<float>& in);
void floatToFloatMSB(uint8_t* out, const Buffer<float>& in);

// The converter for an SDL sample format, or nullptr for a format without one.
SampleConverter converterFor(SDL_AudioFormat format);

} // namespace Sonara
