// Huffman codes for the encoder's trees.
//
// A tree of the format is a binary tree written in pre-order: 1 for an inner node followed by
// its left and right subtree, 0 for a leaf followed by its value. Reading a code walks from the
// root, bit 0 to the left child, bit 1 to the right one. `HuffmanCode` builds length-limited
// Huffman code lengths from symbol counts, turns them into canonical codes (shorter codes first,
// then by symbol), and writes the tree in that pre-order shape.
//
// Every tree has at least two leaves, so that no code is empty: a single symbol gets a second,
// unused sibling. Readers handle a leaf at the root too, but an empty code is the corner of the
// format where readers are most likely to differ.
#pragma once

#include "BitWriter.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace smkcontainer {

class HuffmanCode {
public:
    // Builds codes for the symbols with a count above 0; symbols are 0 .. counts.size() - 1.
    // `spare` is used as the unused sibling when only one symbol occurs (it must differ from it);
    // with no symbol at all, the tree holds `spare` and one more leaf. Lengths stay <= maxLength.
    void build(const std::vector<uint64_t>& counts, unsigned maxLength, uint32_t spare = 0);

    bool has(uint32_t symbol) const { return symbol < fLength.size() && fLength[symbol] > 0; }
    unsigned length(uint32_t symbol) const { return fLength[symbol]; }
    // The code with its first step in bit 0, ready for BitWriter::put.
    uint32_t bits(uint32_t symbol) const { return fBits[symbol]; }
    void put(BitWriter& out, uint32_t symbol) const { out.put(fBits[symbol], fLength[symbol]); }
    // Leaves in the order the tree is written, and the tree's leaf count.
    const std::vector<uint32_t>& leaves() const { return fLeaves; }
    // Writes the tree; `writeLeaf` writes each leaf's value after its 0 bit. No end marker.
    void writeTree(BitWriter& out, const std::function<void(uint32_t)>& writeLeaf) const;

private:
    std::vector<uint8_t> fLength;  // per symbol; 0 = no code
    std::vector<uint32_t> fBits;   // per symbol
    std::vector<uint32_t> fLeaves; // symbols in pre-order
    // Pre-order shape: true for an inner node, false for a leaf (leaves in fLeaves order).
    std::vector<bool> fShape;
};

} // namespace smkcontainer
