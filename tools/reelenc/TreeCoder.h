// The four header trees and the bits of each frame's video data.
//
// Each tree codes 16-bit values with a big Huffman tree whose leaves are either literal values
// or one of the three recent-value cache slots. `ValueCounts` counts the values of the frames
// as the writer will code them (a cache hit as its slot, anything else as a literal), so that
// a tree carries a literal leaf only for values coded literally at least once; `HeaderTree`
// builds a tree from those counts and `videoData` writes a frame's values with the four trees,
// picking the shorter of the two codes where a value has both.
#pragma once

#include "BitWriter.h"
#include "FrameCode.h"
#include "Huffman.h"

#include <array>
#include <cstdint>
#include <vector>

namespace reelenc {

using smkcontainer::BitWriter;
using smkcontainer::HuffmanCode;

// Value counts of the four trees over the frames counted so far.
class ValueCounts {
public:
    ValueCounts();
    // Counts one frame's values, following the decoder's caches from their reset.
    void count(const FrameCode& code);
    // Average bits of one code of tree t by the counts so far (at least 1); 0 before any value.
    double averageBits(size_t tree) const;
    // The bits one more frame's values would take by an adaptive code over the counts so far
    // (each value at -log2 of its share, with half a count for every possible value, counted
    // as it goes): unlike averageBits, it prices values never seen before as dear as they are.
    // The counts are left as they were.
    double frameBits(const FrameCode& code);
    bool empty(size_t tree) const { return fUsed[tree].empty(); }
    // Values counted in tree t.
    uint64_t values(size_t tree) const { return fTotal[tree]; }
    const std::vector<uint64_t>& counts(size_t tree) const { return fCounts[tree]; }

private:
    std::array<std::vector<uint64_t>, 4> fCounts; // per symbol: literal values, then cache slots
    std::array<std::vector<uint32_t>, 4> fUsed;   // symbols with a count, in order of first use
    std::array<uint64_t, 4> fTotal{};             // values counted per tree
};

// One header tree: the big tree over literal values and cache leaves, the byte trees that spell
// its leaf values, and the three escape values.
struct HeaderTree {
    HuffmanCode big;
    HuffmanCode low, high;
    std::array<uint16_t, 3> escapes{};
    uint32_t sizeField = 0; // the header's size value for this tree

    // False when the values leave no three values free for the cache leaves.
    bool build(std::vector<uint64_t> counts);
    // Appends the tree as the header stores it, presence bit first.
    void write(BitWriter& out) const;
    // Writes value through a cache leaf or its literal leaf, whichever is shorter.
    void code(BitWriter& out, Cache& cache, uint16_t value) const;
};

// The trees in the order of the tree numbers (kTreeType, kTreeColour, kTreeMap, kTreeFull).
using HeaderTrees = std::array<HeaderTree, 4>;

// The packed header trees, in the header's order: mono map, mono colour, full, type.
std::vector<uint8_t> packTrees(const HeaderTrees& trees);

// One frame's video data, unpadded.
std::vector<uint8_t> videoData(const FrameCode& code, const HeaderTrees& trees);

} // namespace reelenc
