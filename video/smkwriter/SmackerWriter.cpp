// Smacker file writer; see SmackerWriter.h for the design.
#include "SmackerWriter.h"

#include <SmkFile.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <set>
#include <tuple>
#include <unordered_map>

namespace smkwriter {

namespace {

// Throws and so does not return. Callers go straight on after a failed check, as codeOfLeaf does
// when it indexes the leaf list, so a version that merely logged would let them read out of range.
void fail(const std::string& what)
{
    throw WriterError("smkwriter: " + what);
}

// Overwrites four bytes that must already exist in `out`; the vector is not grown. write() uses it
// to patch header and frame table fields once the container writer has laid them out.
void setLE32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Emits the code from its lowest bit up, which is the first step down from the root as
// collectLeaves builds it. Codes can be up to 64 bits long while putBits takes 32, so a 40-bit
// code goes out as 32 bits and then 8. A code of length 0, the lone leaf of a one-value tree,
// writes nothing.
void putCode(BitWriter& out, const Code& code)
{
    unsigned left = code.length;
    uint64_t bits = code.bits;
    while (left > 0) {
        unsigned n = std::min(left, 32u);
        out.putBits(static_cast<uint32_t>(bits), n);
        bits = n == 64 ? 0 : bits >> n;
        left -= n;
    }
}

// A tree under construction: children per node (-1: none yet), leaf values (-1: inner).
struct Builder {
    // `child` and `value` are parallel arrays indexed by node number and must grow together. Node
    // 0 is the root and exists from the start, so -1 can mean "no child" without clashing with a
    // real index.
    std::vector<std::array<int32_t, 2>> child{{-1, -1}};
    std::vector<int64_t> value{-1};

    // Adds a leaf at the end of path `code` (first step in the most significant of `length`
    // bits, canonical order).
    void insert(uint64_t code, unsigned length, uint32_t leafValue)
    {
        int32_t at = 0;
        for (unsigned i = 0; i < length; ++i) {
            // Passing through a leaf would make that leaf's code a prefix of this one. With
            // lengths 1 and 2, for instance, the codes 0 and 01 could not be told apart by a
            // decoder.
            if (value[at] >= 0)
                fail("code lengths form no prefix code");
            int bit = static_cast<int>((code >> (length - 1 - i)) & 1);
            if (child[at][bit] < 0) {
                child[at][bit] = static_cast<int32_t>(child.size());
                child.push_back({-1, -1});
                value.push_back(-1);
            }
            at = child[at][bit];
        }
        // The end of the path must be a fresh node: neither a leaf already, which would be a
        // duplicate code, nor an inner node, which would make this code a prefix of an earlier
        // one.
        if (value[at] >= 0 || child[at][0] >= 0 || child[at][1] >= 0)
            fail("code lengths form no prefix code");
        value[at] = leafValue;
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// BitWriter

void BitWriter::putBit(bool bit)
{
    if (fBitCount % 8 == 0)
        fBytes.push_back(0);
    if (bit)
        fBytes.back() = static_cast<uint8_t>(fBytes.back() | (1u << (fBitCount % 8)));
    ++fBitCount;
}

// Writes the low `count` bits of `value`, lowest first, giving the same stream as `count` calls of
// putBit but up to a byte at a time. Higher bits of `value` are dropped.
void BitWriter::putBits(uint32_t value, unsigned count)
{
    if (count > 32)
        fail("putBits takes at most 32 bits");
    // The mask is skipped for 32 because shifting a 32-bit value by its full width is undefined in
    // C++.
    if (count < 32)
        value &= (1u << count) - 1;
    while (count > 0) {
        const unsigned used = fBitCount % 8;
        if (used == 0)
            fBytes.push_back(0);
        // Takes what still fits in the current byte. With 6 bits used and 5 to write, the first
        // pass takes 2 bits into positions 6 and 7, and the second puts the other 3 at the bottom
        // of a new byte.
        const unsigned take = std::min(8 - used, count);
        fBytes.back()
            = static_cast<uint8_t>(fBytes.back() | ((value & ((1u << take) - 1)) << used));
        value >>= take;
        count -= take;
        fBitCount += take;
    }
}

// Copies bit by bit because this writer may stand in the middle of a byte, where the other's bytes
// would not line up. Only the other's counted bits are taken, not the unused rest of its last
// byte.
void BitWriter::append(const BitWriter& other)
{
    for (size_t i = 0; i < other.fBitCount; ++i)
        putBit((other.fBytes[i / 8] >> (i % 8)) & 1);
}

// Only the count moves: the unused bits of the last byte are already zero, since bytes are
// appended as 0. At 11 bits there are 2 bytes, so the count becomes 16 and the next bit opens a
// third byte. On a byte boundary nothing changes.
void BitWriter::padToByte()
{
    fBitCount = fBytes.size() * 8;
}

// ---------------------------------------------------------------------------------------------
// Tree

Tree Tree::leaf(uint32_t value)
{
    Tree t;
    Node n;
    n.value = value;
    t.fNodes.push_back(n);
    return t;
}

// Joins two trees under a new root, keeping the nodes in pre-order: root, whole left subtree,
// whole right subtree. With 3 nodes on the left and 1 on the right, the root's children are at 1
// and 4.
Tree Tree::node(Tree left, Tree right)
{
    Tree t;
    t.fNodes.reserve(1 + left.fNodes.size() + right.fNodes.size());
    Node root;
    root.left = 1;
    root.right = static_cast<int32_t>(1 + left.fNodes.size());
    t.fNodes.push_back(root);
    for (const Tree* sub : {&left, &right}) {
        // Child indices are relative to the start of their own subtree, so they shift by the
        // position at which that subtree is placed. Leaves have negative indices and must not be
        // shifted, or they would look like inner nodes.
        const int32_t offset = static_cast<int32_t>(t.fNodes.size());
        for (Node n : sub->fNodes) {
            if (n.left >= 0) {
                n.left += offset;
                n.right += offset;
            }
            t.fNodes.push_back(n);
        }
    }
    return t;
}

// Builds the canonical code for the given (value, length) pairs: shorter codes first, equal
// lengths by value. The lengths must fill the code space exactly. Lengths 1, 2, 2 give 0, 10, 11,
// while 1, 2 leaves 11 unused and 1, 1, 1 has one code too many; both are refused. A value may
// appear twice, and fitWithoutSpareValues depends on that.
Tree Tree::fromLengths(const std::vector<std::pair<uint32_t, unsigned>>& lengths)
{
    if (lengths.empty())
        fail("a tree needs at least one leaf");
    // A single leaf is the root itself, with a code of no bits, so its given length is ignored.
    if (lengths.size() == 1)
        return leaf(lengths[0].first);
    std::vector<std::pair<unsigned, uint32_t>> order; // (length, value)
    for (const auto& [value, length] : lengths) {
        if (length == 0 || length > 63)
            fail("code lengths must be 1 to 63");
        order.emplace_back(length, value);
    }
    // The numbering below needs ascending lengths: `length - previous` is unsigned and would wrap
    // if a shorter code followed a longer one.
    std::sort(order.begin(), order.end());
    Builder b;
    uint64_t code = 0;
    unsigned previous = order[0].first;
    for (size_t i = 0; i < order.size(); ++i) {
        const unsigned length = order[i].first;
        // The next code is the previous one plus 1, extended with zeros to the new length. After
        // code 0 of length 1, a length of 2 gives (0 + 1) << 1 = 10 in binary, and another length
        // of 2 gives 11.
        if (i > 0) {
            ++code;
            code <<= (length - previous);
        }
        // A bit beyond `length` means that the codes of this length have run out. With three codes
        // of length 1 the third would be 2, and 2 >> 1 is not 0.
        if (length < 64 && (code >> length) != 0)
            fail("code lengths are over-subscribed");
        b.insert(code, length, order[i].second);
        previous = length;
    }
    // Every inner node needs two children: the format has no room for an unused code.
    for (size_t i = 0; i < b.child.size(); ++i)
        if (b.value[i] < 0 && (b.child[i][0] < 0 || b.child[i][1] < 0))
            fail("code lengths leave codes unused (the tree is not complete)");

    // Convert to pre-order nodes.
    Tree t;
    // Rebuilds the tree from the bottom up, because the builder numbers nodes in order of
    // insertion whereas Tree stores them in pre-order. Each level copies its subtrees through
    // node().
    std::function<Tree(int32_t)> make = [&](int32_t at) -> Tree {
        if (b.value[at] >= 0)
            return leaf(static_cast<uint32_t>(b.value[at]));
        return node(make(b.child[at][0]), make(b.child[at][1]));
    };
    return make(0);
}

namespace {

// Huffman code lengths for the weights, none longer than maxLength: while the plain code is too
// deep the weights are flattened (all-equal weights give a balanced tree). Ties are broken by
// index, so the result is deterministic. Needs at least two weights.
std::vector<unsigned> huffmanLengths(std::vector<uint64_t> weight, unsigned maxLength)
{
    const size_t n = weight.size();
    // n leaves need a depth of at least log2(n), so a smaller bound could never be met and the
    // loop below would not end. Five values with a bound of 2 are refused, as only 4 codes fit.
    if (maxLength >= 63 || n > (uint64_t(1) << maxLength))
        fail("too many values for the code length bound");
    // A weight of 0 counts as 1, so values that never occur still get a code.
    for (uint64_t& w : weight)
        w = std::max<uint64_t>(w, 1);
    std::vector<unsigned> length(n);
    for (;;) {
        // Leaves have indices 0 to n - 1 and each merge takes the next index from n on. Weights 1,
        // 1, 2 merge leaves 0 and 1 into node 3, then leaf 2 and node 3 into the root 4, giving
        // lengths 2, 2, 1.
        std::vector<int32_t> parent(2 * n, -1);
        using Item = std::pair<uint64_t, size_t>;
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
        for (size_t i = 0; i < n; ++i)
            queue.emplace(weight[i], i);
        size_t next = n;
        while (queue.size() > 1) {
            auto [wa, a] = queue.top();
            queue.pop();
            auto [wb, b] = queue.top();
            queue.pop();
            parent[a] = static_cast<int32_t>(next);
            parent[b] = static_cast<int32_t>(next);
            queue.emplace(wa + wb, next++);
        }
        // Depths from the root down: parents have higher indices than their children.
        std::vector<unsigned> depth(2 * n, 0);
        unsigned longest = 0;
        // Going down from the highest index handles each parent before its children, so one pass
        // is enough. The root keeps parent -1 and depth 0.
        for (size_t i = next; i-- > 0;) {
            if (parent[i] >= 0)
                depth[i] = depth[static_cast<size_t>(parent[i])] + 1;
            if (i < n) {
                length[i] = depth[i];
                longest = std::max(longest, depth[i]);
            }
        }
        if (longest <= maxLength)
            return length;
        // Halving with rounding up keeps weights at 1 or more and draws them together: 9, 3, 1
        // become 5, 2, 1, then 3, 1, 1. At the latest when all are 1 the tree is balanced, and it
        // then fits because of the check on n above.
        for (uint64_t& w : weight)
            w = (w + 1) / 2;
    }
}

} // namespace

// Gives frequent values short codes. The map's order carries through: `values`, `weight` and
// `length` share one index, which pairs each value with its length again. A single value becomes a
// lone leaf that costs no bits to code.
Tree Tree::fromCounts(const std::map<uint32_t, uint64_t>& counts, unsigned maxLength)
{
    if (counts.empty())
        fail("a tree needs at least one value");
    if (counts.size() == 1)
        return leaf(counts.begin()->first);
    std::vector<uint32_t> values;
    std::vector<uint64_t> weight;
    for (const auto& [v, c] : counts) {
        values.push_back(v);
        weight.push_back(c);
    }
    const std::vector<unsigned> length = huffmanLengths(weight, maxLength);
    std::vector<std::pair<uint32_t, unsigned>> pairs;
    for (size_t i = 0; i < values.size(); ++i)
        pairs.emplace_back(values[i], length[i]);
    return fromLengths(pairs);
}

namespace {

// Lists the leaves in pre-order with the path to each one. Bit k of a code is the step taken at
// depth k, 1 for right, so the first step is the lowest bit, the reverse of Builder::insert.
// Values that occur in several leaves are listed several times; callers choose among them.
void collectLeaves(const Tree& t, std::vector<std::pair<uint32_t, Code>>& out)
{
    struct Item {
        int32_t node;
        Code code;
    };
    std::vector<Item> stack{{0, {}}};
    const auto& nodes = t.nodes();
    while (!stack.empty()) {
        Item it = stack.back();
        stack.pop_back();
        const Tree::Node& n = nodes[static_cast<size_t>(it.node)];
        if (n.left < 0) {
            out.emplace_back(n.value, it.code);
            continue;
        }
        // A code holds 64 steps, and a shift by 64 in the next statement would be undefined.
        if (it.code.length >= 64)
            fail("tree deeper than 64 levels");
        Code right{it.code.bits | (uint64_t(1) << it.code.length), it.code.length + 1};
        Code left{it.code.bits, it.code.length + 1};
        stack.push_back({n.right, right}); // left is popped first: pre-order
        stack.push_back({n.left, left});
    }
}

} // namespace

std::vector<uint32_t> Tree::leaves() const
{
    std::vector<std::pair<uint32_t, Code>> all;
    collectLeaves(*this, all);
    std::vector<uint32_t> out;
    out.reserve(all.size());
    for (const auto& p : all)
        out.push_back(p.first);
    return out;
}

size_t Tree::leafCount() const
{
    size_t count = 0;
    for (const Node& n : fNodes)
        count += n.left < 0;
    return count;
}

// Counts leaves in pre-order, the order of leaves(), and so can tell apart leaves that hold the
// same value, which codeOf cannot. Each call walks the whole tree again.
Code Tree::codeOfLeaf(size_t i) const
{
    std::vector<std::pair<uint32_t, Code>> all;
    collectLeaves(*this, all);
    if (i >= all.size())
        fail("no such leaf");
    return all[i].second;
}

// Returns the shortest code among the leaves with this value, the first in pre-order on a tie, or
// nothing if no leaf has it.
std::optional<Code> Tree::codeOf(uint32_t value) const
{
    std::vector<std::pair<uint32_t, Code>> all;
    collectLeaves(*this, all);
    std::optional<Code> best;
    for (const auto& [v, c] : all)
        if (v == value && (!best || c.length < best->length))
            best = c;
    return best;
}

// Pre-order form: a 1 bit for an inner node, then its left and right subtrees; a 0 bit for a leaf,
// then its value. With 8-bit values, a root over leaves 5 and 9 takes 1 + 9 + 9 = 19 bits. The
// right child is pushed first so that the left is written first. The end marker some places need
// is the caller's job.
void Tree::write(BitWriter& out, unsigned valueBits) const
{
    std::vector<int32_t> stack{0};
    while (!stack.empty()) {
        const Node& n = fNodes[static_cast<size_t>(stack.back())];
        stack.pop_back();
        if (n.left < 0) {
            out.putBit(false);
            out.putBits(n.value, valueBits);
        } else {
            out.putBit(true);
            stack.push_back(n.right);
            stack.push_back(n.left);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// HeaderTree

HeaderTree HeaderTree::absent()
{
    return HeaderTree{};
}

// Derives the two byte trees with which write() spells the leaf values of `big`. They are weighted
// by how many leaves contain a byte, not by how often a value occurs in the video, because each
// leaf is spelled out once in the header.
HeaderTree HeaderTree::of(Tree big, std::array<uint16_t, 3> escapes)
{
    HeaderTree h;
    h.present = true;
    std::map<uint32_t, uint64_t> lows, highs;
    bool anyLow = false, anyHigh = false;
    for (uint32_t v : big.leaves()) {
        if (v > 0xFFFF)
            fail("big tree leaf values are 16-bit");
        lows[v & 0xFF]++;
        highs[v >> 8]++;
        anyLow |= (v & 0xFF) != 0;
        anyHigh |= (v >> 8) != 0;
    }
    // A byte tree is left out when all its bytes are 0. write() counts on this: without the tree
    // it accepts only a zero byte and writes no bits for it.
    if (anyLow)
        h.low = Tree::fromCounts(lows);
    if (anyHigh)
        h.high = Tree::fromCounts(highs);
    h.escapes = escapes;
    h.big = std::move(big);
    return h;
}

// Picks three distinct escape values that no leaf has, searching down from 0xFFFF. If 0xFFFE is a
// leaf value, they are 0xFFFF, 0xFFFD and 0xFFFC. With no leaf matching an escape, the tree codes
// everything through literal leaves and does not use the cache.
HeaderTree HeaderTree::of(Tree big)
{
    const std::vector<uint32_t> leaves = big.leaves();
    std::set<uint32_t> used(leaves.begin(), leaves.end());
    std::array<uint16_t, 3> escapes{};
    uint32_t candidate = 0xFFFF;
    for (uint16_t& e : escapes) {
        while (used.count(candidate))
            --candidate;
        e = static_cast<uint16_t>(candidate--);
    }
    return of(std::move(big), escapes);
}

// Four bytes for each node plus 12 more. A full binary tree with L leaves has 2L - 1 nodes, so 3
// leaves give 4 * 5 + 12 = 32. An explicit sizeValue wins, and TreeEncoder measures its leaf limit
// against whichever value is returned.
uint32_t HeaderTree::size() const
{
    if (sizeValue)
        return *sizeValue;
    return static_cast<uint32_t>(4 * (2 * big.leafCount() - 1) + 12);
}

// Writes the presence bit, the low and the high byte tree, the three escapes, the big tree and an
// end marker. An absent tree is the single 0 bit. Raw bits replace everything after the presence
// bit and are not checked.
void HeaderTree::write(BitWriter& out) const
{
    out.putBit(present);
    if (!present)
        return;
    if (raw) {
        out.append(*raw);
        return;
    }
    for (const std::optional<Tree>* byteTree : {&low, &high}) {
        out.putBit(byteTree->has_value());
        if (*byteTree) {
            (*byteTree)->write(out, 8);
            out.putBit(false); // end marker
        }
    }
    for (uint16_t e : escapes)
        out.putBits(e, 16);

    // The big tree in pre-order; each leaf value is spelled by the two byte trees.
    const std::optional<Tree>* byteTrees[2] = {&low, &high};
    // A table of the shortest code per byte, built once, since a big tree can have tens of
    // thousands of leaves and a search of the byte tree for each would be slow.
    std::array<std::array<std::optional<Code>, 256>, 2> byteCodes;
    for (int i = 0; i < 2; ++i) {
        if (!*byteTrees[i])
            continue;
        std::vector<std::pair<uint32_t, Code>> leaves;
        collectLeaves(**byteTrees[i], leaves);
        for (const auto& [v, c] : leaves)
            if (v < 256 && (!byteCodes[i][v] || c.length < byteCodes[i][v]->length))
                byteCodes[i][v] = c;
    }
    std::vector<int32_t> stack{0};
    const auto& nodes = big.nodes();
    while (!stack.empty()) {
        const Tree::Node& n = nodes[static_cast<size_t>(stack.back())];
        stack.pop_back();
        if (n.left >= 0) {
            out.putBit(true);
            stack.push_back(n.right);
            stack.push_back(n.left);
            continue;
        }
        out.putBit(false);
        if (n.value > 0xFFFF)
            fail("big tree leaf values are 16-bit");
        const uint32_t parts[2] = {n.value & 0xFF, n.value >> 8};
        for (int i = 0; i < 2; ++i) {
            // Zero is the one byte that can be expressed without a tree. Escape values that sit in
            // leaves go through the same spelling, so their bytes must be in the byte trees too.
            if (!*byteTrees[i]) {
                if (parts[i] != 0)
                    fail("leaf value needs a byte tree that is absent");
                continue;
            }
            const std::optional<Code>& c = byteCodes[i][parts[i]];
            if (!c)
                fail("byte tree lacks a leaf value's byte");
            putCode(out, *c);
        }
    }
    out.putBit(false); // end marker
}

// ---------------------------------------------------------------------------------------------
// TreeEncoder

TreeEncoder::TreeEncoder(const HeaderTree& tree)
    : fTree(&tree)
{
    if (!tree.present || tree.raw)
        return;
    std::vector<std::pair<uint32_t, Code>> leaves;
    collectLeaves(tree.big, leaves);
    const uint64_t limit = (uint64_t(tree.size()) + 3) / 4 + 3;
    if (leaves.size() > limit)
        fail("big tree has more leaves than its size value allows");
    // The leaf that serves cache slot k is the last one in pre-order whose value is escape k.
    // Should several escapes be equal, the lowest slot takes the leaf; with escapes 0, 0, 0 only
    // slot 0 gets one, which is what fitWithoutSpareValues builds on.
    std::array<int, 3> lastOfSlot{-1, -1, -1};
    for (size_t i = 0; i < leaves.size(); ++i) {
        const uint32_t v = leaves[i].first;
        int slot = -1;
        for (int k = 0; k < 3 && slot < 0; ++k)
            if (v == tree.escapes[k])
                slot = k;
        fLeafValues.push_back(slot >= 0 ? 0 : v);
        fLeafSlot.push_back(slot);
        if (slot >= 0) {
            // An earlier leaf with the same escape keeps the 0 it was stored as.
            if (lastOfSlot[slot] >= 0)
                fLeafSlot[lastOfSlot[slot]] = -1;
            lastOfSlot[slot] = static_cast<int>(i);
        }
        fCodes.push_back(leaves[i].second);
    }
    // One entry for each 16-bit value, so that bestCode finds a literal by index. Slot leaves stay
    // out of it because the value they yield changes while coding.
    fLiteral.assign(0x10000, std::nullopt);
    for (size_t i = 0; i < fLeafValues.size(); ++i) {
        if (fLeafSlot[i] >= 0) {
            fSlotCode[fLeafSlot[i]] = fCodes[i];
            continue;
        }
        if (fLeafValues[i] > 0xFFFF)
            continue; // not a 16-bit value: nothing decodes to it
        std::optional<Code>& best = fLiteral[fLeafValues[i]];
        if (!best || fCodes[i].length < best->length)
            best = fCodes[i];
    }
}

// The cache must be reset wherever the decoder resets its own, here at the start of each frame's
// video data. A value coded from a stale slot would decode as something else.
void TreeEncoder::resetCache()
{
    fCache = {0, 0, 0};
}

// Weighs the literal leaf against each cache slot that holds the value now and returns the
// shortest code. With cache 7, 3, 0 the value 3 can use its own leaf or slot 1's. An absent tree
// yields 0 at no cost and nothing else; a raw tree yields nothing, as its leaves are unknown.
std::optional<Code> TreeEncoder::bestCode(uint16_t value) const
{
    if (!fTree->present) {
        if (value == 0)
            return Code{};
        return std::nullopt;
    }
    if (fTree->raw)
        return std::nullopt;
    std::optional<Code> best;
    if (!fLiteral.empty())
        best = fLiteral[value];
    for (int k = 0; k < 3; ++k)
        if (fSlotCode[k] && fCache[k] == value && (!best || fSlotCode[k]->length < best->length))
            best = fSlotCode[k];
    return best;
}

bool TreeEncoder::canEncode(uint16_t value) const
{
    return bestCode(value).has_value();
}

void TreeEncoder::encode(BitWriter& out, uint16_t value)
{
    std::optional<Code> c = bestCode(value);
    if (!c)
        fail("no leaf yields the value " + std::to_string(value));
    putCode(out, *c);
    // Mirrors the decoder's cache: a value that differs from the newest one is pushed in front,
    // even if an older slot holds it. Coding 3 with cache 7, 3, 0 gives 3, 7, 3. A repeat of the
    // newest value changes nothing. countValues has to follow the same rule.
    if (value != fCache[0]) {
        fCache[2] = fCache[1];
        fCache[1] = fCache[0];
        fCache[0] = value;
    }
}

// ---------------------------------------------------------------------------------------------
// Tables

uint32_t blockRunLength(unsigned index)
{
    if (index > 63)
        fail("run index out of range");
    return index < 59 ? index + 1 : 128u << (index - 59);
}

// Empty for a length no single code holds, such as 0, 60 or 127. Longer stretches have to be
// split, as appendRuns does.
std::optional<unsigned> blockRunIndex(uint32_t length)
{
    for (unsigned i = 0; i < 64; ++i)
        if (blockRunLength(i) == length)
            return i;
    return std::nullopt;
}

// Repeats the top two of the six bits at the bottom, so that the range reaches both ends: 0 stays
// 0, 63 becomes 252 + 3 = 255, and 16 becomes 64 + 1 = 65.
uint8_t expandColour(uint8_t sixBits)
{
    sixBits &= 0x3F;
    return static_cast<uint8_t>((sixBits << 2) | (sixBits >> 4));
}

// Compares with the expanded values rather than dropping two bits, which would not always give the
// closest. On a tie the lower one wins: 6 is 2 away from both 4 and 8 and gives 1.
uint8_t nearestColour(uint8_t eightBits)
{
    uint8_t best = 0;
    int bestDistance = 1000;
    for (uint8_t i = 0; i < 64; ++i) {
        const int d = std::abs(int(expandColour(i)) - int(eightBits));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// ---------------------------------------------------------------------------------------------
// Runs, palette ops, audio chunks

BlockRun BlockRun::skip(uint32_t length)
{
    BlockRun r;
    r.kind = BlockKind::Skip;
    r.length = length;
    return r;
}

BlockRun BlockRun::fill(uint32_t length, uint8_t colour)
{
    BlockRun r;
    r.kind = BlockKind::Fill;
    r.length = length;
    r.colour = colour;
    return r;
}

// The length follows from the number of blocks, so a list whose size has no run index is accepted
// here and refused later by typeCode.
BlockRun BlockRun::monoRun(std::vector<MonoBlock> blocks)
{
    BlockRun r;
    r.kind = BlockKind::Mono;
    r.length = static_cast<uint32_t>(blocks.size());
    r.mono = std::move(blocks);
    return r;
}

BlockRun BlockRun::fullRun(std::vector<BlockPixels> blocks, FullMode mode)
{
    BlockRun r;
    r.kind = BlockKind::Full;
    r.length = static_cast<uint32_t>(blocks.size());
    r.full = std::move(blocks);
    r.mode = mode;
    return r;
}

// Packs the kind into bits 0 and 1, the run index into bits 2 to 7 and the colour into the high
// byte. A run of 128 blocks has index 59, which contributes 59 << 2 = 236. The colour matters for
// fills; the other factories leave it unset.
uint16_t BlockRun::typeCode() const
{
    std::optional<unsigned> index = blockRunIndex(length);
    if (!index)
        fail("no type code holds a run of " + std::to_string(length) + " blocks");
    return static_cast<uint16_t>(colour << 8 | *index << 2 | static_cast<unsigned>(kind));
}

PaletteOp PaletteOp::skip(unsigned count)
{
    if (count < 1 || count > 128)
        fail("a palette skip covers 1 to 128 entries");
    PaletteOp op;
    op.kind = Kind::Skip;
    op.count = static_cast<uint8_t>(count);
    return op;
}

PaletteOp PaletteOp::copy(unsigned count, uint8_t source)
{
    if (count < 1 || count > 64)
        fail("a palette copy covers 1 to 64 entries");
    PaletteOp op;
    op.kind = Kind::Copy;
    op.count = static_cast<uint8_t>(count);
    op.source = source;
    return op;
}

// Only red is limited: it is the first byte of the entry, whose two top bits tell a literal from a
// skip or a copy.
PaletteOp PaletteOp::literal(uint8_t red, uint8_t green, uint8_t blue)
{
    if (red > 63)
        fail("a literal palette entry's red byte is 0 to 63");
    PaletteOp op;
    op.kind = Kind::Literal;
    op.red = red;
    op.green = green;
    op.blue = blue;
    return op;
}

// Appends skips until the ops cover all 256 entries, at most 128 at a time. A literal and a copy
// of 64 cover 65, so skips of 128 and 63 follow. Ops that already cover 256 or more are left as
// they are.
PaletteChunk& PaletteChunk::completeWithSkips()
{
    unsigned covered = 0;
    for (const PaletteOp& op : ops)
        covered += op.kind == PaletteOp::Kind::Literal ? 1u : op.count;
    while (covered < 256) {
        const unsigned n = std::min(256u - covered, 128u);
        ops.push_back(PaletteOp::skip(n));
        covered += n;
    }
    return *this;
}

namespace {

std::vector<uint8_t> littleEndian16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> out;
    out.reserve(samples.size() * 2);
    for (int16_t s : samples) {
        const uint16_t u = static_cast<uint16_t>(s);
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

AudioChunk makeChunk(bool stereo, bool sixteenBit, std::vector<uint8_t> pcm)
{
    AudioChunk c;
    c.stereo = stereo;
    c.sixteenBit = sixteenBit;
    c.pcm = std::move(pcm);
    return c;
}

} // namespace

AudioChunk AudioChunk::mono8(std::vector<uint8_t> samples)
{
    return makeChunk(false, false, std::move(samples));
}

AudioChunk AudioChunk::stereo8(std::vector<uint8_t> interleaved)
{
    return makeChunk(true, false, std::move(interleaved));
}

AudioChunk AudioChunk::mono16(const std::vector<int16_t>& samples)
{
    return makeChunk(false, true, littleEndian16(samples));
}

AudioChunk AudioChunk::stereo16(const std::vector<int16_t>& interleaved)
{
    return makeChunk(true, true, littleEndian16(interleaved));
}

// An explicit rateFlags value is used unchanged. Otherwise a rate of 0 gives the word 0, and a
// rate above 24 bits is refused because it would run into the flag bits above it.
uint32_t TrackInfo::word() const
{
    if (rateFlags)
        return *rateFlags;
    if (sampleRate == 0)
        return 0;
    if (sampleRate > 0xFFFFFF)
        fail("sample rates are 24-bit");
    return smkcontainer::audioRateWord(sampleRate, stereo, sixteenBit);
}

// ---------------------------------------------------------------------------------------------
// Encoding of packets

namespace {

// One encoder per header tree, each with its own cache. They point into the File given to the
// constructor, so it must outlive this object and its trees must not change meanwhile.
struct Encoders {
    TreeEncoder monoMap, monoColour, full, type;
    explicit Encoders(const File& f)
        : monoMap(f.monoMap)
        , monoColour(f.monoColour)
        , full(f.full)
        , type(f.type)
    {
    }
    void reset()
    {
        monoMap.resetCache();
        monoColour.resetCache();
        full.resetCache();
        type.resetCache();
    }
};

// Counts whole 4x4 blocks only: a width of 10 gives 2 across, and a side under 4 gives 0. Widening
// before the product keeps large sizes from overflowing.
uint64_t blockCount(const File& f)
{
    return uint64_t(f.width / 4) * (f.height / 4);
}

// The first argument goes into the low byte: 0x12 and 0x34 make 0x3412.
uint16_t pair(uint8_t lo, uint8_t hi)
{
    return static_cast<uint16_t>(hi << 8 | lo);
}

// Up to eight pairs, in a fixed-size list so that coding a block allocates nothing.
struct Pairs {
    std::array<uint16_t, 8> pair{};
    size_t count = 0;
    // Does not check for room. The eight entries are just enough for fullPairs in Plain mode, four
    // rows of two pairs.
    void push_back(uint16_t p) { pair[count++] = p; }
    const uint16_t* begin() const { return pair.data(); }
    const uint16_t* end() const { return pair.data() + count; }
};

// The pairs a full block is coded as, in coding order.
Pairs fullPairs(const BlockPixels& p, FullMode mode)
{
    Pairs out;
    switch (mode) {
    case FullMode::Plain:
        // Within a row the right-hand pair is coded before the left-hand one. LineDoubled does the
        // same for rows 0 and 2 only, which makes 4 pairs instead of 8.
        for (int r = 0; r < 4; ++r) {
            out.push_back(pair(p[r * 4 + 2], p[r * 4 + 3]));
            out.push_back(pair(p[r * 4 + 0], p[r * 4 + 1]));
        }
        break;
    case FullMode::Doubled:
        // Only the pixels in columns 0 and 2 of rows 0 and 2 are coded; each of them stands for a
        // 2x2 square.
        out.push_back(pair(p[0], p[2]));
        out.push_back(pair(p[8], p[10]));
        break;
    case FullMode::LineDoubled:
        for (int r = 0; r < 4; r += 2) {
            out.push_back(pair(p[r * 4 + 2], p[r * 4 + 3]));
            out.push_back(pair(p[r * 4 + 0], p[r * 4 + 1]));
        }
        break;
    }
    return out;
}

// Calls visit(tree, value) for every value the video data codes, in coding order, and
// mode(run) for every full run that is painted. Stops at the frame's last block as a decoder does.
template <typename Visit, typename Mode>
void walkVideo(const File& f, const Video& video, Visit visit, Mode mode)
{
    // Tree numbers passed to `visit` are 0 for the mono map, 1 for mono colours, 2 for full pairs
    // and 3 for the type. codeVideo and fitTrees index their arrays by these. Since both go
    // through this one walk, the values counted for the trees are the values later coded.
    const uint64_t blocks = blockCount(f);
    uint64_t b = 0;
    for (const BlockRun& run : video.runs) {
        if (b >= blocks)
            break;
        visit(3, run.typeCode());
        // The last run may reach past the frame. With 10 blocks left, a run of 59 still codes a
        // type of 59 but only 10 blocks of data, and its list needs just those 10.
        const uint64_t painted = std::min<uint64_t>(run.length, blocks - b);
        switch (run.kind) {
        case BlockKind::Mono:
            if (run.mono.size() < painted)
                fail("mono run has fewer blocks than it paints");
            for (uint64_t i = 0; i < painted; ++i) {
                visit(1, run.mono[i].colours());
                visit(0, run.mono[i].mask);
            }
            break;
        case BlockKind::Full:
            if (run.full.size() < painted)
                fail("full run has fewer blocks than it paints");
            if (!f.smk4 && run.mode != FullMode::Plain)
                fail("SMK2 files have only plain full blocks");
            // The mode bits belong between the type code and the pixel data, so the callback has
            // to run before the first pair is visited.
            mode(run);
            for (uint64_t i = 0; i < painted; ++i)
                for (uint16_t p : fullPairs(run.full[i], run.mode))
                    visit(2, p);
            break;
        case BlockKind::Skip:
        case BlockKind::Fill:
            break;
        }
        b += painted;
    }
}

// Raw data is copied as it stands and leaves the encoders alone. Otherwise the caches are reset
// first, which makes each frame's data independent of the one before, so a single Encoders object
// can serve a whole file.
std::vector<uint8_t> codeVideo(const File& f, const Video& video, Encoders& enc)
{
    std::vector<uint8_t> out;
    if (video.raw) {
        out = *video.raw;
    } else {
        enc.reset();
        BitWriter bits;
        TreeEncoder* trees[4] = {&enc.monoMap, &enc.monoColour, &enc.full, &enc.type};
        walkVideo(
            f, video, [&](int tree, uint16_t value) { trees[tree]->encode(bits, value); },
            [&](const BlockRun& run) {
                // SMK2 has no mode bits. In SMK4 a 1 means Doubled, 00 means Plain and 01 means
                // LineDoubled.
                if (!f.smk4)
                    return;
                if (run.mode == FullMode::Doubled) {
                    bits.putBit(true);
                } else {
                    bits.putBit(false);
                    bits.putBit(run.mode == FullMode::LineDoubled);
                }
            });
        out = bits.bytes();
    }
    // The zero padding is added after raw data as well as after coded data.
    out.insert(out.end(), video.padding, 0);
    return out;
}

std::vector<uint8_t> paletteBytes(const PaletteChunk& chunk)
{
    smkcontainer::PaletteChunkWriter writer;
    size_t bodyBytes = 0;
    for (const PaletteOp& op : chunk.ops) {
        switch (op.kind) {
        case PaletteOp::Kind::Skip:
            writer.skip(op.count);
            bodyBytes += 1;
            break;
        case PaletteOp::Kind::Copy:
            writer.copy(op.count, op.source);
            bodyBytes += 2;
            break;
        case PaletteOp::Kind::Literal:
            writer.literal(op.red, op.green, op.blue);
            bodyBytes += 3;
            break;
        }
    }
    // The length byte counts 4-byte words and includes itself, so 255 words hold 1019 bytes of
    // ops. A body of 1020 gives (1020 + 4) / 4 = 256, too many for a byte.
    if (!chunk.lengthByte && (bodyBytes + 1 + 3) / 4 > 255)
        fail("palette chunk longer than 1020 bytes");
    std::vector<uint8_t> out = writer.finish();
    // A length byte asked for: the chunk is that long, its ops cut off or followed by zeros.
    if (chunk.lengthByte) {
        // The first byte is the length byte itself, so at least 1 byte remains even for a
        // requested length of 0.
        out[0] = *chunk.lengthByte;
        out.resize(std::max<size_t>(4 * size_t(*chunk.lengthByte), 1), 0);
    }
    return out;
}

// Writes the unpacked size, the flags, the trees, one start sample per channel and then the coded
// differences. Decoding needs the trees before any sample, so the differences are collected in
// `symbols` first and coded last.
std::vector<uint8_t> audioBody(const AudioChunk& chunk)
{
    if (chunk.raw)
        return *chunk.raw;
    const bool s = chunk.stereo;
    const bool w = chunk.sixteenBit;
    const uint32_t unpacked
        = chunk.unpackedSize ? *chunk.unpackedSize : static_cast<uint32_t>(chunk.pcm.size());
    BitWriter bits;
    bits.putBits(unpacked, 32);
    bits.putBit(chunk.dataPresent);
    if (!chunk.dataPresent) {
        return bits.bytes();
    }
    bits.putBit(s);
    bits.putBit(w);

    std::vector<uint32_t> samples;
    if (w) {
        // Joins little-endian byte pairs into samples; an odd byte at the end is ignored.
        for (size_t i = 0; i + 1 < chunk.pcm.size(); i += 2)
            samples.push_back(chunk.pcm[i] | uint32_t(chunk.pcm[i + 1]) << 8);
    } else {
        samples.assign(chunk.pcm.begin(), chunk.pcm.end());
    }
    const size_t channels = s ? 2 : 1;
    if (samples.size() < channels)
        fail("audio chunk needs a start sample per channel");
    // An explicit unpacked size also limits what is coded: 100 bytes of 16-bit audio means at most
    // 50 samples, both channels and the start samples included. A size larger than the PCM adds no
    // samples.
    const uint64_t limit = w ? unpacked / 2 : unpacked;
    const size_t coded = static_cast<size_t>(std::min<uint64_t>(samples.size(), limit));
    const uint32_t mask = w ? 0xFFFF : 0xFF;

    // Differences per sample, with the tree each part is coded in.
    std::vector<std::pair<int, uint32_t>> symbols; // (tree, byte)
    uint32_t running[2] = {samples[0], channels == 2 ? samples[1] : 0};
    for (size_t i = channels; i < coded; ++i) {
        const size_t ch = i & (s ? 1 : 0);
        // Differences wrap around at the sample width, which makes any step codable. In 8 bits,
        // going from 250 to 3 gives 9, since 250 + 9 = 259, which is 3 modulo 256.
        const uint32_t d = (samples[i] - running[ch]) & mask;
        running[ch] = samples[i];
        if (w) {
            // A 16-bit difference is split into bytes with separate trees: 0 and 1 for the low and
            // high byte of channel 0, 2 and 3 for channel 1. In 8-bit audio the tree number is the
            // channel. Hence the tree count of 1, 2 or 4 below.
            symbols.emplace_back(static_cast<int>(2 * ch), d & 0xFF);
            symbols.emplace_back(static_cast<int>(2 * ch + 1), d >> 8);
        } else {
            symbols.emplace_back(static_cast<int>(ch), d);
        }
    }
    const size_t treeCount = size_t(1) << (int(s) + int(w));
    std::vector<Tree> trees = chunk.trees;
    if (trees.empty()) {
        std::vector<std::map<uint32_t, uint64_t>> counts(treeCount);
        for (const auto& [t, v] : symbols)
            counts[static_cast<size_t>(t)][v]++;
        // A tree without symbols, as when a chunk holds nothing but start samples, is still
        // written, as a lone leaf of 0.
        for (auto& c : counts)
            trees.push_back(c.empty() ? Tree::leaf(0) : Tree::fromCounts(c));
    }
    if (trees.size() != treeCount)
        fail("audio chunk needs " + std::to_string(treeCount) + " trees");
    std::vector<std::unordered_map<uint32_t, Code>> codes(treeCount);
    for (size_t t = 0; t < treeCount; ++t) {
        bits.putBit(true); // the tree's presence bit
        trees[t].write(bits, 8);
        bits.putBit(false); // end marker
        std::vector<std::pair<uint32_t, Code>> leaves;
        collectLeaves(trees[t], leaves);
        for (const auto& [v, c] : leaves)
            if (!codes[t].count(v) || c.length < codes[t][v].length)
                codes[t][v] = c;
    }
    // Start values: channel 1's first in stereo; 16-bit values high byte first.
    auto putStart = [&](uint32_t v) {
        if (w) {
            bits.putBits(v >> 8, 8);
            bits.putBits(v & 0xFF, 8);
        } else {
            bits.putBits(v, 8);
        }
    };
    if (s) {
        putStart(samples[1]);
        putStart(samples[0]);
    } else {
        putStart(samples[0]);
    }
    for (const auto& [t, v] : symbols) {
        // This can fail only with trees supplied by the caller; trees fitted above contain every
        // byte in `symbols`.
        auto it = codes[static_cast<size_t>(t)].find(v);
        if (it == codes[static_cast<size_t>(t)].end())
            fail("audio tree lacks a difference byte");
        putCode(bits, it->second);
    }
    return bits.bytes();
}

} // namespace

std::vector<uint8_t> encodeVideo(const File& file, const Video& video)
{
    Encoders enc(file);
    return codeVideo(file, video, enc);
}

namespace {

// Refuses the constructs on which decoders disagree (see File::allowDisputed) that audio chunks
// make; the packets' video data is checked as it is written.
void checkUndisputedAudio(const File& file)
{
    if (file.allowDisputed)
        return;
    for (size_t k = 0; k < 7; ++k) {
        const std::string track = "track " + std::to_string(k);
        // The header's sample width is bit 29 of the rate word when that is given explicitly, and
        // otherwise comes from the track's own setting.
        const bool wide = file.tracks[k].rateFlags ? (*file.tracks[k].rateFlags >> 29) & 1
                                                   : file.tracks[k].sixteenBit;
        for (size_t i = 0; i < file.frames.size(); ++i) {
            const std::optional<AudioChunk>& chunk = file.frames[i].audio[k];
            if (!chunk)
                continue;
            // This check stands before the raw exemption, so raw chunks must also have a partner
            // in frame 0. The later checks look at fields that a raw chunk does not use.
            if (i > 0 && !file.frames[0].audio[k])
                fail(track + " starts after frame 0 (set allowDisputed)");
            if (chunk->raw)
                continue;
            if (!chunk->dataPresent)
                fail(track + " has a chunk without data (set allowDisputed)");
            if (chunk->sixteenBit != wide)
                fail(track
                    + " has a chunk whose sample width differs from the header (set "
                      "allowDisputed)");
            const uint32_t unpacked = chunk->unpackedSize
                ? *chunk->unpackedSize
                : static_cast<uint32_t>(chunk->pcm.size());
            if (i == 0 && unpacked <= 4)
                fail(track + " starts with a chunk of 4 bytes or less (set allowDisputed)");
        }
    }
}

} // namespace

// Codes the trees, lets the container writer emit the header area, adds one packet per frame and
// finally patches the fields that were asked for with other values. Frame data can only use the
// leaves of the trees in `file`, so fitTrees or a hand-made set has to come first.
std::vector<uint8_t> write(const File& file, Layout* layout)
{
    const size_t n = file.frames.size();
    if (file.ringFrame && n == 0 && !file.framesField)
        fail("a ring frame needs at least one frame");
    checkUndisputedAudio(file);
    Encoders enc(file);

    BitWriter treeBits;
    for (const HeaderTree* t : {&file.monoMap, &file.monoColour, &file.full, &file.type})
        t->write(treeBits);
    std::vector<uint8_t> trees = treeBits.bytes();
    trees.insert(trees.end(), file.treePadding, 0);

    // The container writer lays the file out; what it would not write (fields asked for with
    // other values) is set in its output afterwards.
    smkcontainer::SmkHeader header;
    header.smk4 = file.smk4;
    header.width = file.width;
    header.height = file.height;
    // The ring frame is the last entry of `frames`. It gets a packet and table entries like the
    // rest, but the header's frame count leaves it out: 11 frames with a ring are declared as 10.
    const bool ring = file.ringFrame && n > 0;
    header.frames = static_cast<uint32_t>(n - (ring ? 1 : 0));
    header.frameTime = file.frameRate;
    header.flags = (file.extraFlags & ~1u) | (ring ? 1u : 0u);
    for (size_t k = 0; k < 7; ++k)
        header.tracks[k] = {file.tracks[k].word(), file.tracks[k].declaredSize};
    header.treeSizes
        = {file.monoMap.size(), file.monoColour.size(), file.full.size(), file.type.size()};
    std::vector<uint8_t> out;
    smkcontainer::SmkWriter writer(out, header, trees);
    if (layout) {
        *layout = Layout{};
        // The frame table before the trees takes 5 bytes per frame, 4 for the size and 1 for the
        // flags, the ring frame included. Nothing has been added yet, so the current end of `out`
        // is where the first packet will start.
        layout->treeOffset = static_cast<uint32_t>(smkcontainer::kHeaderBytes + 5 * n);
        layout->firstFrameOffset = static_cast<uint32_t>(out.size());
    }

    for (size_t i = 0; i < n; ++i) {
        const Frame& frame = file.frames[i];
        smkcontainer::SmkPacket packet;
        std::vector<uint8_t> palette;
        size_t videoOffset = 0;
        if (frame.palette) {
            palette = paletteBytes(*frame.palette);
            // The packet holds pointers to these local buffers, so they have to live until
            // writer.add has returned.
            packet.palette = &palette;
            videoOffset += palette.size();
        }
        std::array<std::vector<uint8_t>, 7> audio;
        for (size_t k = 0; k < 7; ++k) {
            if (!frame.audio[k])
                continue;
            audio[k] = audioBody(*frame.audio[k]);
            packet.audio[k] = &audio[k];
            // Each audio chunk is preceded by a 4-byte length, which audioBody does not include.
            // The sum gives the place of the video data within the packet.
            videoOffset += 4 + audio[k].size();
        }
        const std::vector<uint8_t> video = codeVideo(file, frame.video, enc);
        packet.video = &video;
        packet.sizeBits = frame.sizeLowBits;
        // Packets are padded to whole 32-bit words after the video data, which then fills at
        // least the padding unless the chunks before it end on a word.
        if (video.empty() && videoOffset % 4 == 0 && !file.allowDisputed)
            fail("frame " + std::to_string(i) + " has no video data (set allowDisputed)");
        const size_t packetAt = out.size();
        size_t videoBytes = 0;
        std::string error;
        if (!writer.add(packet, videoBytes, error))
            fail(error);
        // Replaces the size entry when another size is wanted or when flag bits other than the
        // lowest two are set. A padded packet size is a multiple of 4, so its two low bits are
        // free to carry flags.
        if (frame.size || (frame.sizeLowBits & ~3u))
            setLE32(out, smkcontainer::SmkWriter::frameSizeOffset(i),
                (frame.size ? *frame.size : static_cast<uint32_t>(out.size() - packetAt))
                    | frame.sizeLowBits);
        if (frame.flags)
            out[writer.frameFlagsOffset(i)] = *frame.flags;
        if (layout) {
            layout->packetOffsets.push_back(static_cast<uint32_t>(packetAt));
            layout->packetSizes.push_back(static_cast<uint32_t>(out.size() - packetAt));
            layout->videoOffsets.push_back(static_cast<uint32_t>(packetAt + videoOffset));
        }
    }

    // Header fields asked for with other values than the layout gives.
    if (file.signature)
        std::copy(file.signature->begin(), file.signature->end(), out.begin());
    if (file.framesField)
        setLE32(out, 12, *file.framesField);
    // header.flags had bit 0 of extraFlags removed, because for the container writer that bit goes
    // with a real ring frame. If extraFlags sets it without one, header.flags has 0 there and the
    // difference is patched in here.
    const uint32_t flags = (file.ringFrame ? 1u : 0u) | file.extraFlags;
    if (flags != header.flags)
        setLE32(out, 20, flags);
    if (file.treeSize)
        setLE32(out, 52, *file.treeSize);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Trees fitted to the values

namespace {

struct ValueStats {
    std::map<uint32_t, uint64_t> literal; // values coded through leaves of their own
    std::array<uint64_t, 3> escapeUse{};  // values found in cache slot k
    bool any = false;
};

// Counts how a value sequence (one per frame; the cache restarts at 0, 0, 0 for each) would be
// coded when the first `slots` cache slots have leaves.
ValueStats countValues(const std::vector<std::vector<uint16_t>>& perFrame, int slots)
{
    ValueStats st;
    // Counting in a flat array is much cheaper than a map lookup per value. The copy below runs in
    // ascending order, which makes the hint at the end of the map exact.
    std::vector<uint64_t> dense(0x10000, 0);
    for (const auto& seq : perFrame) {
        std::array<uint16_t, 3> cache{0, 0, 0};
        for (uint16_t v : seq) {
            st.any = true;
            int hit = -1;
            // The first matching slot gets the credit. The cache itself is updated in full
            // whatever `slots` is, since a decoder keeps all three slots going.
            for (int k = 0; k < slots && hit < 0; ++k)
                if (cache[k] == v)
                    hit = k;
            if (hit >= 0)
                st.escapeUse[static_cast<size_t>(hit)]++;
            else
                dense[v]++;
            if (v != cache[0]) {
                cache[2] = cache[1];
                cache[1] = cache[0];
                cache[0] = v;
            }
        }
    }
    for (uint32_t v = 0; v < 0x10000; ++v)
        if (dense[v])
            st.literal.emplace_hint(st.literal.end(), v, dense[v]);
    return st;
}

// When every 16-bit value is in use no escape value can be spared. All three escapes become 0:
// the last leaf of value 0 (in pre-order) is slot 0's cache leaf, an earlier one keeps a fixed 0,
// and slots 1 and 2 have no leaves.
HeaderTree fitWithoutSpareValues(const std::vector<std::vector<uint16_t>>& perFrame)
{
    // Counts with one slot only: a value found in slot 1 or 2 has no cache leaf here and needs a
    // literal leaf instead.
    const ValueStats st = countValues(perFrame, 1);
    std::vector<uint32_t> values;
    std::vector<uint64_t> weight;
    for (const auto& [v, c] : st.literal) {
        values.push_back(v);
        weight.push_back(c);
    }
    values.push_back(0); // the cache leaf, always present so that a literal 0 stays fixed
    weight.push_back(st.escapeUse[0]);
    const std::vector<unsigned> length = huffmanLengths(weight, 24);
    std::vector<std::pair<uint32_t, unsigned>> pairs;
    for (size_t i = 0; i < values.size(); ++i)
        pairs.emplace_back(values[i], length[i]);
    return HeaderTree::of(Tree::fromLengths(pairs), {0, 0, 0});
}

// Builds a header tree for a value sequence. Values found in the cache are coded through escape
// leaves.
HeaderTree fitOne(const std::vector<std::vector<uint16_t>>& perFrame)
{
    const ValueStats st = countValues(perFrame, 3);
    if (!st.any)
        return HeaderTree::absent();
    const std::map<uint32_t, uint64_t>& literal = st.literal;
    // Three values must stay free for the escapes. With 65533 literals exactly three remain; with
    // 65534 the other scheme is needed. This also means the search below finds a pick for each
    // slot.
    if (literal.size() + 3 > 0x10000)
        return fitWithoutSpareValues(perFrame);

    // Escape values: unused as literals, preferably built from bytes the literals already use
    // so the byte trees need no extra leaves.
    std::set<uint32_t> lows, highs;
    for (const auto& [v, c] : literal) {
        lows.insert(v & 0xFF);
        highs.insert(v >> 8);
    }
    if (lows.empty())
        lows.insert(0);
    if (highs.empty())
        highs.insert(0);
    std::set<uint32_t> taken;
    for (const auto& [v, c] : literal)
        taken.insert(v);
    std::array<uint16_t, 3> escapes{};
    // With literals 0x0102 and 0x0304 the low bytes are 2, 4 and the high bytes 1, 3. The first
    // two escapes are the free combinations 0x0104 and 0x0302; then all combinations are taken and
    // the third is the smallest unused value, 0.
    for (int k = 0; k < 3; ++k) {
        std::optional<uint32_t> pick;
        for (uint32_t h : highs) {
            for (uint32_t l : lows) {
                const uint32_t v = h << 8 | l;
                if (!taken.count(v)) {
                    pick = v;
                    break;
                }
            }
            if (pick)
                break;
        }
        for (uint32_t v = 0; v <= 0xFFFF && !pick; ++v)
            if (!taken.count(v))
                pick = v;
        escapes[static_cast<size_t>(k)] = static_cast<uint16_t>(*pick);
        taken.insert(*pick);
    }

    // Only cache slots that were hit get a leaf, weighted by their hits. A slot without one is
    // passed over by TreeEncoder, so its escape value costs nothing in the tree.
    std::map<uint32_t, uint64_t> counts = literal;
    for (size_t k = 0; k < 3; ++k)
        if (st.escapeUse[k] > 0)
            counts[escapes[k]] = st.escapeUse[k];
    // A tree of one value would be a lone root leaf; give it an unused cache leaf as a sibling so
    // the tree has the shape every encoder of the format produces.
    for (size_t k = 0; k < 3 && counts.size() < 2; ++k)
        if (st.escapeUse[k] == 0)
            counts[escapes[k]] = 1;
    // Escape values never used as leaves cannot collide with a leaf: they were not taken.
    return HeaderTree::of(Tree::fromCounts(counts, 24), escapes);
}

} // namespace

// Replaces the four header trees of `file` with ones fitted to its video data. The size, smk4 and
// all runs must be final by then: a value that appears later may have no leaf, and encoding it
// fails.
void fitTrees(File& file)
{
    std::array<std::vector<std::vector<uint16_t>>, 4> values; // map, colour, full, type
    for (const Frame& frame : file.frames) {
        // Each frame gets its own sequence because the caches restart there. A raw frame leaves
        // its sequences empty, since the values inside it are not known.
        for (auto& v : values)
            v.emplace_back();
        if (frame.video.raw)
            continue;
        walkVideo(
            file, frame.video,
            [&](int tree, uint16_t value) {
                values[static_cast<size_t>(tree)].back().push_back(value);
            },
            [](const BlockRun&) {});
    }
    file.monoMap = fitOne(values[0]);
    file.monoColour = fitOne(values[1]);
    file.full = fitOne(values[2]);
    file.type = fitOne(values[3]);
}

// ---------------------------------------------------------------------------------------------
// Whole-picture sequences

namespace {

// Splits a run of equal blocks into lengths that type codes hold.
void appendRuns(std::vector<BlockRun>& runs, BlockRun proto, std::vector<MonoBlock> mono,
    std::vector<BlockPixels> full, uint32_t count)
{
    size_t taken = 0;
    while (count > 0) {
        unsigned index = 0;
        // Lengths rise with the index, so the last one that fits is the largest. A stretch of 100
        // becomes 59 + 41, and 200 becomes 128 + 59 + 13. Index 0 is a length of 1, so each round
        // makes progress.
        for (unsigned i = 0; i < 64; ++i)
            if (blockRunLength(i) <= count)
                index = i;
        const uint32_t len = blockRunLength(index);
        BlockRun r = proto;
        r.length = len;
        if (proto.kind == BlockKind::Mono)
            r.mono.assign(mono.begin() + static_cast<long>(taken),
                mono.begin() + static_cast<long>(taken + len));
        if (proto.kind == BlockKind::Full)
            r.full.assign(full.begin() + static_cast<long>(taken),
                full.begin() + static_cast<long>(taken + len));
        runs.push_back(std::move(r));
        taken += len;
        count -= len;
    }
}

// Picks the shortest form that reproduces the block exactly. Once rows 0 and 1 match, and rows 2
// and 3 as well, looking at the columns of rows 0 and 2 is enough to tell Doubled from
// LineDoubled.
FullMode chooseMode(const BlockPixels& p, bool smk4)
{
    if (!smk4)
        return FullMode::Plain;
    auto row = [&](int r) {
        return std::array<uint8_t, 4>{p[r * 4], p[r * 4 + 1], p[r * 4 + 2], p[r * 4 + 3]};
    };
    const bool linePairs = row(0) == row(1) && row(2) == row(3);
    if (!linePairs)
        return FullMode::Plain;
    const bool doubledColumns = p[0] == p[1] && p[2] == p[3] && p[8] == p[9] && p[10] == p[11];
    return doubledColumns ? FullMode::Doubled : FullMode::LineDoubled;
}

// Turns the step from `previous` to `target` into ops, greedily from entry 0. All comparisons use
// expanded colours, while literals are written from the six-bit values. The ops cover exactly 256
// entries.
std::vector<PaletteOp> paletteOps(const std::array<uint8_t, 768>& previous,
    const std::array<uint8_t, 768>& target, const std::vector<std::array<uint8_t, 3>>& sixBit)
{
    auto same = [&](const std::array<uint8_t, 768>& a, int i, int j) {
        return a[i * 3] == target[j * 3] && a[i * 3 + 1] == target[j * 3 + 1]
            && a[i * 3 + 2] == target[j * 3 + 2];
    };
    std::vector<PaletteOp> ops;
    int i = 0;
    while (i < 256) {
        // Unchanged entries are taken first, in stretches of up to 128, so the copy search starts
        // only at an entry that differs.
        if (same(previous, i, i)) {
            int n = 1;
            while (i + n < 256 && n < 128 && same(previous, i + n, i + n))
                ++n;
            ops.push_back(PaletteOp::skip(static_cast<unsigned>(n)));
            i += n;
            continue;
        }
        int bestLen = 0, bestSource = 0;
        // Looks for the longest stretch of the old palette, up to 64 entries, that matches the
        // target from here on. Sources are compared with `previous` and not with entries already
        // changed by this chunk. A match of one entry is written as a literal.
        for (int s = 0; s < 256; ++s) {
            int n = 0;
            while (n < 64 && i + n < 256 && s + n < 256 && same(previous, s + n, i + n))
                ++n;
            if (n > bestLen) {
                bestLen = n;
                bestSource = s;
            }
        }
        if (bestLen >= 2) {
            ops.push_back(
                PaletteOp::copy(static_cast<unsigned>(bestLen), static_cast<uint8_t>(bestSource)));
            i += bestLen;
            continue;
        }
        ops.push_back(PaletteOp::literal(sixBit[i][0], sixBit[i][1], sixBit[i][2]));
        ++i;
    }
    return ops;
}

} // namespace

// Turns whole pictures into runs, palette changes and audio chunks, carrying the previous picture
// and palette from frame to frame. Each frame is checked for its pixel count, palette size and PCM
// length, and any mismatch throws.
File describeSequence(const PictureSequence& seq)
{
    File f;
    f.smk4 = seq.smk4;
    f.width = seq.width;
    f.height = seq.height;
    f.frameRate = seq.frameRate;
    f.ringFrame = seq.ringFrame;
    const size_t bytesPerFrame = (seq.stereo ? 2 : 1) * (seq.sixteenBit ? 2 : 1);
    if (seq.sampleRate) {
        f.tracks[0].sampleRate = seq.sampleRate;
        f.tracks[0].stereo = seq.stereo;
        f.tracks[0].sixteenBit = seq.sixteenBit;
    }

    const uint32_t across = seq.width / 4;
    const uint64_t blocks = blockCount(f);
    const size_t pixelCount = size_t(seq.width) * seq.height;
    std::vector<uint8_t> previous(pixelCount, 0);
    std::array<uint8_t, 768> palette{};
    size_t firstPcm = 0;

    for (size_t fi = 0; fi < seq.frames.size(); ++fi) {
        const PictureFrame& in = seq.frames[fi];
        Frame out;
        if (in.pixels.size() != pixelCount)
            fail("frame " + std::to_string(fi) + " has the wrong pixel count");

        if (!in.palette.empty()) {
            if (in.palette.size() != 256)
                fail("palettes have 256 entries");
            std::vector<std::array<uint8_t, 3>> six(256);
            std::array<uint8_t, 768> target{};
            for (int i = 0; i < 256; ++i)
                for (int c = 0; c < 3; ++c) {
                    six[i][c] = nearestColour(in.palette[i][c]);
                    target[i * 3 + c] = expandColour(six[i][c]);
                }
            // The comparison is made after rounding to six bits, so palettes that differ only
            // below that precision cause no chunk. Frame 0 writes one regardless, even if it
            // equals the all-zero starting palette and consists of two skips of 128.
            if (fi == 0 || target != palette) {
                PaletteChunk chunk;
                chunk.ops = paletteOps(palette, target, six);
                out.palette = chunk;
                palette = target;
            }
        }

        if (!in.pcm.empty()) {
            if (!seq.sampleRate)
                fail("PCM given for a sequence without audio");
            if (in.pcm.size() % bytesPerFrame != 0)
                fail("PCM of frame " + std::to_string(fi) + " is not whole sample frames");
            // firstPcm stays 0 if frame 0 has no PCM, and then any later PCM fails the size check
            // below. Audio therefore has to begin with the first frame.
            if (fi == 0) {
                firstPcm = in.pcm.size();
                // The largest chunk, as players size their buffers from it.
                f.tracks[0].declaredSize = static_cast<uint32_t>(firstPcm);
            }
            if (in.pcm.size() > firstPcm)
                fail("frame " + std::to_string(fi) + " has more PCM than the first frame");
            if (firstPcm <= 4)
                fail("the first frame's PCM must be more than 4 bytes");
            AudioChunk chunk;
            chunk.stereo = seq.stereo;
            chunk.sixteenBit = seq.sixteenBit;
            chunk.pcm = in.pcm;
            out.audio[0] = chunk;
        }

        // Classify the blocks, then merge neighbours of the same kind into runs.
        struct Choice {
            BlockKind kind;
            uint8_t colour = 0;
            FullMode mode = FullMode::Plain;
            MonoBlock mono;
            BlockPixels pixels{};
        };
        std::vector<Choice> choices;
        choices.reserve(static_cast<size_t>(blocks));
        for (uint64_t b = 0; b < blocks; ++b) {
            const size_t top = size_t(b / across) * 4, left = size_t(b % across) * 4;
            Choice c{};
            bool unchanged = fi > 0; // the first frame paints everything (rewinds replay it)
            for (size_t y = 0; y < 4; ++y)
                for (size_t x = 0; x < 4; ++x) {
                    const size_t at = (top + y) * seq.width + left + x;
                    c.pixels[y * 4 + x] = in.pixels[at];
                    unchanged = unchanged && in.pixels[at] == previous[at];
                }
            // The first colour, and the first other one; `distinct` stops counting at 3.
            uint8_t other = c.pixels[0];
            int distinct = 1;
            // Compares each pixel with the first and, once found, with the second colour. Reaching
            // 3 settles that the block is a full one, so the exact number does not matter.
            for (int i = 1; i < 16 && distinct < 3; ++i) {
                if (c.pixels[i] == c.pixels[0] || (distinct == 2 && c.pixels[i] == other))
                    continue;
                other = c.pixels[i];
                ++distinct;
            }
            if (unchanged) {
                c.kind = BlockKind::Skip;
            } else if (distinct == 1) {
                c.kind = BlockKind::Fill;
                c.colour = c.pixels[0];
            } else if (distinct == 2) {
                c.kind = BlockKind::Mono;
                c.mono.low = c.pixels[0];
                c.mono.high = other;
                // Bit i is set where pixel i has the second colour. Pixel 0 defines `low`, so bit
                // 0 stays clear: a block whose columns alternate from `low` gets the mask 0xAAAA.
                for (int i = 0; i < 16; ++i)
                    if (c.pixels[i] == c.mono.high)
                        c.mono.mask = static_cast<uint16_t>(c.mono.mask | (1u << i));
            } else {
                c.kind = BlockKind::Full;
                c.mode = chooseMode(c.pixels, seq.smk4);
            }
            choices.push_back(c);
        }
        size_t b = 0;
        while (b < choices.size()) {
            size_t e = b + 1;
            // A run has one type code, and for full blocks one set of mode bits, so fills must
            // share a colour and full blocks a mode. Mono blocks carry their own colours and merge
            // freely.
            while (e < choices.size() && choices[e].kind == choices[b].kind
                && (choices[b].kind != BlockKind::Fill || choices[e].colour == choices[b].colour)
                && (choices[b].kind != BlockKind::Full || choices[e].mode == choices[b].mode))
                ++e;
            BlockRun proto;
            proto.kind = choices[b].kind;
            proto.colour = choices[b].colour;
            proto.mode = choices[b].mode;
            std::vector<MonoBlock> mono;
            std::vector<BlockPixels> full;
            for (size_t i = b; i < e; ++i) {
                if (proto.kind == BlockKind::Mono)
                    mono.push_back(choices[i].mono);
                if (proto.kind == BlockKind::Full)
                    full.push_back(choices[i].pixels);
            }
            appendRuns(out.video.runs, proto, std::move(mono), std::move(full),
                static_cast<uint32_t>(e - b));
            b = e;
        }
        if (blocks == 0)
            out.video.padding = 4; // no frame is written without video data
        previous = in.pixels;
        f.frames.push_back(std::move(out));
    }
    // Has to come last, since the trees are fitted to the runs of all frames together.
    fitTrees(f);
    return f;
}

std::vector<uint8_t> encodeSequence(const PictureSequence& sequence)
{
    return write(describeSequence(sequence));
}

} // namespace smkwriter
