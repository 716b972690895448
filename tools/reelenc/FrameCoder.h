// Block decisions: how each 4x4 block of a frame is coded.
//
// Every block takes the kind (skip, fill, mono, or full in one of its modes) with the least
// distortion + lambda x bits, with bits priced from the average code lengths of the trees so
// far. The coder works against its own copy of the picture the decoder will show and paints
// each choice exactly as a decoder does, so choices never drift from what is shown.
#pragma once

#include "Encoder.h"
#include "FrameCode.h"
#include "Palette.h"

#include <array>
#include <cstdint>
#include <vector>

namespace reelenc {

// Values of each full-block mode's block, in the order they are coded.
constexpr int fullValues(int mode)
{
    return mode == kPlain ? 8 : mode == kDoubled ? 2 : 4;
}

class FrameCoder {
public:
    FrameCoder(uint32_t width, uint32_t height, bool smk4);

    // Average bits of one code of each tree, used to price the choices.
    std::array<double, 4> treeBits{6.0, 12.0, 12.0, 12.0};
    // Values a tree must never code: the escape values of a tree whose other values use up
    // everything else (see `avoidForbidden`).
    std::array<std::vector<bool>, 4> forbidden;
    bool anyForbidden = false;
    // Every target pixel is its source pixel's nearest entry (not dithered).
    bool targetIsNearest = true;

    // Decides every block of a frame. `src` is the RGB picture, `target` the picture mapped to
    // the palette (each pixel its nearest entry, or dithered), `recon` the picture the decoder
    // shows now; the decoded frame is written to `out`. Without `allowSkip` (the first frame)
    // every block is painted.
    void decide(const uint8_t* src, const uint8_t* target, const std::vector<uint8_t>& recon,
        ColourMap& map, double lambda, bool allowSkip, std::vector<uint8_t>& out, FrameCode& code);

private:
    struct Block;
    struct Choice;

    void load(size_t b, const uint8_t* src, const uint8_t* target,
        const std::vector<uint8_t>& recon, Block& block) const;
    void tryFill(const Block& block, ColourMap& map, Choice& choice) const;
    void tryMono(const Block& block, ColourMap& map, Choice& choice) const;
    void tryFull(const Block& block, uint32_t dFull, double floor, Choice& choice) const;
    // Bits of the run's type code for a block of this kind and aux: none when it continues the
    // run.
    double runBits(int kind, int aux) const
    {
        return kind == fPrevKind && aux == fPrevAux ? 0.0 : treeBits[kTreeType];
    }
    void commit(
        size_t b, const Block& block, Choice& choice, std::vector<uint8_t>& out, FrameCode& code);

    bool isForbidden(uint8_t tree, uint16_t value) const
    {
        return !forbidden[tree].empty() && forbidden[tree][value];
    }
    void avoidForbidden(Choice& choice, const std::array<std::array<int32_t, 3>, 256>& pal) const;
    void emitRuns(FrameCode& code) const;

    uint32_t fWidth, fHeight, fAcross, fDown;
    bool fSmk4;
    // Per frame: the prices of this frame's decisions and the run that the last block started.
    double fLambda = 0;
    double fBits = 0;
    int fPrevKind = -1;
    int fPrevAux = -1;
    std::vector<uint8_t> fKinds, fAux;
    std::vector<uint16_t> fPayload;
};

// Maps a picture to the palette: each pixel its nearest entry, or with Floyd-Steinberg error
// diffusion.
void mapPicture(const RgbPicture& pic, ColourMap& map, bool dither, std::vector<uint8_t>& target);

} // namespace reelenc
