#include "BitReader.h"

#include <algorithm>

namespace SmackerCommon {

BitReader::BitReader(FileStream& stream, uint32_t size)
    : spanSize(size)
    , file(stream)
{
    FillCache();
}

BitReader::~BitReader() = default;

void BitReader::FillCache()
{
    if (bytesFetched + 4ull < spanSize) {
        cache = file.ReadUint32LE();
        bytesFetched += 4;
        cacheBits = 32;
    } else if (bytesFetched < spanSize) {
        cache = file.ReadByte();
        bytesFetched += 1;
        cacheBits = 8;
    }
}

uint32_t BitReader::GetBit()
{
    if (cacheBits == 0)
        FillCache();
    uint32_t bit = 0;
    if (cacheBits > 0) {
        bit = cache & 1;
        cache >>= 1;
        --cacheBits;
    }
    ++bitPosition;
    return bit;
}

uint32_t BitReader::GetBits(uint32_t n)
{
    uint32_t result = 0;
    for (uint32_t i = 0; i < n && i < 32; ++i)
        result |= GetBit() << i;
    return result;
}

void BitReader::SkipBits(uint32_t n)
{
    // Whole bytes are read in blocks and discarded rather than taken bit by bit: the stream ends
    // up where consuming the bits one at a time would leave it, in far fewer calls.
    while (n > 0 && cacheBits > 0) {
        GetBit();
        --n;
    }
    uint32_t unfetched = spanSize - bytesFetched;
    uint32_t wholeBytes = std::min(n / 8, unfetched);
    uint8_t scratch[4096];
    bool dry = false;
    uint32_t left = wholeBytes;
    while (left > 0) {
        uint32_t chunk = std::min<uint32_t>(left, sizeof scratch);
        if (!dry && file.ReadBytes(scratch, chunk) < chunk)
            dry = true; // the stream ran out: the rest of the span reads as zeros
        left -= chunk;
    }
    bytesFetched += wholeBytes;
    bitPosition += wholeBytes * 8;
    n -= wholeBytes * 8;
    if (bytesFetched >= spanSize) {
        // Past the span nothing is fetched any more; the remaining bits are zeros.
        bitPosition += n;
        return;
    }
    while (n > 0) {
        GetBit();
        --n;
    }
}

uint32_t BitReader::GetPosition() const
{
    return bitPosition;
}

uint32_t BitReader::GetSize() const
{
    return spanSize * 8;
}

} // namespace SmackerCommon
