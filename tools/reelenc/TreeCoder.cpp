/*
 * Gathers statistics on the values of frame codes, builds the header trees from them and writes
 * both trees and video data as bits. Counting, pricing and writing all walk a frame's values
 * through caches that start afresh with the frame, and push each value after use; they must stay
 * in step or the counts would not match what is coded. A tree has to be built successfully before
 * it can be written or used for coding, and it has leaves only for what was counted, plus any
 * fillers.
 */
#include "TreeCoder.h"

#include <algorithm>
#include <cmath>

namespace reelenc {

namespace {

// Code length limits: short enough for every reader's tables, long enough for any tree.
constexpr unsigned kMaxBigCodeLength = 24;
constexpr unsigned kMaxByteCodeLength = 16;

} // namespace

ValueCounts::ValueCounts()
{
    for (auto& c : fCounts)
        c.assign(kBigSymbols, 0);
}

void ValueCounts::count(const FrameCode& code)
{
    std::array<Cache, 4> caches;
    for (const Sym& s : code.syms) {
        // Mode bits go into the video data as they are and use no tree.
        if (s.tree == kModeBits)
            continue;
        Cache& cache = caches[s.tree];
        const int k = cache.find(s.value);
        const uint32_t symbol = k >= 0 ? kEscape + uint32_t(k) : s.value;
        // The symbol is listed in fUsed on its first count only, which lets averageBits visit the
        // used symbols instead of the whole table.
        if (fCounts[s.tree][symbol]++ == 0)
            fUsed[s.tree].push_back(symbol);
        ++fTotal[s.tree];
        cache.push(s.value);
    }
}

double ValueCounts::frameBits(const FrameCode& code)
{
    std::array<Cache, 4> caches;
    // The totals are raised in a local copy, but the large count tables are raised in place and
    // lowered again at the end.
    std::array<uint64_t, 4> total = fTotal;
    std::vector<std::pair<uint8_t, uint32_t>> added;
    added.reserve(code.syms.size());
    double bits = 0;
    for (const Sym& s : code.syms) {
        if (s.tree == kModeBits) {
            // The same lengths as videoData writes: one bit for doubled, two for the other modes.
            bits += s.value == kDoubled ? 1 : 2;
            continue;
        }
        Cache& cache = caches[s.tree];
        const int k = cache.find(s.value);
        const uint32_t symbol = k >= 0 ? kEscape + uint32_t(k) : s.value;
        uint64_t& c = fCounts[s.tree][symbol];
        // A symbol without a count still has a share: before any value is counted, the first one
        // costs log2(kBigSymbols) bits.
        bits -= std::log2((double(c) + 0.5) / (double(total[s.tree]) + 0.5 * kBigSymbols));
        ++c;
        ++total[s.tree];
        added.push_back({s.tree, symbol});
        cache.push(s.value);
    }
    // `added` holds a symbol once per use, so a repeated one is lowered as often as it was raised.
    // fUsed needs no repair, as it was not touched.
    for (const auto& [tree, symbol] : added)
        --fCounts[tree][symbol];
    return bits;
}

double ValueCounts::averageBits(size_t tree) const
{
    const std::vector<uint64_t>& counts = fCounts[tree];
    uint64_t total = 0;
    for (uint32_t s : fUsed[tree])
        total += counts[s];
    if (total == 0)
        return 0;
    double h = 0;
    for (uint32_t s : fUsed[tree]) {
        const double p = double(counts[s]) / double(total);
        h -= p * std::log2(p);
    }
    // A real code spends at least one bit per value. Counts of 3 and 1 have an entropy of about
    // 0.81 bits, which is returned as 1.
    return std::max(h, 1.0);
}

bool HeaderTree::build(std::vector<uint64_t> counts)
{
    // At least two leaves, so that no code is empty.
    size_t used = 0;
    for (uint64_t c : counts)
        used += c > 0;
    // Fillers are the lowest literals without a count: with no counts at all, values 0 and 1
    // become leaves.
    for (uint32_t v = 0; used < 2 && v < kEscape; ++v)
        if (counts[v] == 0) {
            counts[v] = 1;
            ++used;
        }
    // Escape values: three values that are no literal leaf, preferring ones whose bytes the
    // byte trees already spell.
    std::vector<bool> lowSeen(256, false), highSeen(256, false);
    bool anyLiteral = false;
    for (uint32_t v = 0; v < kEscape; ++v)
        if (counts[v]) {
            lowSeen[v & 0xFF] = true;
            highSeen[v >> 8] = true;
            anyLiteral = true;
        }
    // With cache leaves only, no byte has been seen. Seeding byte 0 makes value 0 the first
    // escape, and the fallback loop below then adds 1 and 2.
    if (!anyLiteral)
        lowSeen[0] = highSeen[0] = true;
    int found = 0;
    for (uint32_t h = 0; h < 256 && found < 3; ++h)
        for (uint32_t l = 0; l < 256 && found < 3; ++l)
            if (highSeen[h] && lowSeen[l] && counts[h << 8 | l] == 0)
                escapes[size_t(found++)] = uint16_t(h << 8 | l);
    for (uint32_t v = 0; v < kEscape && found < 3; ++v)
        if (counts[v] == 0
            && std::find(escapes.begin(), escapes.begin() + found, v) == escapes.begin() + found)
            escapes[size_t(found++)] = uint16_t(v);
    // A decoder turns every leaf whose value is an escape value into a cache leaf, so with
    // fewer than three unused values some literal could not be coded.
    if (found < 3)
        return false;
    big.build(counts, kMaxBigCodeLength);
    std::vector<uint64_t> lowCounts(256, 0), highCounts(256, 0);
    // The byte trees count each leaf once, however frequent its value, because the header spells
    // each leaf once. Cache leaves are spelled by their escape values, so those must be chosen
    // before this.
    for (uint32_t leaf : big.leaves()) {
        const uint32_t v = leaf >= kEscape ? escapes[leaf - kEscape] : leaf;
        ++lowCounts[v & 0xFF];
        ++highCounts[v >> 8];
    }
    low.build(lowCounts, kMaxByteCodeLength);
    high.build(highCounts, kMaxByteCodeLength);
    // Room for every entry of the tree, the cache entries a decoder may add, and a margin.
    const uint64_t entries = 2 * uint64_t(big.leaves().size()) - 1 + 3;
    sizeField = static_cast<uint32_t>(4 * entries + 16);
    return true;
}

void HeaderTree::write(BitWriter& out) const
{
    out.bit(true); // present
    for (const HuffmanCode* byteTree : {&low, &high}) {
        out.bit(true);
        byteTree->writeTree(out, [&out](uint32_t v) { out.put(v, 8); });
        out.bit(false);
    }
    for (uint16_t e : escapes)
        out.put(e, 16);
    // Each leaf of the big tree is spelled as the code of its low byte, then that of its high
    // byte, so both byte trees must precede it in the stream.
    big.writeTree(out, [&](uint32_t leaf) {
        const uint32_t v = leaf >= kEscape ? escapes[leaf - kEscape] : leaf;
        low.put(out, v & 0xFF);
        high.put(out, v >> 8);
    });
    out.bit(false);
}

void HeaderTree::code(BitWriter& out, Cache& cache, uint16_t value) const
{
    // 99 is above any code length allowed here, so the first leaf found replaces it.
    unsigned bestLen = 99;
    uint32_t bestSym = 0;
    for (int k = 0; k < 3; ++k)
        if (cache.v[size_t(k)] == value && big.has(kEscape + uint32_t(k))
            && big.length(kEscape + uint32_t(k)) < bestLen) {
            bestLen = big.length(kEscape + uint32_t(k));
            bestSym = kEscape + uint32_t(k);
        }
    // The strict comparison keeps the cache leaf when both codes are equally long.
    if (big.has(value) && big.length(value) < bestLen)
        bestSym = value;
    big.put(out, bestSym);
    // Pushed whichever leaf was written, since the cache follows values, not codes.
    cache.push(value);
}

std::vector<uint8_t> packTrees(const HeaderTrees& trees)
{
    BitWriter bits;
    // The header's order differs from the order of the tree numbers, hence the explicit list.
    for (uint8_t t : {kTreeMap, kTreeColour, kTreeFull, kTreeType})
        trees[t].write(bits);
    return bits.finish();
}

std::vector<uint8_t> videoData(const FrameCode& code, const HeaderTrees& trees)
{
    BitWriter video;
    std::array<Cache, 4> caches;
    for (const Sym& s : code.syms) {
        if (s.tree == kModeBits) {
            // 1: doubled; 01: line-doubled; 00: plain (first bit first).
            if (s.value == kDoubled)
                video.put(1, 1);
            else
                video.put(s.value == kLineDoubled ? 2 : 0, 2);
            continue;
        }
        trees[s.tree].code(video, caches[s.tree], s.value);
    }
    return video.finish();
}

} // namespace reelenc
