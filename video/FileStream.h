// Byte reader over an SDL read stream, with little- and big-endian integer reads.
//
// A stream may hand over fewer bytes per SDL_RWread call than asked although more follow (an
// archive that serves a sector at a time), so every read calls SDL_RWread until it has all it
// asked for or a call returns 0; only then is the rest missing. The end-of-stream flag is set
// exactly when a read delivered no byte at all; an integer read that gets only part of its bytes
// yields 0. The stream is closed only by Close().
#pragma once

#include <SDL_rwops.h>

#include <cstdint>

#include "ReeldecExport.h"

namespace SmackerCommon {

class REELDEC_EXPORT FileStream {
public:
    // The values are the interface's and differ from SDL's whence values.
    enum SeekDirection { SeekCurrent = 0, SeekStart = 1, SeekEnd = 2 };

    // Stores the stream (nothing is read); false for a null pointer.
    bool Open(SDL_RWops* stream);
    // Closes the held stream, if any, with SDL_RWclose.
    void Close();
    bool Is_Open() const;
    bool Is_Eos() const;

    uint8_t ReadByte();
    // Reads up to count bytes; fewer only where the stream ends.
    uint32_t ReadBytes(uint8_t* destination, uint32_t count);
    uint16_t ReadUint16LE();
    uint16_t ReadUint16BE();
    uint32_t ReadUint32LE();
    uint32_t ReadUint32BE();

    // Reads and drops up to count bytes; returns the bytes dropped, fewer only where the stream
    // ends. Unlike a seek, it never leaves the stream past its end.
    uint64_t Discard(uint64_t count);

    // True when SDL reports a position of 0 or more; an unknown direction does not seek.
    bool Seek(int32_t offset, SeekDirection direction);
    // Seeks to a position from the start, with 64-bit positions.
    bool SeekTo(int64_t position);
    bool Skip(int32_t count);
    int64_t GetPosition();

private:
    SDL_RWops* rwops = nullptr;
    bool eosFlag = false;
};

} // namespace SmackerCommon
