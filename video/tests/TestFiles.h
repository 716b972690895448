// Helpers shared by the video tests: written files held in exact-size memory, decoders and
// handles opened on them, and small accessors.
#pragma once

#include "SmackerDecoder.h"
#include "SmackerWriter.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace testfiles {

// Bytes in an allocation of exactly their size, so that a read past the end shows under
// AddressSanitizer.
class ExactBytes {
public:
    explicit ExactBytes(const std::vector<uint8_t>& bytes)
        : fSize(bytes.size())
        , fData(new uint8_t[std::max<size_t>(bytes.size(), 1)])
    {
        if (!bytes.empty())
            std::memcpy(fData.get(), bytes.data(), bytes.size());
    }
    // A new read stream over the bytes; whoever opens a decoder on it owns it. With a limit, each
    // read call hands over at most that many bytes, as a stream served from an archive a sector
    // at a time does; 0 is no limit.
    SDL_RWops* stream(size_t limit = 0) const
    {
        SDL_RWops* whole = SDL_RWFromConstMem(fData.get(), static_cast<int>(fSize));
        if (limit == 0)
            return whole;
        SDL_RWops* rw = SDL_AllocRW();
        rw->hidden.unknown.data1 = new Pieces{whole, limit};
        rw->size = [](SDL_RWops* c) { return SDL_RWsize(of(c).whole); };
        rw->seek = [](SDL_RWops* c, Sint64 o, int w) { return SDL_RWseek(of(c).whole, o, w); };
        rw->read = [](SDL_RWops* c, void* p, size_t s, size_t n) {
            return SDL_RWread(of(c).whole, p, s, std::min(n, of(c).limit / s));
        };
        rw->write = [](SDL_RWops*, const void*, size_t, size_t) { return size_t(0); };
        rw->close = [](SDL_RWops* c) {
            SDL_RWclose(of(c).whole);
            delete &of(c);
            SDL_FreeRW(c);
            return 0;
        };
        return rw;
    }
    size_t size() const { return fSize; }

private:
    struct Pieces {
        SDL_RWops* whole;
        size_t limit;
    };
    static Pieces& of(SDL_RWops* c) { return *static_cast<Pieces*>(c->hidden.unknown.data1); }

    size_t fSize;
    std::unique_ptr<uint8_t[]> fData;
};

// A decoder opened on a written file. The bytes outlive the decoder.
struct OpenedFile {
    ExactBytes bytes;
    SmackerDecoder decoder;
    bool opened = false;

    // limit: the most bytes the stream hands over per read call (0: all asked for).
    explicit OpenedFile(const std::vector<uint8_t>& file, size_t limit = 0)
        : bytes(file)
    {
        opened = decoder.Open(bytes.stream(limit));
    }
    explicit OpenedFile(const smkwriter::File& file)
        : OpenedFile(smkwriter::write(file))
    {
    }

    std::vector<uint8_t> picture()
    {
        std::vector<uint8_t> out(size_t(decoder.frameWidth) * decoder.frameHeight);
        decoder.GetFrame(out.data());
        return out;
    }
    std::vector<uint8_t> palette()
    {
        std::vector<uint8_t> out(768);
        decoder.GetPalette(out.data());
        return out;
    }
    // The current frame's audio of a track, as GetAudioData hands it out.
    std::vector<uint8_t> audio(uint32_t track)
    {
        const SmackerAudioDetails d = decoder.GetAudioTrackDetails(track);
        std::vector<int16_t> buffer(d.bufferSize / 2 + 1);
        const uint32_t n = decoder.GetAudioData(track, buffer.data());
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(buffer.data());
        return std::vector<uint8_t>(raw, raw + std::min<size_t>(n, d.bufferSize));
    }
};

// Pixels of a width x height picture, one string row per line of the picture: each pixel is two
// hex digits, pixels separated by spaces.
inline std::vector<uint8_t> pixels(const std::vector<std::string>& rows)
{
    std::vector<uint8_t> out;
    for (const std::string& row : rows)
        for (size_t i = 0; i + 1 < row.size() + 1; i += 3)
            out.push_back(static_cast<uint8_t>(std::stoul(row.substr(i, 2), nullptr, 16)));
    return out;
}

// A file of the given size whose header trees are fitted to its frames.
inline smkwriter::File fitted(smkwriter::File file)
{
    smkwriter::fitTrees(file);
    return file;
}

inline smkwriter::Frame videoFrame(std::vector<smkwriter::BlockRun> runs)
{
    smkwriter::Frame f;
    f.video.runs = std::move(runs);
    return f;
}

// Three 8 x 4 frames filled with 0x11, 0x22 and 0x33, where frame 1 holds an audio chunk of track
// 0 (a track without a buffer) whose length field claims `length` bytes, fewer than the field's
// own 4. Its video data "10" follows the field directly and ends with the packet.
inline smkwriter::File audioLengthBelowFour(uint8_t length)
{
    using smkwriter::BlockRun;
    using smkwriter::Tree;
    const BlockRun a = BlockRun::fill(2, 0x11), b = BlockRun::fill(2, 0x22),
                   c = BlockRun::fill(2, 0x33);
    smkwriter::File f;
    f.width = 8;
    f.height = 4;
    f.type = smkwriter::HeaderTree::of(Tree::node(
        Tree::leaf(a.typeCode()), Tree::node(Tree::leaf(b.typeCode()), Tree::leaf(c.typeCode()))));
    f.frames.push_back(videoFrame({a}));
    smkwriter::Frame odd;
    odd.flags = 0x02;
    odd.video.raw = std::vector<uint8_t>{length, 0, 0, 0, 0x01, 0, 0, 0};
    f.frames.push_back(odd);
    f.frames.push_back(videoFrame({c}));
    return f;
}

// A big or byte tree that is a left spine: `depth` inner nodes down the 0-branch, the right child
// of the inner node at depth d a leaf holding others + d, and the deepest leaf (the one that a
// run of 0 bits reaches, after depth bits) holding `deepest`.
inline smkwriter::Tree spine(unsigned depth, uint32_t deepest, uint32_t others)
{
    smkwriter::Tree tree = smkwriter::Tree::leaf(deepest);
    for (unsigned d = depth; d-- > 0;)
        tree = smkwriter::Tree::node(std::move(tree), smkwriter::Tree::leaf(others + d));
    return tree;
}

// A file of a few hundred bytes whose frames hold no video data at all, so that every code of
// every frame is read past the end of its span: the four header trees are spines `depth` deep
// (spine() with others 1), and the one that 0 bits reach in the type tree is `typeCode`.
// What such a frame paints is fixed by the trees alone; with deep trees it is the costliest
// thing to decode per byte of file.
inline smkwriter::File emptyFrames(
    uint32_t width, uint32_t height, size_t frames, unsigned depth, uint16_t typeCode)
{
    smkwriter::File f;
    f.width = width;
    f.height = height;
    f.allowDisputed = true;
    f.type = smkwriter::HeaderTree::of(spine(depth, typeCode, 0x0101));
    f.full = smkwriter::HeaderTree::of(spine(depth, 0xC3A5, 0x1102));
    f.monoColour = smkwriter::HeaderTree::of(spine(depth, 0x7E81, 0x2203));
    f.monoMap = smkwriter::HeaderTree::of(spine(depth, 0x5AF0, 0x3304));
    for (size_t i = 0; i < frames; ++i) {
        smkwriter::Frame frame;
        frame.video.raw = std::vector<uint8_t>{};
        f.frames.push_back(frame);
    }
    return f;
}

// A file of 16 x 16 frames, each with an audio chunk on each of the seven tracks that codes only
// its start values and claims `unpacked` bytes: every further sample is decoded from past the
// chunk's end, through difference trees that are spines `depth` deep. The tracks are 8-bit mono,
// or with mixed formats 8-bit mono, 16-bit stereo, 16-bit mono, 8-bit stereo, and again.
inline smkwriter::File emptyAudio(
    size_t frames, uint32_t unpacked, unsigned depth, bool mixed = true)
{
    smkwriter::File f;
    f.width = 16;
    f.height = 16;
    f.allowDisputed = true;
    for (size_t i = 0; i < frames; ++i) {
        smkwriter::Frame frame;
        frame.video.runs = {smkwriter::BlockRun::fill(16, 0x33)};
        for (uint32_t k = 0; k < 7; ++k) {
            const bool stereo = mixed && k % 2 == 1;
            const bool wide = mixed && (k % 4 == 1 || k % 4 == 2);
            f.tracks[k] = smkwriter::TrackInfo{22050, stereo, wide};
            smkwriter::AudioChunk chunk;
            chunk.stereo = stereo;
            chunk.sixteenBit = wide;
            chunk.pcm.assign((stereo ? 2u : 1u) * (wide ? 2u : 1u), static_cast<uint8_t>(0x40 + k));
            chunk.unpackedSize = unpacked;
            for (uint32_t t = 0; t < (stereo ? 2u : 1u) * (wide ? 2u : 1u); ++t)
                chunk.trees.push_back(spine(depth, 3 + 16 * t + k, 0x80));
            frame.audio[k] = chunk;
        }
        f.frames.push_back(frame);
    }
    smkwriter::fitTrees(f);
    return f;
}

} // namespace testfiles
