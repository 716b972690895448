// Reader of the bits of a fixed-length span of a FileStream, least significant bit first.
//
// The span starts at the stream's position when the reader is constructed. Bytes are fetched
// lazily, a little-endian word at a time while more than four bytes remain and one byte at a
// time for the last four, so the stream stands between the span's start and its end while the
// reader is alive. Past the span every bit is 0 and the stream is no longer touched.
//
// Why two bit readers: this one is exported (DecodeHeaderTree, DecodeTree, DecodeBigTree and
// GetCode take it); the decoder itself reads each span into memory in one go and takes the same
// bits from there (BitBuffer in SmackerDecoder.cpp), which is much faster than fetching words from
// the stream.
#pragma once

#include <cstdint>

#include "FileStream.h"
#include "ReeldecExport.h"

namespace SmackerCommon {

// Exported for callers of the interface; the decoder itself takes its bits from memory.
class REELDEC_EXPORT BitReader {
public:
    BitReader(FileStream& file, uint32_t size);
    // Does not move the stream to the end of the span.
    ~BitReader();

    BitReader(const BitReader&) = delete;
    BitReader& operator=(const BitReader&) = delete;

    // Fetches the next word or byte of the span into the cache.
    void FillCache();
    uint32_t GetBit();
    // Returns n bits (n at most 32) with the first one in bit 0; n = 0 consumes nothing.
    uint32_t GetBits(uint32_t n);
    void SkipBits(uint32_t n);
    // Bits consumed since construction, including bits consumed past the span's end.
    uint32_t GetPosition() const;
    // Span length in bits.
    uint32_t GetSize() const;

private:
    uint32_t spanSize;
    uint32_t bitPosition = 0;
    uint32_t bytesFetched = 0;
    FileStream& file;
    uint32_t cache = 0;
    int32_t cacheBits = 0;
};

} // namespace SmackerCommon
