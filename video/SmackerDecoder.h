// Smacker video decoder (SMK2 and SMK4) and the handle interface the game engine plays videos
// through.
//
// Use, in order: Smacker_Open on a stream positioned at the start of the file (the library owns
// the stream from then on); Smacker_GetFrameSize, Smacker_GetNumFrames, Smacker_GetFrameRate and
// Smacker_GetAudioTrackDetails(0) to set up; per frame Smacker_GetNextFrame, then
// Smacker_GetPalette when Smacker_DidPaletteChange says so, Smacker_GetFrame and
// Smacker_GetAudioData(0); Smacker_Rewind to play again; Smacker_Close.
//
// The library is not locked: use it from one thread at a time.
#pragma once

#include <SDL_rwops.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BitReader.h"
#include "FileStream.h"
#include "LogError.h"
#include "ReeldecExport.h"

namespace reeldec_detail {
struct FastState;
struct FastStateDeleter {
    void operator()(FastState* state) const;
};
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
} // namespace reeldec_detail

// Per-track state: header facts, and the PCM of the current frame.
struct SmackerAudioTrack {
    uint32_t declaredSize = 0; // the header's audio size value; not used
    uint32_t rateFlags = 0;    // rate (bits 0-23), stereo (bit 28), 16-bit (bit 29)
    uint32_t sampleRate = 0;   // Hz; 0 for a track without audio
    uint32_t channelCount = 0; // 1 or 2; 0 for a track without audio
    uint8_t bitsPerSample = 0; // 8 or 16; 0 for a track without audio
    // Decoded samples of the current frame; zero pages from the allocator, so that a buffer costs
    // memory only as far as audio is written into it.
    std::unique_ptr<uint8_t[], reeldec_detail::FreeDeleter> buffer;
    uint32_t bufferSize = 0;   // capacity of buffer in bytes
    uint32_t bytesDecoded = 0; // bytes of buffer holding the current frame's samples
};

// What a caller needs to play a track: its format and the size of buffer to hand to
// Smacker_GetAudioData.
struct SmackerAudioDetails {
    uint32_t sampleRate;
    uint32_t channelCount;
    uint32_t bitsPerSample;
    uint32_t bufferSize;
};

// A tree being built: a flat pre-order array of int32 entries. A non-negative entry is a leaf
// holding its value; a negative entry is an inner node whose low 31 bits count the entries of
// its left subtree (left child at k + 1, right child at k + 1 + count).
struct HuffContext {
    int32_t leafCount = 0;
    int32_t leafLimit = 0; // big trees only
    std::vector<int32_t> entries;
};

// Context of a big (16-bit) tree being built from two byte trees and three escape values.
struct DBCtx {
    std::vector<int32_t> lowByteTree;
    std::vector<int32_t> highByteTree;
    int32_t escapes[3] = {0, 0, 0};
    int32_t* recentSlots = nullptr; // entry positions of the three escape leaves
};

class REELDEC_EXPORT SmackerDecoder {
public:
    // Largest frame accepted in either direction, and largest audio buffer of one track.
    static constexpr uint32_t kMaxFrameDimension = 16384;
    static constexpr uint32_t kMaxAudioBufferSize = 16u * 1024 * 1024;

    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    SmackerCommon::FileStream file;
    uint32_t signature = 0;
    uint32_t frameCount = 0;
    uint32_t frameRate = 0;
    uint8_t palette[768] = {};
    bool paletteChanged = false;
    std::unique_ptr<uint8_t, reeldec_detail::FreeDeleter> picture;
    SmackerAudioTrack audioTracks[7];
    uint32_t treeSize = 0, monoMapSize = 0, monoColorSize = 0, fullSize = 0, typeSize = 0;
    std::vector<int32_t> monoMapTree, monoColorTree, fullTree, typeTree;
    int32_t monoMapRecent[3] = {0, 0, 0};
    int32_t monoColorRecent[3] = {0, 0, 0};
    int32_t fullRecent[3] = {0, 0, 0};
    int32_t typeRecent[3] = {0, 0, 0};
    // The frame table as far as the file holds it: a frame past its end has a packet of 0 bytes
    // and no flags (as a table cut short by the end of the file reads), so a table that the file
    // cannot hold costs no memory.
    std::vector<uint32_t> frameSizes;
    std::vector<uint8_t> frameFlags;
    uint32_t currentFrame = 0;
    // Stream offsets of the first and the next packet, in 32 bits: exact for every file below
    // 4 GiB. The decoder itself keeps them in 64 bits.
    uint32_t firstFramePos = 0;
    uint32_t nextPos = 0;

    SmackerDecoder();
    // Releases the buffers and trees and closes the stream.
    ~SmackerDecoder();
    SmackerDecoder(const SmackerDecoder&) = delete;
    SmackerDecoder& operator=(const SmackerDecoder&) = delete;

    // Reads the header, frame table and trees; true when the first frame can be read. The
    // decoder owns the stream from this call on, whatever its result.
    bool Open(SDL_RWops* stream);

    int DecodeHeaderTrees();
    // Exported with BitReader for callers; decoding reads through the in-memory span instead.
    int DecodeHeaderTree(SmackerCommon::BitReader& reader, std::vector<int32_t>& tree,
        int32_t* recentSlots, int32_t size);
    int DecodeTree(SmackerCommon::BitReader& reader, HuffContext* ctx);
    int DecodeBigTree(SmackerCommon::BitReader& reader, HuffContext* ctx, DBCtx* dbctx);
    int GetCode(SmackerCommon::BitReader& reader, std::vector<int32_t>& tree, int32_t* recentSlots);

    // Decodes size bytes of video data at the stream's position into picture.
    int DecodeFrame(uint32_t size);
    void GetFrame(uint8_t* destination);
    void GetPalette(uint8_t* destination);
    bool DidPaletteChange();

    // Decodes one audio chunk of size bytes (after its length field) into the track's buffer:
    // 0 decoded, 1 no data, -1 failure. Leaves the stream at the chunk's end.
    int DecodeAudio(uint32_t size, SmackerAudioTrack& track);
    uint32_t GetAudioData(uint32_t trackIndex, int16_t* destination);
    SmackerAudioDetails GetAudioTrackDetails(uint32_t trackIndex);

    int ReadPacket();
    void GetNextFrame();
    void Rewind();
    uint32_t GetCurrentFrameNum();
    uint32_t GetNumFrames();
    float GetFrameRate();
    void GetFrameSize(uint32_t& width, uint32_t& height);

private:
    // The steps of Open: the fixed header (with the picture and the tracks' formats), the frame
    // table, and the audio buffers sized from the first frame. The header trees lie between the
    // last two (DecodeHeaderTrees).
    bool ReadHeader();
    void ReadFrameTable();
    bool SizeAudioBuffers();
    // Applies the palette chunk at the stream's position; returns the chunk's length in bytes.
    uint32_t ApplyPaletteChunk();
    // Leaves the stream at the end of a chunk that started at chunkStart and claims length bytes.
    void EndChunk(int64_t chunkStart, uint64_t length);
    void ReadSpan(uint64_t size);

    // firstFramePos and nextPos in 64 bits: where the packets are looked for.
    uint64_t firstPacketAt = 0;
    uint64_t nextPacketAt = 0;
    // Span buffer and lookup tables of the fast decoding paths, reused from frame to frame.
    std::unique_ptr<reeldec_detail::FastState, reeldec_detail::FastStateDeleter> fast;
};

struct SmackerHandle {
    bool valid;
    int32_t slot; // index in classInstances; -1 for a failed or closed handle
};

// Every successfully opened decoder, indexed by its handle's slot. Closed entries are null and
// are never reused.
extern REELDEC_EXPORT std::vector<SmackerDecoder*> classInstances;

// Owns the stream from this call on, also when it fails (the handle is then invalid).
REELDEC_EXPORT SmackerHandle Smacker_Open(SDL_RWops* stream);
// Throws std::out_of_range for a slot outside classInstances (including a handle already closed
// through the same record); does nothing for a slot closed through another copy of the handle.
REELDEC_EXPORT void Smacker_Close(SmackerHandle& handle);
REELDEC_EXPORT void Smacker_Rewind(SmackerHandle& handle);
REELDEC_EXPORT uint32_t Smacker_GetNextFrame(SmackerHandle& handle);
REELDEC_EXPORT uint32_t Smacker_GetCurrentFrameNum(SmackerHandle& handle);
REELDEC_EXPORT uint32_t Smacker_GetNumFrames(SmackerHandle& handle);
REELDEC_EXPORT float Smacker_GetFrameRate(SmackerHandle& handle);
REELDEC_EXPORT void Smacker_GetFrameSize(SmackerHandle& handle, uint32_t& width, uint32_t& height);
REELDEC_EXPORT void Smacker_GetFrame(SmackerHandle& handle, uint8_t* frame);
REELDEC_EXPORT void Smacker_GetPalette(SmackerHandle& handle, uint8_t* palette);
REELDEC_EXPORT bool Smacker_DidPaletteChange(SmackerHandle& handle);
REELDEC_EXPORT int Smacker_GetNumAudioTracks(SmackerHandle& handle);
REELDEC_EXPORT SmackerAudioDetails Smacker_GetAudioTrackDetails(
    SmackerHandle& handle, uint32_t track);
REELDEC_EXPORT uint32_t Smacker_GetAudioData(SmackerHandle& handle, uint32_t track, int16_t* data);
