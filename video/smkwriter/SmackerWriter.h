// Smacker file writer for tests, benchmarks, fuzz seeds and sample videos.
//
// Design
// ------
// A file is described as plain data (`File`): header fields, the four header trees, and per frame
// an optional palette chunk, up to seven audio chunks and the video data as runs of blocks.
// `write()` turns the description into the bytes of an SMK2 or SMK4 file. The container itself
// (header, frame table, packets, palette chunk bytes) is laid out by the one container writer,
// `smkcontainer::SmkWriter` (tools/smkcontainer), which reelenc uses too; what is the test
// writer's own is the trees a fixture spells out, the audio chunks coded with them, and the
// fields written on request with values a well-formed file would not hold.
//
// Values are encoded with the trees the file carries. The four big trees of the video data
// (type, mono colour, mono map, full) keep a cache of recent values in their three escape
// leaves; `TreeEncoder` simulates that cache exactly as a decoder updates it (reset to 0, 0, 0
// at the start of every frame; every decoded value that differs from the newest one is pushed to
// the front, the oldest dropped), so a value can be written through whichever leaf currently
// yields it.
//
// Two levels of use:
//   * exact fixtures: the test spells out trees, runs, palette ops and samples and states the
//     expected picture, palette and PCM next to them (build trees with `Tree::leaf`/`Tree::node`
//     or `Tree::fromLengths`, or let `fitTrees()` build them from the frames' values);
//   * `encodeSequence()`: a sequence of 8-bit frames (pixels, palette, PCM) becomes an SMK4 (or
//     SMK2) file with block kinds chosen per 4x4 block and Huffman trees built from the value
//     statistics (code lengths bounded: 16 bits for byte trees, 24 for big trees). When a big
//     tree needs every one of the 65536 values as a leaf, no value is left for the escapes; they
//     then all take the value 0 and only the newest-value cache slot is used.
//
// Anything the writer cannot express as asked (a value that no leaf yields, a run length that
// no type code holds, a palette op out of range) throws `WriterError`: the fixture is wrong.
// Malformed input for robustness tests is written through the `raw` fields and `BitWriter`.
// Tree sizes are written as encoders write them, and constructs on which decoders disagree are
// written only when the file asks for them (`File::allowDisputed`), so that every file the writer
// makes by default plays in every decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace smkwriter {

class WriterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bits packed least significant bit first, as Smacker readers consume them: bit 0 of byte 0 is
// the first bit, then bits 1 to 7, then byte 1.
class BitWriter {
public:
    void putBit(bool bit);
    // The low `count` bits of value, bit 0 first; count <= 32.
    void putBits(uint32_t value, unsigned count);
    void append(const BitWriter& other);
    // Zero bits up to the next byte boundary.
    void padToByte();
    size_t bitCount() const { return fBitCount; }
    // The bits, the last byte padded with zero bits.
    const std::vector<uint8_t>& bytes() const { return fBytes; }

private:
    std::vector<uint8_t> fBytes;
    size_t fBitCount = 0;
};

// A path from a tree's root to a leaf: step i (0 = left, 1 = right) is bit i of `bits`.
struct Code {
    uint64_t bits = 0;
    unsigned length = 0;
};

// A binary code tree. Leaves hold values: bytes for byte trees, 16-bit values for big trees.
class Tree {
public:
    // A single leaf: the root itself; its value is decoded without reading a bit.
    static Tree leaf(uint32_t value);
    static Tree node(Tree left, Tree right);
    // The canonical tree for (value, code length) pairs; lengths 0 to 63. A single pair gives a
    // root leaf whatever its length. Codes are assigned in order of length, then value.
    static Tree fromLengths(const std::vector<std::pair<uint32_t, unsigned>>& lengths);
    // A Huffman tree for value frequencies with code lengths of at most maxLength; a single value
    // gives a root leaf. The counts must not be empty.
    static Tree fromCounts(const std::map<uint32_t, uint64_t>& counts, unsigned maxLength = 16);

    // Leaf values in pre-order (left subtree first).
    std::vector<uint32_t> leaves() const;
    size_t leafCount() const;
    // The code of the leaf at pre-order leaf index i.
    Code codeOfLeaf(size_t i) const;
    // The shortest code of a leaf holding value, if there is one.
    std::optional<Code> codeOf(uint32_t value) const;
    // Pre-order: 1 for an inner node (then its left and right subtree), 0 for a leaf followed by
    // its value in `valueBits` bits. No end marker.
    void write(BitWriter& out, unsigned valueBits) const;

    struct Node {
        int32_t left = -1; // child indices into fNodes; -1 for a leaf
        int32_t right = -1;
        uint32_t value = 0;
    };
    const std::vector<Node>& nodes() const { return fNodes; }

private:
    std::vector<Node> fNodes; // fNodes[0] is the root
};

// One of the four big trees of the header (mono map, mono colour, full, type).
struct HeaderTree {
    bool present = false;
    // The byte trees that spell each big-tree leaf value: low byte, then high byte. An absent
    // byte tree contributes 0 without reading bits.
    std::optional<Tree> low;
    std::optional<Tree> high;
    // A big-tree leaf whose value equals escape k (checked in the order 0, 1, 2) is a cache leaf:
    // it yields the k-th most recent value instead of its own.
    std::array<uint16_t, 3> escapes{};
    Tree big = Tree::leaf(0);
    // The header's size value for this tree. By default it is what an encoder writes: 4 bytes for
    // every node of the big tree, leaves and inner nodes alike, plus room for the three cache
    // entries a decoder appends (4 x (2 x leaves - 1) + 12). Decoders that count the size against
    // every node refuse a tighter value.
    std::optional<uint32_t> sizeValue;
    // Written verbatim after the presence bit instead of the tree (malformed trees). A tree with
    // raw bits cannot encode values.
    std::optional<BitWriter> raw;

    static HeaderTree absent();
    // A present tree over `big`, with byte trees fitted to the leaves' low and high bytes (a byte
    // tree is left absent when every leaf has 0 in that byte).
    static HeaderTree of(Tree big, std::array<uint16_t, 3> escapes);
    // As above, with three escape values that no leaf of `big` holds (so no leaf is a cache leaf).
    static HeaderTree of(Tree big);
    // The header's size value (sizeValue or the default).
    uint32_t size() const;
    // The complete bits as the header carries them, from the presence bit to the end marker.
    void write(BitWriter& out) const;
};

// Encodes values with one header tree and follows its recent-value cache.
class TreeEncoder {
public:
    // The tree must outlive the encoder.
    explicit TreeEncoder(const HeaderTree& tree);
    // Start of a frame: the three cached values become 0.
    void resetCache();
    // Writes the shortest code that decodes to value and updates the cache as a decoder does.
    // Throws WriterError when no leaf yields value now.
    void encode(BitWriter& out, uint16_t value);
    // Whether some leaf yields value now.
    bool canEncode(uint16_t value) const;
    // Cached values, the most recent first.
    const std::array<uint16_t, 3>& cache() const { return fCache; }

private:
    std::optional<Code> bestCode(uint16_t value) const;

    const HeaderTree* fTree;
    std::vector<uint32_t> fLeafValues;         // value of each pre-order leaf; 0 for cache leaves
    std::vector<int> fLeafSlot;                // cache slot of each pre-order leaf, or -1
    std::vector<Code> fCodes;                  // code of each pre-order leaf
    std::vector<std::optional<Code>> fLiteral; // shortest code of each fixed leaf value
    std::array<std::optional<Code>, 3> fSlotCode; // code of each slot's cache leaf
    std::array<uint16_t, 3> fCache{};
};

// The 64 run lengths a type code can carry: 1..59, then 128, 256, 512, 1024, 2048.
uint32_t blockRunLength(unsigned index);
// The index of a run length, if one holds it.
std::optional<unsigned> blockRunIndex(uint32_t length);
// The 6-bit to 8-bit colour expansion of palette chunks.
uint8_t expandColour(uint8_t sixBits);
// The 6-bit component whose expansion is nearest to an 8-bit value.
uint8_t nearestColour(uint8_t eightBits);

enum class BlockKind : uint8_t { Mono = 0, Full = 1, Skip = 2, Fill = 3 };
enum class FullMode : uint8_t { Plain, Doubled, LineDoubled };

// Pixels of a 4x4 block, row by row.
using BlockPixels = std::array<uint8_t, 16>;

// Two colours and a mask: pixel i is `high` when bit i of mask is set, else `low`.
struct MonoBlock {
    uint8_t high = 0;
    uint8_t low = 0;
    uint16_t mask = 0;
    uint16_t colours() const { return static_cast<uint16_t>(high << 8 | low); }
};

// A run of blocks of one kind, coded by one type code.
struct BlockRun {
    BlockKind kind = BlockKind::Skip;
    uint32_t length = 1;             // a block_runs length (see blockRunIndex)
    uint8_t colour = 0;              // the type code's high byte: the fill colour of fill runs
    FullMode mode = FullMode::Plain; // full runs of SMK4 files; SMK2 files allow only Plain
    // Block contents, one per painted block of mono and full runs. Blocks of a run that lies past
    // the frame's last block are not painted and need no entry.
    std::vector<MonoBlock> mono;
    std::vector<BlockPixels> full;

    static BlockRun skip(uint32_t length);
    static BlockRun fill(uint32_t length, uint8_t colour);
    static BlockRun monoRun(std::vector<MonoBlock> blocks); // length = blocks.size()
    static BlockRun fullRun(std::vector<BlockPixels> blocks, FullMode mode = FullMode::Plain);
    uint16_t typeCode() const; // throws WriterError for a length no type code holds
};

// The video data of one frame.
struct Video {
    std::vector<BlockRun> runs;
    // Written instead of the runs when set.
    std::optional<std::vector<uint8_t>> raw;
    // Zero bytes appended after the coded data.
    size_t padding = 0;
};

// One step of a palette chunk, as the chunk stores it.
struct PaletteOp {
    enum class Kind : uint8_t { Skip, Copy, Literal };
    Kind kind = Kind::Skip;
    uint8_t count = 1;  // skip: 1..128 entries; copy: 1..64 entries
    uint8_t source = 0; // copy: first entry of the previous palette
    uint8_t red = 0;    // literal: the op byte, 0..63
    uint8_t green = 0;  // literal: a byte whose low 6 bits are used
    uint8_t blue = 0;

    static PaletteOp skip(unsigned count);
    static PaletteOp copy(unsigned count, uint8_t source);
    static PaletteOp literal(uint8_t red, uint8_t green, uint8_t blue);
};

struct PaletteChunk {
    std::vector<PaletteOp> ops;
    // The chunk's length byte (the chunk is 4 x L bytes); by default the smallest that holds the
    // ops. A smaller value writes a chunk shorter than its ops (they are cut off).
    std::optional<uint8_t> lengthByte;
    // Appends skips so that the ops cover all 256 entries.
    PaletteChunk& completeWithSkips();
};

// One audio chunk; the writer adds the 4-byte length field.
struct AudioChunk {
    bool stereo = false;
    bool sixteenBit = false;
    // PCM as the decoder produces it: bytes for 8-bit, little-endian 16-bit values for 16-bit,
    // channel 0 first in stereo. At least one sample per channel unless dataPresent is false.
    std::vector<uint8_t> pcm;
    // The chunk's unpacked size; by default pcm.size().
    std::optional<uint32_t> unpackedSize;
    bool dataPresent = true;
    // The 1, 2 or 4 difference trees (see the format's tree order); empty: fitted to the data.
    std::vector<Tree> trees;
    // The whole chunk body after the length field, written instead of everything above.
    std::optional<std::vector<uint8_t>> raw;

    static AudioChunk mono8(std::vector<uint8_t> samples);
    static AudioChunk stereo8(std::vector<uint8_t> interleaved);
    static AudioChunk mono16(const std::vector<int16_t>& samples);
    static AudioChunk stereo16(const std::vector<int16_t>& interleaved);
};

// Audio description of a track in the header.
struct TrackInfo {
    TrackInfo() = default;
    TrackInfo(uint32_t rate, bool isStereo, bool isSixteenBit)
        : sampleRate(rate)
        , stereo(isStereo)
        , sixteenBit(isSixteenBit)
    {
    }

    uint32_t sampleRate = 0; // 0: no audio
    bool stereo = false;
    bool sixteenBit = false;
    uint32_t declaredSize = 0;
    // The whole rate word, written instead of the fields above when set.
    std::optional<uint32_t> rateFlags;
    uint32_t word() const; // rate | stereo bit 28 | 16-bit bit 29, plus compressed/present bits
};

struct Frame {
    std::optional<PaletteChunk> palette;
    std::array<std::optional<AudioChunk>, 7> audio;
    Video video;
    // The frame table entry: by default the packet's byte size; lowBits are OR'ed in.
    std::optional<uint32_t> size;
    uint8_t sizeLowBits = 0;
    // The flag byte; by default palette bit 0 and audio bits 1..7 from the chunks present.
    std::optional<uint8_t> flags;
};

struct File {
    bool smk4 = true;
    // Written instead of "SMK2"/"SMK4" when set.
    std::optional<std::array<char, 4>> signature;
    uint32_t width = 0;
    uint32_t height = 0;
    // The header's frames field; by default frames.size(), less one with a ring frame.
    std::optional<uint32_t> framesField;
    int32_t frameRate = 100; // positive: ms per frame; negative: -(10 us units); 0: default
    bool ringFrame = false;
    uint32_t extraFlags = 0; // other header flag bits
    std::array<TrackInfo, 7> tracks;
    HeaderTree monoMap = HeaderTree::absent();
    HeaderTree monoColour = HeaderTree::absent();
    HeaderTree full = HeaderTree::absent();
    HeaderTree type = HeaderTree::absent();
    // The header's tree byte count; by default the length of the written tree bits.
    std::optional<uint32_t> treeSize;
    size_t treePadding = 0; // zero bytes after the tree bits, counted in treeSize
    // One packet per frame; the frame table is taken from them (see Frame::size and flags).
    std::vector<Frame> frames;
    // Constructs on which Smacker decoders disagree, so that `write` refuses them unless this is
    // set: an audio track whose first chunk comes after frame 0, a first-frame chunk that unpacks
    // to 4 bytes or less, a chunk whose 16-bit flag differs from its track's header, a chunk with
    // its data-present bit clear, and a packet whose video data is 0 bytes. Chunks written `raw`
    // are taken as they are. Tests of how a decoder handles those constructs set it.
    bool allowDisputed = false;
};

// Where the parts of a written file lie.
struct Layout {
    uint32_t treeOffset = 0; // first byte of the header trees
    uint32_t firstFrameOffset = 0;
    std::vector<uint32_t> packetOffsets;
    std::vector<uint32_t> packetSizes;
    std::vector<uint32_t> videoOffsets; // first byte of each packet's video data
};

// Writes the file. Throws WriterError when the description cannot be written, or when it holds a
// construct on which decoders disagree and `allowDisputed` is not set.
std::vector<uint8_t> write(const File& file, Layout* layout = nullptr);

// The video data bytes of one frame, coded with the file's trees (caches reset first).
std::vector<uint8_t> encodeVideo(const File& file, const Video& video);

// Replaces the file's four header trees with Huffman trees fitted to the values its frames use
// (type codes, mono colours and masks, full pairs), with escape leaves for the recent-value
// cache. A tree whose values never occur becomes absent.
void fitTrees(File& file);

// A frame of a whole-picture sequence for `encodeSequence`.
struct PictureFrame {
    std::vector<uint8_t> pixels; // width x height palette indices, row by row
    // 256 RGB entries (8 bits each, stored as their nearest 6-bit expansion); empty: unchanged.
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> pcm; // audio of this frame in the sequence's format; may be empty
};

struct PictureSequence {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t frameRate = 66;
    bool smk4 = true;
    bool ringFrame = false;
    uint32_t sampleRate = 0; // 0: no audio track
    bool stereo = false;
    bool sixteenBit = false;
    std::vector<PictureFrame> frames;
};

// The description `encodeSequence` writes: per 4x4 block skip when unchanged since the previous
// frame, fill for one colour, mono for two, full otherwise (doubled or line-doubled in SMK4 when
// the block allows it); palette chunks with skip, copy and literal ops; audio on track 0. Pixels
// outside the block grid (width or height not a multiple of 4) are not coded and stay 0; a picture
// without a whole block gets 4 bytes of zero video data per frame. The first frame's PCM must be
// the largest (decoders size their audio buffer from it) and more than 4 bytes.
File describeSequence(const PictureSequence& sequence);
std::vector<uint8_t> encodeSequence(const PictureSequence& sequence);

} // namespace smkwriter
