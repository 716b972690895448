// Internal callbacks of the WAV decoder, reachable from the tests.
#pragma once

#include "rwseek.h"

#include <sndfile.h>

namespace Sonara {
namespace priv {

// libsndfile's virtual I/O over an RwView (the user pointer).
sf_count_t drwavSizeCb(void* userData);
sf_count_t drwavSeekCb(sf_count_t offset, int whence, void* userData);
sf_count_t drwavReadCb(void* bufferOut, sf_count_t bytesToRead, void* userData);
sf_count_t drwavTellCb(void* userData);

// Whether the view begins with the signature of a RIFF, RIFX, RF64 or Wave64 file. The view's
// stream is left at the view's start.
bool hasWavSignature(const RwView& view);

// Whether a RIFF, RIFX or RF64 file holds a LIST or INFO chunk whose sub-chunks libsndfile
// (1.2) would walk for ever. The view's stream is left at its start.
bool hasRunawayListChunk(const RwView& view);

// Whether a libsndfile format (container and encoding) is one the WAV decoder plays.
bool isAcceptedWavFormat(int format);

} // namespace priv
} // namespace Sonara
