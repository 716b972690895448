// What the block decisions hand to the tree coder: the values one frame codes, in the order a
// decoder reads them, each tagged with the tree that codes it.
//
// The block-run table and the recent-value cache below are the encoder's own copies of what
// libreeldec keeps inside its decoder. They are not shared on purpose: the tools use only the
// public interface of libreeldec, and both are fixed by the file format, so a change to either
// copy would be a bug in that copy. The round-trip tests hold the two in step.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace reelenc {

// Tree numbers of the recorded values, and a pseudo-tree for the SMK4 full-block mode bits.
enum : uint8_t { kTreeType = 0, kTreeColour = 1, kTreeMap = 2, kTreeFull = 3, kModeBits = 4 };
// Symbols of a big tree: 0..65535 are literal values, kEscape + k yields cache slot k.
constexpr uint32_t kEscape = 65536;
constexpr uint32_t kBigSymbols = kEscape + 3;

// The run lengths a type code can carry, indexed by its bits 2 to 7: 1 to 59, then 128, 256,
// 512, 1024 and 2048.
inline const std::array<uint32_t, 64> kBlockRuns = [] {
    std::array<uint32_t, 64> runs{};
    for (uint32_t i = 0; i < 59; ++i)
        runs[i] = i + 1;
    for (uint32_t i = 59; i < 64; ++i)
        runs[i] = 128u << (i - 59);
    return runs;
}();

// Full-block modes (SMK4): every pixel, one colour per 2x2 quad, one row per pair of rows.
enum FullMode : uint8_t { kPlain = 0, kDoubled = 1, kLineDoubled = 2 };

struct Sym {
    uint16_t value;
    uint8_t tree;
};

// A big tree's recent-value cache, as a decoder keeps it: every value read is pushed to the
// front unless it already is the front value; all slots start at 0 in every frame.
struct Cache {
    std::array<uint16_t, 3> v{};
    int find(uint16_t x) const
    {
        for (int k = 0; k < 3; ++k)
            if (v[size_t(k)] == x)
                return k;
        return -1;
    }
    void push(uint16_t x)
    {
        if (x != v[0]) {
            v[2] = v[1];
            v[1] = v[0];
            v[0] = x;
        }
    }
};

// What one frame's decisions produced.
struct FrameCode {
    std::vector<Sym> syms;
    std::array<uint64_t, 4> blocks{}; // blocks of each kind, indexed by BlockKind
    double estimatedBits = 0;
};

} // namespace reelenc
