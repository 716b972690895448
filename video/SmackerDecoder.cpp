// Smacker decoder.
//
// Design. Open() reads the fixed header, the frame table and the four header trees, and sizes
// the audio buffers from the first packet. Each packet is then read in one pass: palette chunk,
// audio chunks in track order, video data. All Huffman-coded data is read least significant bit
// first; every tree is a flat pre-order array of int32 entries in which the three "recent value"
// leaves of a big tree double as its cache of recently decoded values.
//
// Malformed input is decoded as far as it goes and never reported, but never leads outside a
// buffer: tree readers stop at a fixed nesting depth, tree walks that would leave their array
// yield 0, painting stops at the last block, and audio beyond a track's buffer is dropped.
// Sizes that would make the decoder allocate absurd amounts are refused at Open(), and what is
// read as it arrives (spans, the frame table) grows only as far as the file holds it.
//
// Offsets. Stream positions are 64-bit. A chunk ends `length` bytes after its start or at the end
// of the stream, whichever comes first, in Open() as in the packet reader: chunks are read
// through, and a chunk's end is reached by a seek only backwards, so that file and memory
// streams (which handle seeks past the end differently) find every packet at the same offset.
//
// Speed. The exported BitReader fetches a word at a time from the stream; the decoder itself
// reads each span (header trees, one frame's video data, one audio chunk) into a reused buffer in
// one call and takes bits from memory through a 64-bit register (BitBuffer), with the same result
// bit for bit, including for a stream that ends inside a span. Codes are decoded through lookup
// tables (LookupTable) that map the next 12 bits (10 for audio trees, fewer when no code is that
// long) to the leaf reached and the bits consumed. Longer codes of the header trees go on through
// sub-tables; those of the audio trees, which are rebuilt for every chunk, with the one bitwise
// walk (walkTree). A video tree's table names the leaf's entry, whose value is read from the tree
// array itself, so the recent-value cache stays exactly where the format puts it; an audio tree's
// table holds the values. An audio sample's two or four codes (both bytes of a 16-bit sample,
// both channels) are looked up after one refill, with the channel fixed by the loop rather than
// chosen per sample. Blocks are painted one 32-bit row at a time. Nothing is allocated per frame
// once the buffers have grown to the largest span.
//
// Past the data. Past the bytes of its span every bit a reader yields is 0, so every code of a
// tree reaches the same leaf: the first leaf of its array (the zero leaf). A file of a few hundred
// bytes can claim huge pictures and audio buffers decoded entirely from there, through trees 64
// deep; so past the data codes take the zero leaf without a walk, the video decoder paints the
// rest of the frame with those leaves (the recent-value caches still update as usual), and an
// audio chunk adds the zero-leaf differences without lookups.

#include "SmackerDecoder.h"

#include <SDL_endian.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

using SmackerCommon::BitReader;
using SmackerCommon::FileStream;
using SmackerCommon::LogError;

#if defined(__GNUC__)
#define REELDEC_INLINE inline __attribute__((always_inline))
#else
#define REELDEC_INLINE inline
#endif

std::vector<SmackerDecoder*> classInstances;

namespace reeldec_detail {

// The bits of one span, read into memory beforehand, least significant bit first: what the
// decoder decodes with (the exported BitReader fetches from the stream as it goes, and stays for
// callers of the exported tree readers). Bits come from a 64-bit register that Refill() tops up
// to at least 56 bits with one load, so that several codes can be looked up after one refill.
// Peek and Consume do no refilling of their own: a caller refills (Refill, Ensure) and then
// takes no more bits than are buffered; GetBit, GetBits and tree walks refill as they go.
//
// The span buffer carries eight zero bytes past the bytes the stream delivered, and bits past
// those bytes are 0 (as with BitReader past its span): a load never starts past them, so it
// reaches at most into the zero bytes. Positions and sizes are 64-bit, so no span length wraps.
class BitBuffer {
public:
    BitBuffer(const uint8_t* data, uint64_t available, uint64_t size)
        : fData(data)
        , fAvailable(available)
        , fSizeBits(size * 8)
    {
    }

    REELDEC_INLINE void Refill()
    {
        const uint64_t at = fNext < fAvailable ? fNext : fAvailable;
        uint64_t word;
        std::memcpy(&word, fData + at, 8);
        fBits |= SDL_SwapLE64(word) << fCount;
        fNext += (63 - fCount) >> 3;
        fCount |= 56;
    }

    // Refills when fewer than n bits are buffered.
    REELDEC_INLINE void Ensure(unsigned n)
    {
        if (fCount < n)
            Refill();
    }

    // The next n bits; n must not exceed the bits buffered.
    REELDEC_INLINE uint32_t Peek(unsigned n) const
    {
        return static_cast<uint32_t>(fBits & ((uint64_t{1} << n) - 1));
    }
    // The next bits under mask, (1 << n) - 1 for n bits; n must not exceed the bits buffered.
    REELDEC_INLINE uint32_t PeekMasked(uint32_t mask) const
    {
        return static_cast<uint32_t>(fBits) & mask;
    }
    REELDEC_INLINE void Consume(unsigned n)
    {
        fBits >>= n;
        fCount -= n;
    }

    uint32_t GetBits(unsigned n)
    {
        if (fCount < n)
            Refill();
        const uint32_t value = Peek(n);
        Consume(n);
        return value;
    }
    uint32_t GetBit() { return GetBits(1); }

    void SkipBits(uint64_t n)
    {
        if (n <= fCount) {
            Consume(static_cast<unsigned>(n));
            return;
        }
        const uint64_t position = GetPosition() + n;
        fNext = position >> 3;
        fBits = 0;
        fCount = 0;
        if (position & 7) {
            Refill();
            Consume(static_cast<unsigned>(position & 7));
        }
    }
    uint64_t GetPosition() const { return fNext * 8 - fCount; }
    uint64_t GetSize() const { return fSizeBits; }
    // True when every bit from here on is 0 (past the bytes the stream delivered).
    REELDEC_INLINE bool PastData() const { return fNext * 8 - fCount >= fAvailable * 8; }
    uint64_t DataBits() const { return fAvailable * 8; }

private:
    const uint8_t* fData;
    uint64_t fAvailable; // bytes of the span that the stream delivered
    uint64_t fSizeBits;
    uint64_t fNext = 0;  // the byte that the next refill loads first
    uint64_t fBits = 0;  // buffered bits, the next one in bit 0
    unsigned fCount = 0; // bits of fBits that are buffered
};

// Walks a tree from entry k (the root by default), one bit per inner node. A walk that would
// leave the array (a tree cut short by a failed read) yields 0; an empty tree yields 0 without
// reading. This is the one bitwise walk: lookups that run past their table finish with it.
template <class Reader>
REELDEC_INLINE int32_t walkTree(Reader& reader, const int32_t* tree, size_t size, size_t k = 0)
{
    while (k < size) {
        const int32_t entry = tree[k];
        if (entry >= 0)
            return entry;
        if (reader.GetBit())
            k += 1 + (static_cast<uint32_t>(entry) & 0x7FFFFFFFu);
        else
            k += 1;
    }
    return 0;
}

// Multi-level lookup over a tree array, as in inflate. The first level maps the next `bits` bits
// (first bit in bit 0) to an entry that describes the walk those bits take from the root. An
// entry holds a length and a payload, and is one of:
//   * a leaf: the walk reaches it after `length` bits; the payload is the leaf's index (video
//     trees: the value is read from the array at decoding time, so that the recent-value cache
//     inside the array stays live) or its value (audio trees, which have no cache);
//   * kLink: the walk needs more bits than the level covers; after this level's bits, the next
//     `length` bits index the sub-table that starts at the payload, whose entries are again of
//     these kinds, for the subtree where the walk stands;
//   * kWalk: after `length` bits the walk goes on bit by bit from the entry named by the payload
//     (the end of the array for a walk that leaves it, where it yields 0 without reading; any
//     entry once the sub-tables have used up their room).
// Sub-tables are as wide as their subtree is deep, up to kSubBits, and all of them together are
// bounded by a few times the tree's size, so that a damaged tree cannot make a table absurdly
// large.
//
// Past the end of a reader's data every bit is 0, so every code reaches the leaf that a run of 0
// bits reaches from the root: zeroLeaf(), the first leaf of the array in pre-order. Decoding
// takes it without a walk there, and reads its value from the array as any leaf's.
class LookupTable {
public:
    enum class Leaves { Index, Value };
    static constexpr uint32_t kLengthMask = 0x1F;
    static constexpr uint32_t kLink = 0x20;
    static constexpr uint32_t kWalk = 0x40;
    static constexpr uint32_t kSlow = kLink | kWalk;
    static constexpr unsigned kPayloadShift = 7;
    static constexpr size_t kMaxTreeEntries = size_t{1} << (32 - kPayloadShift);
    static constexpr unsigned kMaxBits = 24;
    static constexpr unsigned kSubBits = 8;

    // Builds the first level for at most maxBits bits, and fewer when no code is that long.
    // Sub-tables pay off for trees that decode many codes (the header trees); an audio chunk's
    // trees are rebuilt for every chunk and go on bit by bit past their first level instead.
    void build(const std::vector<int32_t>& tree, unsigned maxBits, Leaves leaves,
        unsigned deepest = 32, bool subTables = true)
    {
        fLeaves = leaves;
        fBits = std::min({maxBits, deepest, kMaxBits});
        fSource = tree.data();
        fSourceSize = tree.size();
        fZeroLeaf = 0;
        while (fZeroLeaf < fSourceSize && fSource[fZeroLeaf] < 0)
            ++fZeroLeaf;
        fShortest = fBits;
        if (tree.size() >= kMaxTreeEntries) {
            // Too large to index from a table entry: one entry that starts the bitwise walk at
            // the root.
            fBits = 0;
            fEntries.assign(1, kWalk);
            return;
        }
        // Every entry is written by fill(), so the storage needs no clearing.
        fEntries.resize(size_t{1} << fBits);
        fBudget = subTables ? (size_t{1} << fBits) + 4 * fSourceSize + 1024 : 0;
        fill(0, 0, fBits, 0);
    }

    const uint32_t* data() const { return fEntries.data(); }
    unsigned bits() const { return fBits; }
    uint32_t mask() const { return (uint32_t{1} << fBits) - 1; }
    size_t zeroLeaf() const { return fZeroLeaf; }
    // The fewest bits a code consumes (0 for a tree that is a single leaf).
    unsigned shortest() const { return fShortest; }

    // True when the table was built for this very array (same storage, same length).
    bool builtFor(const std::vector<int32_t>& tree) const
    {
        return fSource == tree.data() && fSourceSize == tree.size() && !fEntries.empty();
    }

private:
    struct Pending {
        size_t node;
        uint32_t code;
        unsigned depth;
    };

    void put(size_t base, unsigned width, uint32_t code, unsigned depth, uint32_t value)
    {
        uint32_t* const entries = fEntries.data() + base;
        const size_t size = size_t{1} << width;
        for (size_t j = code; j < size; j += size_t{1} << depth)
            entries[j] = value;
    }

    size_t rightChild(size_t node) const
    {
        return node + 1 + (static_cast<uint32_t>(fSource[node]) & 0x7FFFFFFFu);
    }

    // How deep the subtree at node reaches, up to cap levels (an inner node at depth cap counts
    // as cap).
    unsigned depthBelow(size_t node, unsigned cap) const
    {
        Pending stack[kSubBits + 1];
        unsigned pending = 0;
        unsigned deepest = 0;
        stack[pending++] = {node, 0, 0};
        while (pending > 0) {
            const Pending at = stack[--pending];
            if (at.node >= fSourceSize || fSource[at.node] >= 0 || at.depth == cap) {
                deepest = std::max(deepest, at.depth);
                continue;
            }
            stack[pending++] = {rightChild(at.node), 0, at.depth + 1};
            stack[pending++] = {at.node + 1, 0, at.depth + 1};
        }
        return deepest;
    }

    // Fills the level of `width` bits at `base` for the subtree at `root`: visits it down to
    // depth width, left subtrees first, with the right subtrees still to visit on a stack (one
    // per level at most), then fills the sub-tables of the inner nodes at depth width.
    void fill(size_t root, size_t base, unsigned width, unsigned level)
    {
        Pending stack[kMaxBits + 1];
        unsigned pending = 0;
        std::vector<Pending> links;
        size_t node = root;
        uint32_t code = 0;
        unsigned depth = 0;
        for (;;) {
            if (node >= fSourceSize) {
                put(base, width, code, depth,
                    static_cast<uint32_t>(fSourceSize << kPayloadShift) | kWalk | depth);
                if (level == 0)
                    fShortest = std::min(fShortest, depth);
            } else if (fSource[node] >= 0) {
                if (level == 0)
                    fShortest = std::min(fShortest, depth);
                const size_t payload
                    = fLeaves == Leaves::Value ? static_cast<size_t>(fSource[node]) : node;
                put(base, width, code, depth,
                    static_cast<uint32_t>(payload << kPayloadShift) | depth);
            } else if (depth == width) {
                if (fBudget == 0)
                    fEntries[base + code]
                        = static_cast<uint32_t>(node << kPayloadShift) | kWalk | width;
                else
                    links.push_back({node, code, depth});
            } else {
                stack[pending++] = {rightChild(node), code | (1u << depth), depth + 1};
                ++node;
                ++depth;
                continue;
            }
            if (pending == 0)
                break;
            const Pending next = stack[--pending];
            node = next.node;
            code = next.code;
            depth = next.depth;
        }
        for (const Pending& link : links) {
            const unsigned sub = depthBelow(link.node, kSubBits);
            const size_t subBase = fEntries.size();
            const size_t subSize = size_t{1} << sub;
            // Trees read from a file are at most 64 deep, which eight sub-levels cover.
            if (level == 8 || subBase + subSize > fBudget || subBase + subSize >= kMaxTreeEntries) {
                fEntries[base + link.code]
                    = static_cast<uint32_t>(link.node << kPayloadShift) | kWalk | width;
                continue;
            }
            fEntries.resize(subBase + subSize);
            fEntries[base + link.code]
                = static_cast<uint32_t>(subBase << kPayloadShift) | kLink | sub;
            fill(link.node, subBase, sub, level + 1);
        }
    }

    std::vector<uint32_t> fEntries;
    unsigned fBits = 0;
    Leaves fLeaves = Leaves::Index;
    const int32_t* fSource = nullptr;
    size_t fSourceSize = 0;
    size_t fZeroLeaf = 0;
    unsigned fShortest = 0;
    size_t fBudget = 0;
};

// Decodes one code through a table (see LookupTable). Values selects how the table names its
// leaves. With Refill, the slow path (codes longer than the first level) refills the reader before
// returning, so that the lookups that follow in the same step find their bits.
template <bool Values, bool Refill>
REELDEC_INLINE int32_t lookupCode(BitBuffer& reader, const uint32_t* table, unsigned bits,
    uint32_t mask, const int32_t* tree, size_t size, size_t zeroLeaf)
{
    uint32_t e = table[reader.PeekMasked(mask)];
    if (e & LookupTable::kSlow) {
        // Every bit ahead is 0: the code reaches the zero leaf. Its bits need no consuming, as
        // nothing after the data is read.
        if (reader.PastData())
            return zeroLeaf < size ? tree[zeroLeaf] : 0;
        while (e & LookupTable::kLink) {
            reader.Consume(bits);
            bits = e & LookupTable::kLengthMask;
            reader.Ensure(bits);
            e = table[(e >> LookupTable::kPayloadShift) + reader.Peek(bits)];
        }
        reader.Consume(e & LookupTable::kLengthMask);
        if (e & LookupTable::kWalk) {
            // Walk on bit by bit on a copy, so that the reader itself never has its address
            // taken and can stay in registers.
            BitBuffer copy = reader;
            const int32_t value = walkTree(copy, tree, size, e >> LookupTable::kPayloadShift);
            if constexpr (Refill)
                copy.Refill();
            reader = copy;
            return value;
        }
        if constexpr (Refill)
            reader.Refill();
    } else {
        reader.Consume(e & LookupTable::kLengthMask);
    }
    if constexpr (Values)
        return static_cast<int32_t>(e >> LookupTable::kPayloadShift);
    else
        return tree[e >> LookupTable::kPayloadShift];
}

// The recent-value cache of a big tree: a decoded value that differs from the newest cached one
// becomes the newest, and the others move down one place.
REELDEC_INLINE void pushRecent(int32_t value, int32_t* newest, int32_t* middle, int32_t* oldest)
{
    if (value != *newest) {
        *oldest = *middle;
        *middle = *newest;
        *newest = value;
    }
}

// Table widths: the header trees are built once per video and used for every block, the audio
// trees are rebuilt for every chunk.
constexpr unsigned kVideoTableBits = 12;
constexpr unsigned kAudioTableBits = 10;

// An allocator that leaves new elements uninitialised: the span buffer grows to what a read then
// overwrites, so zeroing it first would be wasted work (a few instructions per audio sample).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using SpanBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

struct FastState {
    SpanBuffer span; // the span being decoded, reused from frame to frame
    uint64_t spanSize = 0;
    uint64_t spanAvailable = 0;
    LookupTable video[4]; // mono map, mono colour, full, type
    LookupTable audio[4];
    HuffContext audioTrees[4];
};

void FastStateDeleter::operator()(FastState* state) const
{
    delete state;
}

} // namespace reeldec_detail

using reeldec_detail::BitBuffer;
using reeldec_detail::lookupCode;
using reeldec_detail::LookupTable;
using reeldec_detail::pushRecent;
using reeldec_detail::SpanBuffer;
using reeldec_detail::walkTree;

namespace {

constexpr uint32_t kSignatureSmk2 = 0x534D4B32;
constexpr uint32_t kSignatureSmk4 = 0x534D4B34;
constexpr uint32_t kMaxFrames = 0xFFFFFF;
constexpr uint32_t kMaxTreeSizeValue = 0x0FFFFFFE;
// Real encoders produce codes of at most a few dozen bits; anything nested deeper is malformed.
constexpr int kMaxTreeDepth = 64;
constexpr uint32_t kInnerNode = 0x80000000u;
// Lookup width for the byte trees that spell a header tree's leaves.
constexpr unsigned kByteTableBits = 10;

// Run lengths indexed by bits 2 to 7 of a type code.
constexpr uint32_t block_runs[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42,
    43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};

// Expands a 6-bit colour component to 8 bits.
constexpr uint8_t smk_pal[64] = {0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28,
    0x2C, 0x30, 0x34, 0x38, 0x3C, 0x41, 0x45, 0x49, 0x4D, 0x51, 0x55, 0x59, 0x5D, 0x61, 0x65, 0x69,
    0x6D, 0x71, 0x75, 0x79, 0x7D, 0x82, 0x86, 0x8A, 0x8E, 0x92, 0x96, 0x9A, 0x9E, 0xA2, 0xA6, 0xAA,
    0xAE, 0xB2, 0xB6, 0xBA, 0xBE, 0xC3, 0xC7, 0xCB, 0xCF, 0xD3, 0xD7, 0xDB, 0xDF, 0xE3, 0xE7, 0xEB,
    0xEF, 0xF3, 0xF7, 0xFB, 0xFF};

int32_t innerEntry(size_t leftCount)
{
    return static_cast<int32_t>(static_cast<uint32_t>(leftCount) | kInnerNode);
}

// Reads a byte tree; deepest is raised to the depth of the deepest leaf read.
template <class Reader>
int decodeByteTree(Reader& reader, HuffContext& ctx, int depth, int& deepest)
{
    if (reader.GetBit()) {
        if (depth >= kMaxTreeDepth)
            return -1;
        const size_t k = ctx.entries.size();
        ctx.entries.push_back(0);
        const int result = decodeByteTree(reader, ctx, depth + 1, deepest);
        if (result < 0)
            return result;
        ctx.entries[k] = innerEntry(ctx.entries.size() - k - 1);
        return decodeByteTree(reader, ctx, depth + 1, deepest);
    }
    if (ctx.leafCount >= 256) {
        LogError("Tree size exceeded!");
        return -1;
    }
    ctx.entries.push_back(static_cast<int32_t>(reader.GetBits(8)));
    ++ctx.leafCount;
    deepest = std::max(deepest, depth);
    return 0;
}

// The two byte trees of a big tree being read, with lookup tables when the bits come from memory.
struct ByteTrees {
    LookupTable low;
    LookupTable high;
};

// The value one byte tree gives for a big-tree leaf: 0 without reading for an absent tree, else
// a table lookup (bits from memory) or the bitwise walk (the exported BitReader).
template <class Reader>
REELDEC_INLINE int32_t byteOfLeaf(
    Reader& reader, const std::vector<int32_t>& tree, const LookupTable* table)
{
    if (tree.empty())
        return 0;
    if constexpr (std::is_same_v<Reader, BitBuffer>) {
        if (table) {
            reader.Ensure(table->bits());
            return lookupCode<true, false>(reader, table->data(), table->bits(), table->mask(),
                tree.data(), tree.size(), table->zeroLeaf());
        }
    }
    return walkTree(reader, tree.data(), tree.size());
}

template <class Reader>
int decodeBigTree(
    Reader& reader, HuffContext& ctx, DBCtx& db, int depth, const ByteTrees* tables = nullptr)
{
    if (reader.GetBit()) {
        if (depth >= kMaxTreeDepth)
            return -1;
        const size_t k = ctx.entries.size();
        ctx.entries.push_back(0);
        const int left = decodeBigTree(reader, ctx, db, depth + 1, tables);
        if (left < 0)
            return left;
        ctx.entries[k] = innerEntry(static_cast<uint32_t>(left));
        return left + 1 + decodeBigTree(reader, ctx, db, depth + 1, tables);
    }
    if (ctx.leafCount >= ctx.leafLimit) {
        LogError("Tree size exceeded!");
        return -1;
    }
    const int32_t low = byteOfLeaf(reader, db.lowByteTree, tables ? &tables->low : nullptr);
    const int32_t high = byteOfLeaf(reader, db.highByteTree, tables ? &tables->high : nullptr);
    const int32_t value = low + 256 * high;
    const int32_t position = static_cast<int32_t>(ctx.entries.size());
    if (value == db.escapes[0]) {
        db.recentSlots[0] = position;
        ctx.entries.push_back(0);
    } else if (value == db.escapes[1]) {
        db.recentSlots[1] = position;
        ctx.entries.push_back(0);
    } else if (value == db.escapes[2]) {
        db.recentSlots[2] = position;
        ctx.entries.push_back(0);
    } else {
        ctx.entries.push_back(value);
    }
    ++ctx.leafCount;
    return 1;
}

template <class Reader>
int decodeHeaderTree(Reader& reader, std::vector<int32_t>& tree, int32_t* slots, int32_t size)
{
    const uint32_t sizeValue = static_cast<uint32_t>(size);
    if (sizeValue > kMaxTreeSizeValue) {
        LogError("Size too large");
        return -1;
    }
    HuffContext low, high;
    low.entries.reserve(511);
    high.entries.reserve(511);
    int deepest = 0;
    if (reader.GetBit()) {
        decodeByteTree(reader, low, 0, deepest);
        reader.SkipBits(1);
    }
    if (reader.GetBit()) {
        decodeByteTree(reader, high, 0, deepest);
        reader.SkipBits(1);
    }
    DBCtx db;
    for (int32_t& escape : db.escapes) {
        const uint32_t lo = reader.GetBits(8);
        const uint32_t hi = reader.GetBits(8);
        escape = static_cast<int32_t>(lo | (hi << 8));
    }
    slots[0] = slots[1] = slots[2] = -1;

    HuffContext big;
    big.leafLimit = static_cast<int32_t>((sizeValue + 3) / 4 + 3);
    // A complete tree with leafLimit leaves; the reservation is capped because a crafted size
    // value must not reserve memory the tree data cannot fill.
    big.entries.reserve(std::min<size_t>(2 * static_cast<size_t>(big.leafLimit) - 1, 1u << 16));
    db.lowByteTree = low.entries;
    db.highByteTree = high.entries;
    db.recentSlots = slots;
    if constexpr (std::is_same_v<Reader, BitBuffer>) {
        // Every leaf of the big tree walks both byte trees: through tables, built once here.
        ByteTrees tables;
        tables.low.build(db.lowByteTree, kByteTableBits, LookupTable::Leaves::Value);
        tables.high.build(db.highByteTree, kByteTableBits, LookupTable::Leaves::Value);
        decodeBigTree(reader, big, db, 0, &tables);
    } else {
        decodeBigTree(reader, big, db, 0);
    }
    reader.SkipBits(1);
    for (int i = 0; i < 3; ++i) {
        if (slots[i] == -1) {
            slots[i] = static_cast<int32_t>(big.entries.size());
            big.entries.push_back(0);
        }
    }
    tree = std::move(big.entries);
    return 1;
}

bool slotsInside(const std::vector<int32_t>& tree, const int32_t* slots)
{
    for (int i = 0; i < 3; ++i)
        if (slots[i] < 0 || static_cast<size_t>(slots[i]) >= tree.size())
            return false;
    return true;
}

template <class Reader>
int32_t getCode(Reader& reader, std::vector<int32_t>& tree, const int32_t* slots)
{
    const int32_t value = walkTree(reader, tree.data(), tree.size());
    if (slots) {
        pushRecent(value, &tree[static_cast<size_t>(slots[0])],
            &tree[static_cast<size_t>(slots[1])], &tree[static_cast<size_t>(slots[2])]);
    }
    return value;
}

template <class Reader>
void skipToEnd(Reader& reader)
{
    if (reader.GetPosition() < reader.GetSize())
        reader.SkipBits(reader.GetSize() - reader.GetPosition());
}

void resetCache(std::vector<int32_t>& tree, const int32_t* slots)
{
    for (int i = 2; i >= 0; --i)
        if (slots[i] >= 0 && static_cast<size_t>(slots[i]) < tree.size())
            tree[static_cast<size_t>(slots[i])] = 0;
}

// Reads up to count bytes at the stream's position into buffer, whose size becomes the bytes read.
// The buffer grows in blocks as the bytes arrive, so that a count claimed by a damaged file costs
// no more memory than the file holds.
template <class Buffer>
uint64_t readGrowing(FileStream& file, Buffer& buffer, uint64_t count)
{
    uint64_t got = 0;
    buffer.clear();
    while (got < count) {
        const uint64_t block = std::min<uint64_t>(count - got, std::max<uint64_t>(got, 1u << 16));
        buffer.resize(static_cast<size_t>(got + block));
        const uint32_t n = file.ReadBytes(buffer.data() + got, static_cast<uint32_t>(block));
        got += n;
        if (n < block)
            break;
    }
    buffer.resize(static_cast<size_t>(got));
    return got;
}

// The bytes of an audio chunk after its 4-byte length field. A length below the field's own 4
// bytes is an empty chunk: nothing to decode, and whatever follows starts right after the field.
uint32_t audioChunkBody(uint32_t length)
{
    return length >= 4 ? length - 4 : 0;
}

void setAbsentTree(std::vector<int32_t>& tree, int32_t* slots)
{
    tree.assign({0, 0});
    slots[0] = slots[1] = slots[2] = 1;
}

} // namespace

SmackerDecoder::SmackerDecoder()
    : fast(new reeldec_detail::FastState)
{
}

SmackerDecoder::~SmackerDecoder()
{
    file.Close();
}

bool SmackerDecoder::Open(SDL_RWops* stream)
{
    if (!file.Open(stream)) {
        LogError("Can't open Smacker video");
        return false;
    }
    if (!ReadHeader())
        return false;
    ReadFrameTable();
    DecodeHeaderTrees();
    firstPacketAt = static_cast<uint64_t>(file.GetPosition());
    nextPacketAt = firstPacketAt;
    firstFramePos = static_cast<uint32_t>(firstPacketAt);
    nextPos = firstFramePos;
    return SizeAudioBuffers();
}

bool SmackerDecoder::ReadHeader()
{
    signature = file.ReadUint32BE();
    if (signature != kSignatureSmk2 && signature != kSignatureSmk4) {
        LogError("Unknown Smacker signature");
        return false;
    }
    frameWidth = file.ReadUint32LE();
    frameHeight = file.ReadUint32LE();
    frameCount = file.ReadUint32LE();

    if (frameWidth > kMaxFrameDimension || frameHeight > kMaxFrameDimension) {
        LogError("Frame size too large");
        return false;
    }
    // Zero pages straight from the allocator: large frames cost nothing until painted.
    const size_t pictureBytes = static_cast<size_t>(frameWidth) * frameHeight;
    picture.reset(static_cast<uint8_t*>(std::calloc(std::max<size_t>(pictureBytes, 1), 1)));
    if (!picture)
        throw std::bad_alloc();
    std::memset(palette, 0, sizeof palette);

    const int32_t rate = static_cast<int32_t>(file.ReadUint32LE());
    if (rate > 0)
        frameRate = static_cast<uint32_t>(1000 / rate);
    else if (rate < 0)
        frameRate = static_cast<uint32_t>(-100000 / static_cast<int64_t>(rate));
    else
        frameRate = 10;

    // Counted in 64 bits so that a frame count of 0xFFFFFFFF plus the ring frame cannot wrap to 0.
    const uint32_t flags = file.ReadUint32LE();
    const uint64_t framesWithRing = static_cast<uint64_t>(frameCount) + (flags & 1);
    frameCount = static_cast<uint32_t>(framesWithRing);

    for (SmackerAudioTrack& track : audioTracks)
        track.declaredSize = file.ReadUint32LE();
    treeSize = file.ReadUint32LE();
    monoMapSize = file.ReadUint32LE();
    monoColorSize = file.ReadUint32LE();
    fullSize = file.ReadUint32LE();
    typeSize = file.ReadUint32LE();
    for (SmackerAudioTrack& track : audioTracks)
        track.rateFlags = file.ReadUint32LE();
    file.Skip(4);

    if (framesWithRing > kMaxFrames) {
        LogError("Too many frames!");
        return false;
    }

    for (SmackerAudioTrack& track : audioTracks) {
        track.buffer.reset();
        track.bufferSize = 0;
        track.bytesDecoded = 0;
        const uint32_t rateBits = track.rateFlags & 0xFFFFFF;
        if (rateBits != 0) {
            track.sampleRate = rateBits;
            track.channelCount = (track.rateFlags & (1u << 28)) ? 2 : 1;
            track.bitsPerSample = (track.rateFlags & (1u << 29)) ? 16 : 8;
        }
    }
    return true;
}

void SmackerDecoder::ReadFrameTable()
{
    // The sizes and the flags are each read in growing blocks, so that the table holds only the
    // entries the file holds. A size whose four bytes are not all there is left out, as are the
    // entries after it: a frame past the table reads as an empty packet, exactly as the zeros
    // that one integer read per entry would yield.
    SpanBuffer& raw = fast->span;
    const uint64_t got = readGrowing(file, raw, uint64_t{frameCount} * 4);
    frameSizes.resize(static_cast<size_t>(got / 4));
    for (size_t i = 0; i < frameSizes.size(); ++i) {
        uint32_t size;
        std::memcpy(&size, raw.data() + 4 * i, 4);
        frameSizes[i] = SDL_SwapLE32(size);
    }
    readGrowing(file, frameFlags, frameCount);
    // Both are kept for the decoder's life: no spare room.
    frameSizes.shrink_to_fit();
    frameFlags.shrink_to_fit();
}

bool SmackerDecoder::SizeAudioBuffers()
{
    if (frameFlags.empty())
        return true;
    const uint8_t first = frameFlags[0];
    if (first & 1) {
        const int64_t chunkStart = file.GetPosition();
        EndChunk(chunkStart, 4 * uint64_t{file.ReadByte()});
    }
    for (int k = 0; k < 7; ++k) {
        if (!(first & (1u << (k + 1))))
            continue;
        // The chunk is bounded, its unpacked size read and its end found exactly as the packet
        // reader and the audio decoder do: the span is read through, which leaves the stream at
        // the chunk's end, or at the stream's end for a chunk that claims more than the stream
        // holds, on every kind of stream.
        const uint32_t body = audioChunkBody(file.ReadUint32LE());
        ReadSpan(body);
        BitBuffer reader(fast->span.data(), fast->spanAvailable, fast->spanSize);
        const uint32_t unpacked = reader.GetBits(32);
        if (unpacked > kMaxAudioBufferSize) {
            LogError("Audio buffer too large");
            return false;
        }
        SmackerAudioTrack& track = audioTracks[k];
        track.bufferSize = unpacked;
        track.buffer.reset(static_cast<uint8_t*>(std::calloc(std::max<uint32_t>(unpacked, 1), 1)));
        if (!track.buffer)
            throw std::bad_alloc();
    }
    return true;
}

int SmackerDecoder::DecodeHeaderTrees()
{
    ReadSpan(treeSize);
    BitBuffer reader(fast->span.data(), fast->spanAvailable, fast->spanSize);
    struct {
        std::vector<int32_t>& tree;
        int32_t* slots;
        uint32_t size;
    } trees[4] = {{monoMapTree, monoMapRecent, monoMapSize},
        {monoColorTree, monoColorRecent, monoColorSize}, {fullTree, fullRecent, fullSize},
        {typeTree, typeRecent, typeSize}};
    for (auto& t : trees) {
        // A tree that is absent, or refused for its size, decodes every code as 0.
        if (!reader.GetBit()
            || decodeHeaderTree(reader, t.tree, t.slots, static_cast<int32_t>(t.size)) < 0)
            setAbsentTree(t.tree, t.slots);
    }
    skipToEnd(reader);
    return 1;
}

int SmackerDecoder::DecodeHeaderTree(
    BitReader& reader, std::vector<int32_t>& tree, int32_t* recentSlots, int32_t size)
{
    return decodeHeaderTree(reader, tree, recentSlots, size);
}

int SmackerDecoder::DecodeTree(BitReader& reader, HuffContext* ctx)
{
    int deepest = 0;
    return decodeByteTree(reader, *ctx, 0, deepest);
}

int SmackerDecoder::DecodeBigTree(BitReader& reader, HuffContext* ctx, DBCtx* dbctx)
{
    return decodeBigTree(reader, *ctx, *dbctx, 0);
}

int SmackerDecoder::GetCode(BitReader& reader, std::vector<int32_t>& tree, int32_t* recentSlots)
{
    if (recentSlots && !slotsInside(tree, recentSlots))
        recentSlots = nullptr;
    return getCode(reader, tree, recentSlots);
}

uint32_t SmackerDecoder::ApplyPaletteChunk()
{
    uint8_t previous[768];
    std::memcpy(previous, palette, sizeof previous);
    const int64_t chunkStart = file.GetPosition();
    const uint32_t length = file.ReadByte();
    uint32_t i = 0;
    while (i < 256) {
        const uint8_t b = file.ReadByte();
        if (b & 0x80) {
            i += (b & 0x7Fu) + 1;
        } else if (b & 0x40) {
            const uint32_t source = file.ReadByte();
            const uint32_t count = (b & 0x3Fu) + 1;
            for (uint32_t j = 0; j < count && i < 256; ++j, ++i) {
                // Sources past the last entry leave their destinations as they were.
                if (source + j < 256)
                    std::memcpy(&palette[i * 3], &previous[(source + j) * 3], 3);
            }
        } else {
            palette[i * 3] = smk_pal[b];
            palette[i * 3 + 1] = smk_pal[file.ReadByte() & 0x3F];
            palette[i * 3 + 2] = smk_pal[file.ReadByte() & 0x3F];
            ++i;
        }
    }
    paletteChanged = true;
    EndChunk(chunkStart, 4 * uint64_t{length});
    return 4 * length;
}

void SmackerDecoder::EndChunk(int64_t chunkStart, uint64_t length)
{
    // Back by a seek (the chunk's content read past its end), forward by reading: a seek forward
    // could leave a file stream past its end where a memory stream stops at it, and the next
    // packet would then be looked for at different offsets.
    const int64_t end = chunkStart + static_cast<int64_t>(length);
    const int64_t at = file.GetPosition();
    if (at > end)
        file.SeekTo(end);
    else if (at < end)
        file.Discard(static_cast<uint64_t>(end - at));
}

void SmackerDecoder::ReadSpan(uint64_t size)
{
    reeldec_detail::FastState& state = *fast;
    SpanBuffer& buffer = state.span;
    const uint64_t got = readGrowing(file, buffer, size);
    // Reading word by word, a word that the stream delivers only in part reads as 0; the last
    // four bytes of a span are read one at a time. Eight zero bytes follow what is available.
    const uint64_t wordBytes = size >= 5 ? ((size - 1) / 4) * 4 : 0;
    const uint64_t available = got < wordBytes ? (got & ~uint64_t{3}) : got;
    buffer.resize(static_cast<size_t>(available) + 8);
    std::memset(buffer.data() + available, 0, 8);
    state.spanSize = size;
    state.spanAvailable = available;
}

namespace {

// One header tree with its recent-value cache and lookup table.
struct VideoCoder {
    // Raw pointers, loaded once per frame: the picture is written through byte pointers, which
    // would otherwise force the compiler to reload every vector's storage after each store.
    const uint32_t* table;
    unsigned bits;
    uint32_t mask;
    int32_t* entries;
    size_t size;
    size_t zeroLeaf;
    int32_t* newest;
    int32_t* middle;
    int32_t* oldest;

    VideoCoder(std::vector<int32_t>& tree, const int32_t* slots, const LookupTable& lookup)
        : table(lookup.data())
        , bits(lookup.bits())
        , mask(lookup.mask())
        , entries(tree.data())
        , size(tree.size())
        , zeroLeaf(lookup.zeroLeaf())
        , newest(entries + slots[0])
        , middle(entries + slots[1])
        , oldest(entries + slots[2])
    {
    }

    // Past the reader's data (Past), every code reaches the zero leaf: no bits are looked at.
    template <bool Past>
    REELDEC_INLINE uint32_t decode(BitBuffer& reader)
    {
        int32_t value;
        if constexpr (Past) {
            value = zeroLeaf < size ? entries[zeroLeaf] : 0;
        } else {
            reader.Ensure(bits);
            value = lookupCode<false, false>(reader, table, bits, mask, entries, size, zeroLeaf);
        }
        pushRecent(value, newest, middle, oldest);
        return static_cast<uint32_t>(value);
    }
};

// Stores one 4-pixel block row; byte 0 of the value is the leftmost pixel.
inline void storeRow(uint8_t* out, uint32_t row)
{
    row = SDL_SwapLE32(row);
    std::memcpy(out, &row, 4);
}

// For each 4-bit mask nibble, the row mask that selects the high colour's pixels.
constexpr uint32_t kNibbleRows[16] = {0x00000000, 0x000000FF, 0x0000FF00, 0x0000FFFF, 0x00FF0000,
    0x00FF00FF, 0x00FFFF00, 0x00FFFFFF, 0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFF00FFFF, 0xFFFF0000,
    0xFFFF00FF, 0xFFFFFF00, 0xFFFFFFFF};

// Paints the blocks from block `first` on. Past (the reader is past its data) paints with the
// codes that 0 bits give; the plain version switches to it at the first run that starts there.
template <bool Past>
void paintFrame(
    SmackerDecoder& d, BitBuffer& reader, reeldec_detail::FastState& fast, uint32_t first = 0)
{
    VideoCoder monoMap{d.monoMapTree, d.monoMapRecent, fast.video[0]};
    VideoCoder monoColor{d.monoColorTree, d.monoColorRecent, fast.video[1]};
    VideoCoder full{d.fullTree, d.fullRecent, fast.video[2]};
    VideoCoder typeCoder{d.typeTree, d.typeRecent, fast.video[3]};
    const uint32_t across = d.frameWidth / 4;
    const uint32_t blocks = across * (d.frameHeight / 4);
    const size_t stride = d.frameWidth;
    uint8_t* const picture = d.picture.get();
    const bool smk4 = d.signature == kSignatureSmk4;

    // The block being painted: its index, column and the first pixel of its block row.
    uint32_t b = 0;
    uint32_t column = 0;
    uint8_t* blockRow = picture;
    auto moveTo = [&](uint32_t block) {
        b = block;
        if (across == 0)
            return;
        column = block % across;
        blockRow = picture + static_cast<size_t>(block / across) * 4 * stride;
    };
    auto next = [&]() {
        ++b;
        if (++column == across) {
            column = 0;
            blockRow += 4 * stride;
        }
    };

    moveTo(first);
    while (b < blocks) {
        if constexpr (!Past) {
            if (reader.PastData())
                return paintFrame<true>(d, reader, fast, b);
        }
        const uint32_t type = typeCoder.decode<Past>(reader);
        const uint32_t run = block_runs[(type >> 2) & 63];
        const uint32_t end = blocks - b < run ? blocks : b + run;
        switch (type & 3) {
        case 0: // mono: two colours and a pixel mask
            while (b < end) {
                uint8_t* out = blockRow + static_cast<size_t>(column) * 4;
                const uint32_t colors = monoColor.decode<Past>(reader);
                const uint32_t mask = monoMap.decode<Past>(reader);
                const uint32_t hi = ((colors >> 8) & 0xFF) * 0x01010101u;
                const uint32_t lo = (colors & 0xFF) * 0x01010101u;
                for (int row = 0; row < 4; ++row, out += stride) {
                    const uint32_t select = kNibbleRows[(mask >> (4 * row)) & 0xF];
                    storeRow(out, (hi & select) | (lo & ~select));
                }
                next();
            }
            break;
        case 1: {         // full: every pixel coded, in pairs
            int mode = 0; // 0 plain, 1 doubled, 2 line-doubled
            if (smk4) {
                if (reader.GetBit())
                    mode = 1;
                else if (reader.GetBit())
                    mode = 2;
            }
            while (b < end) {
                uint8_t* out = blockRow + static_cast<size_t>(column) * 4;
                if (mode == 1) {
                    for (int half = 0; half < 2; ++half) {
                        const uint32_t p = full.decode<Past>(reader);
                        const uint32_t row = (p & 0xFF) * 0x0101u | ((p >> 8) & 0xFF) * 0x01010000u;
                        storeRow(out, row);
                        storeRow(out + stride, row);
                        out += 2 * stride;
                    }
                } else if (mode == 2) {
                    for (int pair = 0; pair < 2; ++pair) {
                        const uint32_t p1 = full.decode<Past>(reader);
                        const uint32_t p2 = full.decode<Past>(reader);
                        const uint32_t row = (p2 & 0xFFFF) | (p1 << 16);
                        storeRow(out, row);
                        storeRow(out + stride, row);
                        out += 2 * stride;
                    }
                } else {
                    for (int row = 0; row < 4; ++row, out += stride) {
                        const uint32_t p1 = full.decode<Past>(reader);
                        const uint32_t p2 = full.decode<Past>(reader);
                        storeRow(out, (p2 & 0xFFFF) | (p1 << 16));
                    }
                }
                next();
            }
            break;
        }
        case 2: // skip
            moveTo(end);
            break;
        default: { // fill
            const uint32_t row = ((type >> 8) & 0xFF) * 0x01010101u;
            while (b < end) {
                uint8_t* out = blockRow + static_cast<size_t>(column) * 4;
                storeRow(out, row);
                storeRow(out + stride, row);
                storeRow(out + 2 * stride, row);
                storeRow(out + 3 * stride, row);
                next();
            }
            break;
        }
        }
    }
}

} // namespace

int SmackerDecoder::DecodeFrame(uint32_t size)
{
    // Every tree's recent slots must name entries of its array (a tree that was never read is
    // taken as absent); the lookup tables follow the arrays and are rebuilt if one was replaced.
    std::vector<int32_t>* trees[4] = {&monoMapTree, &monoColorTree, &fullTree, &typeTree};
    int32_t* slots[4] = {monoMapRecent, monoColorRecent, fullRecent, typeRecent};
    for (int t = 0; t < 4; ++t) {
        if (!slotsInside(*trees[t], slots[t]))
            setAbsentTree(*trees[t], slots[t]);
        resetCache(*trees[t], slots[t]);
        if (!fast->video[t].builtFor(*trees[t]))
            fast->video[t].build(
                *trees[t], reeldec_detail::kVideoTableBits, LookupTable::Leaves::Index);
    }
    ReadSpan(size);
    BitBuffer reader(fast->span.data(), fast->spanAvailable, fast->spanSize);
    paintFrame<false>(*this, reader, *fast);
    skipToEnd(reader);
    return 0;
}

void SmackerDecoder::GetFrame(uint8_t* destination)
{
    const uint32_t bytes = frameWidth * frameHeight;
    if (bytes > 0 && picture)
        std::memcpy(destination, picture.get(), bytes);
}

void SmackerDecoder::GetPalette(uint8_t* destination)
{
    std::memcpy(destination, palette, sizeof palette);
}

bool SmackerDecoder::DidPaletteChange()
{
    const bool changed = paletteChanged;
    paletteChanged = false;
    return changed;
}

namespace {

// One difference tree of an audio chunk with its lookup table, which holds the leaves' values.
struct AudioCoder {
    const uint32_t* table;
    unsigned bits;
    uint32_t mask;
    const int32_t* entries;
    size_t size;
    size_t zeroLeaf;
    unsigned shortest;

    REELDEC_INLINE uint32_t decode(BitBuffer& reader) const
    {
        return static_cast<uint32_t>(
            lookupCode<true, true>(reader, table, bits, mask, entries, size, zeroLeaf));
    }
    // What every code decodes to past the data.
    uint32_t zeroValue() const
    {
        return zeroLeaf < size ? static_cast<uint32_t>(entries[zeroLeaf]) : 0;
    }
};

// The difference of one sample of channel ch: one byte tree, or for 16-bit samples the low and
// the high byte tree.
template <bool Wide>
REELDEC_INLINE uint32_t difference(BitBuffer& reader, const AudioCoder* coders, unsigned ch)
{
    if constexpr (Wide) {
        const uint32_t lo = coders[2 * ch].decode(reader);
        const uint32_t hi = coders[2 * ch + 1].decode(reader);
        return lo + (hi << 8);
    } else {
        return coders[ch].decode(reader);
    }
}

template <bool Wide>
uint32_t zeroDifference(const AudioCoder* coders, unsigned ch)
{
    if constexpr (Wide)
        return coders[2 * ch].zeroValue() + (coders[2 * ch + 1].zeroValue() << 8);
    else
        return coders[ch].zeroValue();
}

template <bool Wide>
REELDEC_INLINE void storeSample(uint8_t* out, uint32_t i, uint32_t value)
{
    if constexpr (Wide) {
        const uint16_t le = SDL_SwapLE16(static_cast<uint16_t>(value));
        std::memcpy(out + 2 * static_cast<size_t>(i), &le, 2);
    } else {
        out[i] = static_cast<uint8_t>(value);
    }
}

// One step of decodeSamples: samples i and i + 1.
template <bool Wide, bool Stereo>
REELDEC_INLINE void decodeStep(BitBuffer& r, const AudioCoder* coders, uint8_t* out, uint32_t i,
    uint32_t& first, uint32_t& second)
{
    constexpr uint32_t mask = Wide ? 0xFFFF : 0xFF;
    r.Refill();
    if constexpr (Stereo) {
        first = (first + difference<Wide>(r, coders, 0)) & mask;
        second = (second + difference<Wide>(r, coders, 1)) & mask;
        storeSample<Wide>(out, i, first);
        storeSample<Wide>(out, i + 1, second);
    } else {
        first = (first + difference<Wide>(r, coders, 0)) & mask;
        storeSample<Wide>(out, i, first);
        first = (first + difference<Wide>(r, coders, 0)) & mask;
        storeSample<Wide>(out, i + 1, first);
    }
}

// Decodes samples i to end - 1 of a chunk, two per step: in stereo one of each channel (i is
// even, so channel 0 comes first), in mono two of channel 0. One refill covers a step, since a
// step looks up at most four codes of at most kAudioTableBits bits each (longer codes refill on
// their own). Past the end of the data every difference is the one that 0 bits give, so a chunk
// that claims far more samples than it codes costs no lookups for them.
template <bool Wide, bool Stereo>
REELDEC_INLINE void decodeSamples(BitBuffer& reader, const AudioCoder* coders, uint8_t* out,
    uint32_t i, uint32_t end, uint32_t* running)
{
    static_assert(4 * reeldec_detail::kAudioTableBits <= 56, "a step needs one refill");
    constexpr uint32_t mask = Wide ? 0xFFFF : 0xFF;
    BitBuffer r = reader;
    uint32_t first = running[0];
    uint32_t second = running[Stereo ? 1 : 0];
    // A step consumes at least stepBits bits, or none once past the data, so after as many steps
    // as the data has bits left for, the reader is past its data: no check is made per step.
    unsigned stepBits = 0;
    for (int t = 0; t < (Wide ? 2 : 1) * (Stereo ? 2 : 1); ++t)
        stepBits += coders[t].shortest * (Stereo ? 1 : 2);
    uint32_t plainEnd = end;
    if (stepBits > 0) {
        const uint64_t left = r.PastData() ? 0 : r.DataBits() - r.GetPosition();
        plainEnd = static_cast<uint32_t>(
            std::min<uint64_t>(end, i + 2 * ((left + stepBits - 1) / stepBits)));
    }
    for (; i + 1 < plainEnd; i += 2)
        decodeStep<Wide, Stereo>(r, coders, out, i, first, second);
    if (r.PastData()) {
        const uint32_t d0 = zeroDifference<Wide>(coders, 0);
        const uint32_t d1 = zeroDifference<Wide>(coders, Stereo ? 1 : 0);
        for (; i + 1 < end; i += 2) {
            first = (first + d0) & mask;
            storeSample<Wide>(out, i, first);
            if constexpr (Stereo) {
                second = (second + d1) & mask;
                storeSample<Wide>(out, i + 1, second);
            } else {
                first = (first + d0) & mask;
                storeSample<Wide>(out, i + 1, first);
            }
        }
    }
    for (; i + 1 < end; i += 2)
        decodeStep<Wide, Stereo>(r, coders, out, i, first, second);
    if (i < end) {
        r.Refill();
        first = (first + difference<Wide>(r, coders, 0)) & mask;
        storeSample<Wide>(out, i, first);
    }
    reader = r;
}

} // namespace

int SmackerDecoder::DecodeAudio(uint32_t size, SmackerAudioTrack& track)
{
    ReadSpan(size);
    BitBuffer reader(fast->span.data(), fast->spanAvailable, fast->spanSize);
    if (static_cast<int32_t>(track.bufferSize) <= 4) {
        LogError("packet is too small");
        skipToEnd(reader);
        return -1;
    }
    const uint32_t unpacked = reader.GetBits(32);
    if (!reader.GetBit()) {
        skipToEnd(reader);
        return 1;
    }
    const uint32_t stereo = reader.GetBit();
    const uint32_t wide = reader.GetBit();
    if ((stereo == 1 && track.channelCount == 1) || (stereo == 0 && track.channelCount != 1)) {
        LogError("channels mismatch");
        skipToEnd(reader);
        return -1;
    }
    // The trees and tables are reused from chunk to chunk, so decoding allocates nothing.
    HuffContext* const trees = fast->audioTrees;
    LookupTable* const tables = fast->audio;
    AudioCoder coders[4];
    const int treeCount = 1 << (stereo + wide);
    for (int t = 0; t < treeCount; ++t) {
        trees[t].leafCount = 0;
        trees[t].entries.clear();
        trees[t].entries.reserve(511);
        reader.SkipBits(1);
        int deepest = 0;
        decodeByteTree(reader, trees[t], 0, deepest);
        reader.SkipBits(1);
        tables[t].build(trees[t].entries, reeldec_detail::kAudioTableBits,
            LookupTable::Leaves::Value, static_cast<unsigned>(deepest), false);
        coders[t] = {tables[t].data(), tables[t].bits(), tables[t].mask(), trees[t].entries.data(),
            trees[t].entries.size(), tables[t].zeroLeaf(), tables[t].shortest()};
    }
    uint8_t* const out = track.buffer.get();
    const uint32_t capacity = track.bufferSize;
    uint32_t running[2] = {0, 0};
    if (wide) {
        auto readStart = [&reader]() {
            const uint32_t v = reader.GetBits(16);
            return ((v & 0xFF) << 8) | (v >> 8);
        };
        running[stereo] = readStart();
        uint32_t i = 1;
        if (stereo) {
            running[0] = readStart();
            i = 2;
        }
        for (uint32_t s = 0; s < i; ++s)
            storeSample<true>(out, s, running[s]);
        const int32_t total = static_cast<int32_t>(unpacked) / 2;
        const int64_t end = std::min<int64_t>(total, capacity / 2);
        if (end > i) {
            if (stereo)
                decodeSamples<true, true>(
                    reader, coders, out, i, static_cast<uint32_t>(end), running);
            else
                decodeSamples<true, false>(
                    reader, coders, out, i, static_cast<uint32_t>(end), running);
        }
    } else {
        running[stereo] = reader.GetBits(8);
        uint32_t i = 1;
        if (stereo) {
            running[0] = reader.GetBits(8);
            i = 2;
        }
        for (uint32_t s = 0; s < i; ++s)
            storeSample<false>(out, s, running[s]);
        const uint32_t end = std::min(unpacked, capacity);
        if (end > i) {
            if (stereo)
                decodeSamples<false, true>(reader, coders, out, i, end, running);
            else
                decodeSamples<false, false>(reader, coders, out, i, end, running);
        }
    }
    // Never report more than the buffer holds: a caller queues exactly this count. (A 16-bit
    // chunk of odd size reports its odd size; its last byte is not a whole sample.)
    track.bytesDecoded = std::min(unpacked, capacity);
    skipToEnd(reader);
    return 0;
}

uint32_t SmackerDecoder::GetAudioData(uint32_t trackIndex, int16_t* destination)
{
    if (!destination)
        return 0;
    SmackerAudioTrack& track = audioTracks[trackIndex];
    if (track.bytesDecoded == 0)
        return 0;
    std::memcpy(destination, track.buffer.get(), std::min(track.bytesDecoded, track.bufferSize));
    return track.bytesDecoded;
}

SmackerAudioDetails SmackerDecoder::GetAudioTrackDetails(uint32_t trackIndex)
{
    const SmackerAudioTrack& track = audioTracks[trackIndex];
    return {track.sampleRate, track.channelCount, track.bitsPerSample, track.bufferSize};
}

int SmackerDecoder::ReadPacket()
{
    if (currentFrame >= frameCount)
        return 1;
    file.SeekTo(static_cast<int64_t>(nextPacketAt));
    int64_t remaining = currentFrame < frameSizes.size() ? frameSizes[currentFrame] & ~3u : 0;
    const int64_t packetEnd = static_cast<int64_t>(nextPacketAt) + remaining;
    const uint8_t flags = currentFrame < frameFlags.size() ? frameFlags[currentFrame] : 0;
    if (flags & 1) {
        remaining -= ApplyPaletteChunk();
    }
    for (int k = 0; k < 7; ++k) {
        SmackerAudioTrack& track = audioTracks[k];
        track.bytesDecoded = 0;
        if (!(flags & (1u << (k + 1))))
            continue;
        const uint32_t length = file.ReadUint32LE();
        DecodeAudio(audioChunkBody(length), track);
        remaining -= length;
    }
    // The video data never reaches past the packet, also when a chunk's length field claimed
    // less than the field itself. Chunks that claim more than the packet holds leave no video
    // data: the picture stays.
    remaining = std::min<int64_t>(remaining, packetEnd - static_cast<int64_t>(file.GetPosition()));
    if (remaining >= 0)
        DecodeFrame(static_cast<uint32_t>(remaining));
    ++currentFrame;
    nextPacketAt = static_cast<uint64_t>(file.GetPosition());
    nextPos = static_cast<uint32_t>(nextPacketAt);
    return 0;
}

void SmackerDecoder::GetNextFrame()
{
    if (currentFrame < frameCount)
        ReadPacket();
}

void SmackerDecoder::Rewind()
{
    currentFrame = 0;
    nextPos = firstFramePos;
    nextPacketAt = firstPacketAt;
}

uint32_t SmackerDecoder::GetCurrentFrameNum()
{
    return currentFrame;
}

uint32_t SmackerDecoder::GetNumFrames()
{
    return frameCount;
}

float SmackerDecoder::GetFrameRate()
{
    return static_cast<float>(frameRate);
}

void SmackerDecoder::GetFrameSize(uint32_t& width, uint32_t& height)
{
    width = frameWidth;
    height = frameHeight;
}

SmackerHandle Smacker_Open(SDL_RWops* stream)
{
    SmackerDecoder* decoder = new SmackerDecoder;
    if (!decoder->Open(stream)) {
        delete decoder;
        return {false, -1};
    }
    classInstances.push_back(decoder);
    return {true, static_cast<int32_t>(classInstances.size() - 1)};
}

void Smacker_Close(SmackerHandle& handle)
{
    if (handle.slot < 0 || static_cast<size_t>(handle.slot) >= classInstances.size())
        throw std::out_of_range("Smacker_Close: no such handle slot");
    SmackerDecoder*& entry = classInstances[static_cast<size_t>(handle.slot)];
    if (!entry)
        return;
    delete entry;
    entry = nullptr;
    handle.slot = -1;
    handle.valid = false;
}

namespace {
SmackerDecoder& decoderOf(const SmackerHandle& handle)
{
    return *classInstances[static_cast<size_t>(handle.slot)];
}
} // namespace

void Smacker_Rewind(SmackerHandle& handle)
{
    decoderOf(handle).Rewind();
}

uint32_t Smacker_GetNextFrame(SmackerHandle& handle)
{
    SmackerDecoder& d = decoderOf(handle);
    const uint32_t before = d.GetCurrentFrameNum();
    d.GetNextFrame();
    return before;
}

uint32_t Smacker_GetCurrentFrameNum(SmackerHandle& handle)
{
    return decoderOf(handle).GetCurrentFrameNum();
}

uint32_t Smacker_GetNumFrames(SmackerHandle& handle)
{
    return decoderOf(handle).GetNumFrames();
}

float Smacker_GetFrameRate(SmackerHandle& handle)
{
    return decoderOf(handle).GetFrameRate();
}

void Smacker_GetFrameSize(SmackerHandle& handle, uint32_t& width, uint32_t& height)
{
    decoderOf(handle).GetFrameSize(width, height);
}

void Smacker_GetFrame(SmackerHandle& handle, uint8_t* frame)
{
    decoderOf(handle).GetFrame(frame);
}

void Smacker_GetPalette(SmackerHandle& handle, uint8_t* paletteOut)
{
    decoderOf(handle).GetPalette(paletteOut);
}

bool Smacker_DidPaletteChange(SmackerHandle& handle)
{
    return decoderOf(handle).DidPaletteChange();
}

// Always 1, whatever the file holds: callers rely on it and play track 0.
int Smacker_GetNumAudioTracks(SmackerHandle&)
{
    return 1;
}

SmackerAudioDetails Smacker_GetAudioTrackDetails(SmackerHandle& handle, uint32_t track)
{
    return decoderOf(handle).GetAudioTrackDetails(track);
}

uint32_t Smacker_GetAudioData(SmackerHandle& handle, uint32_t track, int16_t* data)
{
    return decoderOf(handle).GetAudioData(track, data);
}
