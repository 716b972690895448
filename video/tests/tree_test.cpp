// Huffman trees: byte trees, big trees with their escape leaves, the header tree reader, tree
// walks and the recent-value cache, read directly from hand-made bit strings.
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <vector>

using namespace smkwriter;
using SmackerCommon::BitReader;
using SmackerCommon::FileStream;

namespace {

constexpr int32_t inner(uint32_t leftEntries)
{
    return static_cast<int32_t>(0x80000000u | leftEntries);
}

// A stream over the bits of a writer, for readers built on it.
struct BitSource {
    testfiles::ExactBytes bytes;
    FileStream stream;
    explicit BitSource(const BitWriter& bits)
        : bytes(bits.bytes())
    {
        stream.Open(bytes.stream());
    }
    ~BitSource() { stream.Close(); }
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

BitWriter bitsOf(const Tree& t)
{
    BitWriter w;
    t.write(w, 8);
    return w;
}

std::vector<int32_t> decodeByteTree(const BitWriter& bits, int* result = nullptr)
{
    BitSource src(bits);
    BitReader reader(src.stream, src.size());
    SmackerDecoder d;
    HuffContext ctx;
    const int r = d.DecodeTree(reader, &ctx);
    if (result)
        *result = r;
    return ctx.entries;
}

TEST(ByteTree, ShapesBecomePreOrderArrays)
{
    struct Case {
        const char* name;
        Tree tree;
        std::vector<int32_t> entries;
    };
    const Tree a = Tree::leaf(0x0A), b = Tree::leaf(0xB0), c = Tree::leaf(0xFF);
    const Case cases[] = {
        {"single leaf", a, {0x0A}},
        {"two leaves", Tree::node(a, b), {inner(1), 0x0A, 0xB0}},
        {"left-heavy", Tree::node(Tree::node(a, b), c), {inner(3), inner(1), 0x0A, 0xB0, 0xFF}},
        {"right-heavy", Tree::node(a, Tree::node(b, c)), {inner(1), 0x0A, inner(1), 0xB0, 0xFF}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        int result = -2;
        EXPECT_EQ(decodeByteTree(bitsOf(k.tree), &result), k.entries);
        EXPECT_EQ(result, 0);
    }
}

// A complete tree of n leaves, values i mod 256 (depth 8 or 9).
Tree wideTree(size_t n)
{
    std::vector<std::pair<uint32_t, unsigned>> lengths;
    const size_t deep = 2 * (n - 256); // n > 256: some leaves one level deeper
    for (size_t i = 0; i < n; ++i)
        lengths.emplace_back(static_cast<uint32_t>(i % 256), n <= 256 ? 8 : (i < deep ? 9 : 8));
    return Tree::fromLengths(lengths);
}

TEST(ByteTree, LeafLimitIs256)
{
    int result = -2;
    EXPECT_EQ(decodeByteTree(bitsOf(wideTree(256)), &result).size(), 511u);
    EXPECT_EQ(result, 0);

    SmackerCommon::LogError("");
    decodeByteTree(bitsOf(wideTree(257)), &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(SmackerCommon::LastError, "Tree size exceeded!");
}

TEST(ByteTree, EndlessNestingStopsAndWalksStayInside)
{
    BitWriter ones;
    for (int i = 0; i < 100000; ++i)
        ones.putBit(true);
    std::vector<int32_t> entries = decodeByteTree(ones);
    EXPECT_LE(entries.size(), 511u);

    // Walking the tree as read so far, along any path, stays inside it.
    SmackerDecoder d;
    for (int bit = 0; bit < 2; ++bit) {
        BitWriter path;
        for (int i = 0; i < 200; ++i)
            path.putBit(bit);
        BitSource src(path);
        BitReader reader(src.stream, src.size());
        const int v = d.GetCode(reader, entries, nullptr);
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 255);
    }
}

// DecodeHeaderTree on a header tree as the writer emits it (after its presence bit).
struct ReadTree {
    std::vector<int32_t> entries;
    int32_t slots[3] = {-9, -9, -9};
    int result = 0;
    uint32_t bitsRead = 0;
};

ReadTree readHeaderTree(const HeaderTree& h)
{
    BitWriter bits;
    h.write(bits);
    BitSource src(bits);
    BitReader reader(src.stream, src.size());
    EXPECT_EQ(reader.GetBit(), 1u); // presence
    SmackerDecoder d;
    ReadTree out;
    out.entries = {42};
    out.result = d.DecodeHeaderTree(reader, out.entries, out.slots, static_cast<int32_t>(h.size()));
    out.bitsRead = reader.GetPosition() - 1;
    return out;
}

TEST(BigTree, EscapeLeavesBecomeCacheSlots)
{
    struct Case {
        const char* name;
        Tree big;
        std::array<uint16_t, 3> escapes;
        std::vector<int32_t> entries;
        std::array<int32_t, 3> slots;
    };
    const Tree e0 = Tree::leaf(0x100), e1 = Tree::leaf(0x200), e2 = Tree::leaf(0x300);
    const Case cases[] = {
        {"no escape occurs: three zero entries at the end",
            Tree::node(Tree::leaf(0x0105), Tree::leaf(0x0207)), {0xFFFF, 0xFFFE, 0xFFFD},
            {inner(1), 0x0105, 0x0207, 0, 0, 0}, {3, 4, 5}},
        {"two escapes occur, the third is appended", Tree::node(Tree::leaf(5), Tree::node(e1, e0)),
            {0x100, 0x200, 0x300}, {inner(1), 5, inner(1), 0, 0, 0}, {4, 3, 5}},
        {"coinciding escapes: the lowest slot wins", Tree::node(e0, e2), {0x100, 0x100, 0x300},
            {inner(1), 0, 0, 0}, {1, 3, 2}},
        {"an escape occurring twice: the last leaf is the slot", Tree::node(e0, e0),
            {0x100, 0x200, 0x300}, {inner(1), 0, 0, 0, 0}, {2, 3, 4}},
        {"single leaf", Tree::leaf(0x1234), {0xFFFF, 0xFFFE, 0xFFFD}, {0x1234, 0, 0, 0}, {1, 2, 3}},
        {"all three escapes, root leaf among them", Tree::node(e2, Tree::node(e0, e1)),
            {0x100, 0x200, 0x300}, {inner(1), 0, inner(1), 0, 0}, {3, 4, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadTree t = readHeaderTree(HeaderTree::of(c.big, c.escapes));
        EXPECT_EQ(t.result, 1);
        EXPECT_EQ(t.entries, c.entries);
        EXPECT_EQ((std::array<int32_t, 3>{t.slots[0], t.slots[1], t.slots[2]}), c.slots);
    }
}

TEST(BigTree, ByteTreesSpellTheLeafValues)
{
    // Low bytes all 0: the low byte tree is absent and contributes 0 without bits.
    HeaderTree h = HeaderTree::of(
        Tree::node(Tree::leaf(0x0100), Tree::node(Tree::leaf(0x0200), Tree::leaf(0xFF00))));
    ASSERT_FALSE(h.low.has_value());
    ASSERT_TRUE(h.high.has_value());
    ReadTree t = readHeaderTree(h);
    EXPECT_EQ(t.entries, (std::vector<int32_t>{inner(1), 0x100, inner(1), 0x200, 0xFF00, 0, 0, 0}));

    // Both byte trees, with values spread over both bytes.
    std::vector<std::pair<uint32_t, unsigned>> lengths;
    std::vector<int32_t> expected;
    for (uint32_t i = 0; i < 16; ++i) {
        lengths.emplace_back(0x0F0F * i + 1, 4);
        expected.push_back(static_cast<int32_t>(0x0F0F * i + 1));
    }
    t = readHeaderTree(HeaderTree::of(Tree::fromLengths(lengths)));
    std::vector<int32_t> leaves;
    for (int32_t e : t.entries)
        if (e >= 0)
            leaves.push_back(e);
    leaves.resize(16); // drop the three appended cache entries
    EXPECT_EQ(leaves, expected);
}

TEST(BigTree, LeafLimitFollowsTheSizeValue)
{
    const Tree a = Tree::leaf(1), b = Tree::leaf(2), c = Tree::leaf(3), d = Tree::leaf(4);
    HeaderTree three = HeaderTree::of(Tree::node(Tree::node(a, b), c));
    three.sizeValue = 0; // (0 + 3) / 4 + 3 = 3 leaves
    SmackerCommon::LogError("");
    ReadTree t = readHeaderTree(three);
    EXPECT_EQ(t.entries, (std::vector<int32_t>{inner(3), inner(1), 1, 2, 3, 0, 0, 0}));
    EXPECT_EQ(SmackerCommon::LastError, "");

    HeaderTree four = HeaderTree::of(Tree::node(Tree::node(a, b), Tree::node(c, d)));
    four.sizeValue = 0;
    t = readHeaderTree(four);
    EXPECT_EQ(SmackerCommon::LastError, "Tree size exceeded!");
    // The fourth leaf is not appended; the cache entries follow what was read.
    EXPECT_EQ(t.entries, (std::vector<int32_t>{inner(3), inner(1), 1, 2, inner(1), 3, 0, 0, 0}));
    EXPECT_EQ(t.result, 1);

    HeaderTree roomy = four;
    roomy.sizeValue = 4; // (4 + 3) / 4 + 3 = 4 leaves
    t = readHeaderTree(roomy);
    EXPECT_EQ(t.entries.size(), 7u + 3u);
}

TEST(BigTree, SizeTooLargeReadsNothingAndLeavesTheOutputs)
{
    for (uint32_t size : {0x0FFFFFFFu, 0x10000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        HeaderTree h = HeaderTree::of(Tree::node(Tree::leaf(1), Tree::leaf(2)));
        h.sizeValue = size;
        SmackerCommon::LogError("");
        const ReadTree t = readHeaderTree(h);
        EXPECT_EQ(t.result, -1);
        EXPECT_EQ(SmackerCommon::LastError, "Size too large");
        EXPECT_EQ(t.entries, std::vector<int32_t>{42});
        EXPECT_EQ(t.slots[0], -9);
        EXPECT_EQ(t.bitsRead, 0u);
    }
}

TEST(BigTree, EndlessNestingStops)
{
    HeaderTree h;
    h.present = true;
    BitWriter raw;
    raw.putBit(false); // no low byte tree
    raw.putBit(false); // no high byte tree
    raw.putBits(0xFFFF, 16);
    raw.putBits(0xFFFE, 16);
    raw.putBits(0xFFFD, 16);
    for (int i = 0; i < 200000; ++i)
        raw.putBit(true);
    h.raw = raw;
    h.sizeValue = 0x100000;
    const ReadTree t = readHeaderTree(h);
    EXPECT_EQ(t.result, 1);
    EXPECT_GE(t.entries.size(), 3u);
    for (int32_t s : t.slots) {
        EXPECT_GE(s, 0);
        EXPECT_LT(static_cast<size_t>(s), t.entries.size());
    }
}

// Plain walks, including trees cut short, whose walks would leave the array.
TEST(TreeWalk, StaysInsideTheArray)
{
    struct Case {
        const char* name;
        std::vector<int32_t> tree;
        std::vector<int> bits;
        int value;
    };
    const Case cases[] = {
        {"root leaf reads no bit", {77}, {}, 77},
        {"left", {inner(1), 5, 6}, {0}, 5},
        {"right", {inner(1), 5, 6}, {1}, 6},
        {"empty tree", {}, {}, 0},
        {"inner node at the end", {inner(0)}, {0}, 0},
        {"right child past the end", {inner(1), 5}, {1}, 0},
        {"huge left count", {inner(0x7FFFFFFF), 5}, {1}, 0},
        {"cut below the root", {inner(3), inner(1), 1, 2, inner(1), 3}, {1, 1}, 0},
    };
    SmackerDecoder d;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        for (int b : c.bits)
            w.putBit(b);
        w.putBits(0, 8);
        BitSource src(w);
        BitReader reader(src.stream, src.size());
        std::vector<int32_t> tree = c.tree;
        EXPECT_EQ(d.GetCode(reader, tree, nullptr), c.value);
        if (!c.tree.empty() && c.tree[0] >= 0) {
            EXPECT_EQ(reader.GetPosition(), 0u);
        }
    }
}

// The cache lives in the escape entries; every decoded value other than the newest is pushed to
// the front, whichever leaf it came from.
TEST(RecentValues, GetCodeUpdatesTheCache)
{
    // Codes: 5 = 0, 7 = 10, escape 0 = 110, escape 1 = 1110, escape 2 = 1111.
    const Tree big = Tree::node(Tree::leaf(5),
        Tree::node(Tree::leaf(7),
            Tree::node(Tree::leaf(0x100), Tree::node(Tree::leaf(0x200), Tree::leaf(0x300)))));
    ReadTree t = readHeaderTree(HeaderTree::of(big, {0x100, 0x200, 0x300}));
    ASSERT_EQ(t.result, 1);

    struct Step {
        const char* code;
        int value;
        std::array<int32_t, 3> cache;
    };
    const Step steps[] = {
        {"0", 5, {5, 0, 0}},
        {"0", 5, {5, 0, 0}}, // the newest value again: no change
        {"10", 7, {7, 5, 0}},
        {"1111", 0, {0, 7, 5}}, // escape 2 yields the oldest value
        {"1110", 7, {7, 0, 7}}, // escape 1 the second newest; the old newest moves down
        {"1111", 7, {7, 0, 7}},
        {"0", 5, {5, 7, 0}},
        {"1111", 0, {0, 5, 7}},
        {"110", 0, {0, 5, 7}},
        {"1110", 5, {5, 0, 5}},
    };
    BitWriter w;
    for (const Step& s : steps)
        for (const char* p = s.code; *p; ++p)
            w.putBit(*p == '1');
    BitSource src(w);
    BitReader reader(src.stream, src.size());
    SmackerDecoder d;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        EXPECT_EQ(d.GetCode(reader, t.entries, t.slots), s.value);
        EXPECT_EQ((std::array<int32_t, 3>{
                      t.entries[t.slots[0]], t.entries[t.slots[1]], t.entries[t.slots[2]]}),
            s.cache);
    }
}

TEST(RecentValues, NoSlotsNoUpdate)
{
    ReadTree t = readHeaderTree(
        HeaderTree::of(Tree::node(Tree::leaf(5), Tree::leaf(0x100)), {0x100, 0x200, 0x300}));
    const std::vector<int32_t> before = t.entries;
    BitWriter w;
    w.putBit(false);
    BitSource src(w);
    BitReader reader(src.stream, src.size());
    SmackerDecoder d;
    EXPECT_EQ(d.GetCode(reader, t.entries, nullptr), 5);
    EXPECT_EQ(t.entries, before);
}

// Header trees as Open reads them: absent trees, and a tree refused for its size.
TEST(HeaderTrees, AbsentAndOversizedTreesDecodeAsZero)
{
    File f;
    f.width = 8;
    f.height = 4;
    f.type = HeaderTree::absent();
    f.full = HeaderTree::of(Tree::node(Tree::leaf(0x1111), Tree::leaf(0x2222)));
    f.monoColour = HeaderTree::of(Tree::node(Tree::leaf(0x3333), Tree::leaf(0x4444)));
    f.monoColour.sizeValue = 0x0FFFFFFF;
    f.monoColour.raw = BitWriter{}; // refused: its bits are not read
    f.frames.push_back(Frame{});
    f.frames[0].video.raw = std::vector<uint8_t>(8, 0xFF);
    SmackerCommon::LogError("");
    testfiles::OpenedFile o(f);
    ASSERT_TRUE(o.opened);
    EXPECT_EQ(SmackerCommon::LastError, "Size too large");
    for (auto* tree : {&o.decoder.monoColorTree, &o.decoder.typeTree, &o.decoder.monoMapTree})
        EXPECT_EQ(*tree, (std::vector<int32_t>{0, 0}));
    for (int32_t* slots :
        {o.decoder.monoColorRecent, o.decoder.typeRecent, o.decoder.monoMapRecent})
        EXPECT_EQ((std::array<int32_t, 3>{slots[0], slots[1], slots[2]}),
            (std::array<int32_t, 3>{1, 1, 1}));
    EXPECT_EQ(o.decoder.fullTree, (std::vector<int32_t>{inner(1), 0x1111, 0x2222, 0, 0, 0}));

    // Every type code is 0 (a mono run of one block) and every colour pair and mask is 0, so the
    // frame paints 0 and reads no bits from the 0xFF bytes.
    o.decoder.GetNextFrame();
    EXPECT_EQ(o.picture(), std::vector<uint8_t>(32, 0));
    EXPECT_EQ(o.decoder.nextPos, o.bytes.size());
}

} // namespace
