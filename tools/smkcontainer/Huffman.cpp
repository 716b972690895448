/*
 * Turns symbol counts into a length-limited canonical prefix code, and records the matching tree
 * as a pre-order shape plus a list of leaves. The build step collects the used symbols, derives
 * code lengths by repeated merging, numbers the codes, and walks them in sorted order to get the
 * shape. Writing a tree only replays that record, so a build has to come first. Codes and shape
 * come from the same lengths and are replaced together, which keeps a written tree in step with
 * the codes put after it.
 */
#include "Huffman.h"

#include <algorithm>
#include <cstddef>
#include <queue>
#include <stdexcept>

namespace smkcontainer {

namespace {

// Huffman code lengths of the given weights (all above 0, at least two).
std::vector<unsigned> huffmanLengths(const std::vector<uint64_t>& weights)
{
    const size_t n = weights.size();
    std::vector<uint64_t> weight(weights);
    std::vector<int32_t> parent(n, -1);
    using Item = std::pair<uint64_t, int32_t>; // weight, node
    // Pairs compare by weight, then by node index, so equal weights merge in a fixed order and the
    // same counts give the same tree.
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
    for (size_t i = 0; i < n; ++i)
        queue.push({weight[i], static_cast<int32_t>(i)});
    while (queue.size() > 1) {
        const Item a = queue.top();
        queue.pop();
        const Item b = queue.top();
        queue.pop();
        const auto id = static_cast<int32_t>(parent.size());
        parent.push_back(-1);
        parent[a.second] = id;
        parent[b.second] = id;
        queue.push({a.first + b.first, id});
    }
    // Depths: parents are created after their children, so walk down from the root.
    std::vector<unsigned> depth(parent.size(), 0);
    // With weights 1, 1, 2, nodes 0 and 1 merge into node 3, then nodes 2 and 3 into the root,
    // node 4. Walking down gives depths 2, 2, 1.
    for (size_t i = parent.size(); i-- > 0;)
        if (parent[i] >= 0)
            depth[i] = depth[parent[i]] + 1;
    return std::vector<unsigned>(depth.begin(), depth.begin() + static_cast<ptrdiff_t>(n));
}

// BitWriter sends bit 0 first, so the first step must move from the top bit to the bottom one: 110
// of length 3 becomes 011.
uint32_t reverse(uint32_t code, unsigned length)
{
    uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i)
        r |= ((code >> (length - 1 - i)) & 1u) << i;
    return r;
}

} // namespace

void HuffmanCode::build(const std::vector<uint64_t>& counts, unsigned maxLength, uint32_t spare)
{
    std::vector<uint32_t> symbols;
    std::vector<uint64_t> weights;
    for (size_t s = 0; s < counts.size(); ++s)
        if (counts[s] > 0) {
            symbols.push_back(static_cast<uint32_t>(s));
            weights.push_back(counts[s]);
        }
    if (symbols.empty()) {
        // Flipping the low bit yields a second symbol that differs from the spare.
        symbols = {spare, spare ^ 1u};
        weights = {1, 1};
    } else if (symbols.size() == 1) {
        symbols.push_back(spare != symbols[0] ? spare : (spare ^ 1u));
        weights.push_back(1);
    }
    // A tree of depth maxLength holds at most 2^maxLength leaves, so with more symbols the loop
    // below could never end; 256 symbols need at least 8.
    if (maxLength == 0 || (maxLength < 32 && (uint64_t{1} << maxLength) < symbols.size()))
        throw std::logic_error("too many symbols for the code length limit");

    std::vector<unsigned> lengths = huffmanLengths(weights);
    // Too long: flatten the weights and build again until the longest code fits.
    while (*std::max_element(lengths.begin(), lengths.end()) > maxLength) {
        // Halving narrows the spread and the added 1 keeps weights above 0: 1000 and 1 become 501
        // and 1.
        for (uint64_t& w : weights)
            w = 1 + w / 2;
        lengths = huffmanLengths(weights);
    }

    std::vector<size_t> order(symbols.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return lengths[a] != lengths[b] ? lengths[a] < lengths[b] : symbols[a] < symbols[b];
    });

    const uint32_t top = *std::max_element(symbols.begin(), symbols.end());
    fLength.assign(size_t(top) + 1, 0);
    fBits.assign(size_t(top) + 1, 0);
    // Canonical codes, first step in the most significant bit; `aligned` keeps them left-aligned
    // in 32 bits, which orders the leaves as the pre-order walk meets them.
    std::vector<std::pair<uint32_t, uint32_t>> aligned; // left-aligned code, symbol
    aligned.reserve(order.size());
    uint32_t code = 0;
    unsigned previous = lengths[order[0]];
    for (size_t k = 0; k < order.size(); ++k) {
        const size_t i = order[k];
        // Lengths 1, 2, 2 give the codes 0, 10, 11: after code 0 the counter is 1, and the shift
        // makes it 10.
        code <<= (lengths[i] - previous);
        previous = lengths[i];
        fLength[symbols[i]] = static_cast<uint8_t>(lengths[i]);
        fBits[symbols[i]] = reverse(code, lengths[i]);
        aligned.push_back({lengths[i] == 32 ? code : code << (32 - lengths[i]), symbols[i]});
        ++code;
    }
    std::sort(aligned.begin(), aligned.end());

    fLeaves.clear();
    fShape.clear();
    // Pre-order shape of the (complete) code tree over the sorted codes.
    struct Builder {
        HuffmanCode& self;
        const std::vector<std::pair<uint32_t, uint32_t>>& codes;
        void walk(size_t begin, size_t end, unsigned depth)
        {
            // The range holds the leaves that share the first `depth` bits. Huffman lengths leave
            // no inner node with an empty side; an empty range would never pass this test and the
            // recursion would not stop. Codes 0, 10, 11 give the shape 1 0 1 0 0.
            if (end - begin == 1 && self.fLength[codes[begin].second] == depth) {
                self.fShape.push_back(false);
                self.fLeaves.push_back(codes[begin].second);
                return;
            }
            self.fShape.push_back(true);
            size_t mid = begin;
            while (mid < end && ((codes[mid].first >> (31 - depth)) & 1u) == 0)
                ++mid;
            walk(begin, mid, depth + 1);
            walk(mid, end, depth + 1);
        }
    };
    Builder{*this, aligned}.walk(0, aligned.size(), 0);
}

void HuffmanCode::writeTree(BitWriter& out, const std::function<void(uint32_t)>& writeLeaf) const
{
    size_t leaf = 0;
    for (const bool inner : fShape) {
        out.bit(inner);
        if (!inner)
            writeLeaf(fLeaves[leaf++]);
    }
}

} // namespace smkcontainer
