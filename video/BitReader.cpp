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
    // Skipped bits are still read from the stream, but whole fetch units at a time rather than
    // bit by bit: words while the span is in its word part, then single bytes. Staying on the
    // same fetch boundaries keeps the bits after the skip exactly those of a bitwise skip, even
    // when the stream ends inside the span. Of each run of whole units, all but the last are
    // dropped in one read; the last is fetched as usual, so that the end-of-stream flag ends as a
    // bitwise skip leaves it (set when that unit got no byte).
    while (n > 0 && cacheBits > 0) {
        GetBit();
        --n;
    }
    while (n > 0) {
        if (bytesFetched >= spanSize) {
            // Past the span nothing is fetched any more; the remaining bits are zeros.
            bitPosition += n;
            return;
        }
        const bool wordPart = bytesFetched + 4ull < spanSize;
        const uint32_t unitBytes = wordPart ? 4 : 1;
        const uint32_t unitsLeft
            = wordPart ? (spanSize - 1) / 4 - bytesFetched / 4 : spanSize - bytesFetched;
        const uint32_t units = std::min(n / (8 * unitBytes), unitsLeft);
        if (units == 0)
            break;
        const uint32_t dropped = (units - 1) * unitBytes;
        file.Discard(dropped);
        bytesFetched += dropped;
        FillCache();
        bitPosition += dropped * 8 + static_cast<uint32_t>(cacheBits);
        n -= dropped * 8 + static_cast<uint32_t>(cacheBits);
        cache = 0;
        cacheBits = 0;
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
