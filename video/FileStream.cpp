/*
 * Wraps an SDL stream so that the integer reads and Discard all go through ReadBytes, which alone
 * decides after each read whether the end-of-stream flag is set. Integers are put together from
 * single bytes by shifts, so the host's byte order does not matter. Seeks leave the flag as the
 * last read set it.
 */
#include "FileStream.h"

#include <algorithm>

namespace SmackerCommon {

bool FileStream::Open(SDL_RWops* stream)
{
    rwops = stream;
    eosFlag = false;
    return stream != nullptr;
}

void FileStream::Close()
{
    if (rwops) {
        SDL_RWclose(rwops);
        // Cleared so that a second Close does nothing and later reads take the no-stream path.
        rwops = nullptr;
    }
}

bool FileStream::Is_Open() const
{
    return rwops != nullptr;
}

bool FileStream::Is_Eos() const
{
    return eosFlag;
}

uint32_t FileStream::ReadBytes(uint8_t* destination, uint32_t count)
{
    if (!rwops) {
        eosFlag = true;
        return 0;
    }
    uint32_t got = 0;
    while (got < count) {
        const size_t n = SDL_RWread(rwops, destination + got, 1, count - got);
        if (n == 0)
            break;
        // The clamp keeps got within count even if a stream reports more than was asked; otherwise
        // count - got would wrap around.
        got += static_cast<uint32_t>(std::min<size_t>(n, count - got));
    }
    // With 3 bytes left, a read of 4 returns 3 and clears the flag; the next read gets nothing and
    // sets it. A count of 0 sets it too.
    eosFlag = got == 0;
    return got;
}

uint8_t FileStream::ReadByte()
{
    // Stays 0 when nothing is read, so only Is_Eos tells a missing byte from a real 0.
    uint8_t value = 0;
    ReadBytes(&value, 1);
    return value;
}

uint16_t FileStream::ReadUint16LE()
{
    uint8_t b[2];
    if (ReadBytes(b, 2) < 2)
        return 0;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint16_t FileStream::ReadUint16BE()
{
    uint8_t b[2];
    if (ReadBytes(b, 2) < 2)
        return 0;
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t FileStream::ReadUint32LE()
{
    uint8_t b[4];
    if (ReadBytes(b, 4) < 4)
        return 0;
    // Widened before shifting: a byte of 0x80 or more, promoted to int, would run into the sign
    // bit when shifted by 24.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8)
        | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

uint32_t FileStream::ReadUint32BE()
{
    uint8_t b[4];
    if (ReadBytes(b, 4) < 4)
        return 0;
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16)
        | (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

uint64_t FileStream::Discard(uint64_t count)
{
    uint8_t scratch[4096];
    uint64_t dropped = 0;
    while (dropped < count) {
        const uint32_t chunk
            = static_cast<uint32_t>(std::min<uint64_t>(count - dropped, sizeof scratch));
        const uint32_t got = ReadBytes(scratch, chunk);
        dropped += got;
        // ReadBytes already retries short reads, so a short chunk means the end. Dropping 10000
        // bytes takes chunks of 4096, 4096 and 1808.
        if (got < chunk)
            break;
    }
    return dropped;
}

bool FileStream::Seek(int32_t offset, SeekDirection direction)
{
    int whence;
    switch (direction) {
    case SeekCurrent:
        whence = RW_SEEK_CUR;
        break;
    case SeekStart:
        whence = RW_SEEK_SET;
        break;
    case SeekEnd:
        whence = RW_SEEK_END;
        break;
    default:
        return false;
    }
    if (!rwops)
        return false;
    return SDL_RWseek(rwops, offset, whence) >= 0;
}

bool FileStream::SeekTo(int64_t position)
{
    if (!rwops)
        return false;
    return SDL_RWseek(rwops, position, RW_SEEK_SET) >= 0;
}

bool FileStream::Skip(int32_t count)
{
    if (!rwops)
        return false;
    return SDL_RWseek(rwops, count, RW_SEEK_CUR) >= 0;
}

int64_t FileStream::GetPosition()
{
    if (!rwops)
        return -1;
    return SDL_RWtell(rwops);
}

} // namespace SmackerCommon
