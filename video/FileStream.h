// Byte reader over an SDL read stream, with little- and big-endian integer reads.
//
// Every read makes one SDL_RWread call and sets the end-of-stream flag exactly when that call
// delivered no byte at all; a short integer read yields 0. The stream is closed only by Close().
#pragma once

#include <SDL_rwops.h>

#include <cstdint>

#include "ReeldecExport.h"

namespace SmackerCommon {

class REELDEC_EXPORT FileStream {
public:
    // Note: the values differ from SDL's whence values.
    enum SeekDirection { SeekCurrent = 0, SeekStart = 1, SeekEnd = 2 };

    // Stores the stream (nothing is read); false for a null pointer.
    bool Open(SDL_RWops* stream);
    // Closes the held stream, if any, with SDL_RWclose.
    void Close();
    bool Is_Open() const;
    bool Is_Eos() const;

    uint8_t ReadByte();
    uint32_t ReadBytes(uint8_t* destination, uint32_t count);
    uint16_t ReadUint16LE();
    uint16_t ReadUint16BE();
    uint32_t ReadUint32LE();
    uint32_t ReadUint32BE();

    // True when SDL reports a position of 0 or more; an unknown direction does not seek.
    bool Seek(int32_t offset, SeekDirection direction);
    bool Skip(int32_t count);
    int64_t GetPosition();

private:
    SDL_RWops* rwops = nullptr;
    bool eosFlag = false;
};

} // namespace SmackerCommon
