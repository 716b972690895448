// Design
// ------
// Encoding runs in passes over the pictures:
//
//   1. A first pass builds the palettes: a histogram of 6-bit colours per scene, a scene cut where
//      a picture's coarse colour histogram differs from the previous one's by more than half of
//      its pixels, and one median-cut palette per scene, reordered so that colours the previous
//      palette already has keep their index.
//   2. An encoding attempt decides every 4x4 block of every frame and records the values to code
//      (type codes, colour pairs, masks, pixel pairs) per frame. It works against its own copy of
//      the picture the decoder will show (`recon`), which it updates exactly as the decoder
//      paints, so choices never drift from what is shown. Each block takes the kind with the
//      least distortion + lambda x bits, with bits estimated from the statistics so far.
//   3. The four header trees are built from the attempt's value counts (Huffman codes, with the
//      three recent-value leaves of each tree for the values a decoder has cached), and the file
//      is written from the recorded values.
//
// With a data-rate target, lambda follows the bits spent frame by frame; an attempt whose file
// misses the target by more than 3 % is run again with the target corrected by the miss.
//
// The recent-value cache: every value a decoder reads from a big tree is pushed to the front of
// a three-slot cache unless it already is the front value; the slots start at 0 in every frame.
// Three leaves of each tree yield the cached values. The attempt counts each value as a cache
// hit (the lowest slot that holds it) or as a literal, so the trees carry a literal leaf only for
// values that are coded literally at least once; the writer then picks the shorter of the two
// codes where both exist.
#include "Encoder.h"

#include "BitWriter.h"
#include "Huffman.h"
#include "Palette.h"
#include "RateControl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace reelenc {

namespace {

// Tree numbers of the recorded values, and a pseudo-tree for the SMK4 full-block mode bits.
enum : uint8_t { kTreeType = 0, kTreeColour = 1, kTreeMap = 2, kTreeFull = 3, kModeBits = 4 };
// Symbols of a big tree: 0..65535 are literal values, kEscape + k yields cache slot k.
constexpr uint32_t kEscape = 65536;
constexpr uint32_t kBigSymbols = kEscape + 3;
// Code length limits: short enough for every reader's tables, long enough for any tree.
constexpr unsigned kMaxBigCodeLength = 24;
constexpr unsigned kMaxByteCodeLength = 16;

constexpr uint32_t kMaxDimension = 16384; // the largest frame decoders accept
constexpr uint32_t kMaxFrames = 0xFFFFFF;

// The run lengths a type code can carry, indexed by its bits 2 to 7.
const std::array<uint32_t, 64> kBlockRuns = [] {
    std::array<uint32_t, 64> runs{};
    for (uint32_t i = 0; i < 59; ++i)
        runs[i] = i + 1;
    for (uint32_t i = 59; i < 64; ++i)
        runs[i] = 128u << (i - 59);
    return runs;
}();

enum FullMode : uint8_t { kPlain = 0, kDoubled = 1, kLineDoubled = 2 };

struct Sym {
    uint16_t value;
    uint8_t tree;
};

// A big tree's recent-value cache, as a decoder keeps it.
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
    std::array<uint64_t, 4> blocks{};
    double estimatedBits = 0;
};

struct Scene {
    size_t start = 0; // first output frame
    Palette palette;
};

uint32_t sq(int v)
{
    return static_cast<uint32_t>(v * v);
}

// ---------------------------------------------------------------------------------------------
// Block decisions

class FrameCoder {
public:
    FrameCoder(uint32_t width, uint32_t height, bool smk4)
        : fWidth(width)
        , fHeight(height)
        , fAcross(width / 4)
        , fDown(height / 4)
        , fSmk4(smk4)
    {
    }

    // Average bits of one code of each tree, used to price the choices.
    std::array<double, 4> treeBits{6.0, 12.0, 12.0, 12.0};
    // Values a tree must never code: the escape values of a tree whose other values use up
    // everything else (see `avoidForbidden`).
    std::array<std::vector<bool>, 4> forbidden;
    bool anyForbidden = false;

    // Decides every block of a frame. `target` is the picture mapped to the palette (each pixel
    // its nearest entry, or dithered), `recon` the picture the decoder shows now; the decoded
    // frame is written to `out`.
    void decide(const uint8_t* src, const uint8_t* target, const std::vector<uint8_t>& recon,
        ColourMap& map, double lambda, bool allowSkip, std::vector<uint8_t>& out, FrameCode& code)
    {
        out = recon;
        const auto& pal = map.rgb();
        const size_t blocks = size_t(fAcross) * fDown;
        fKinds.assign(blocks, 0);
        fAux.assign(blocks, 0);
        fPayload.clear();
        code.blocks = {};
        double bits = 0;
        int prevKind = -1;
        int prevAux = -1;
        const double runStart = treeBits[kTreeType];
        const double monoBits = treeBits[kTreeColour] + treeBits[kTreeMap];
        const double fullBits = treeBits[kTreeFull];

        int s[16][3];
        uint8_t t[16], p[16];
        for (size_t b = 0; b < blocks; ++b) {
            const uint32_t bx = uint32_t(b % fAcross) * 4, by = uint32_t(b / fAcross) * 4;
            for (int i = 0; i < 16; ++i) {
                const size_t at = size_t(by + uint32_t(i / 4)) * fWidth + bx + uint32_t(i % 4);
                s[i][0] = src[at * 3];
                s[i][1] = src[at * 3 + 1];
                s[i][2] = src[at * 3 + 2];
                t[i] = target[at];
                p[i] = recon[at];
            }
            auto err = [&](uint8_t idx, int i) {
                const auto& c = pal[idx];
                return sq(c[0] - s[i][0]) + sq(c[1] - s[i][1]) + sq(c[2] - s[i][2]);
            };
            auto runBits = [&](int kind, int aux) {
                return kind == prevKind && aux == prevAux ? 0.0 : runStart;
            };

            uint32_t dFull = 0;
            for (int i = 0; i < 16; ++i)
                dFull += err(t[i], i);

            int kind = kFull;
            int aux = kPlain;
            uint8_t result[16];
            std::memcpy(result, t, 16);
            uint16_t payload[8];
            int payloadCount = 0;

            uint32_t dSkip = std::numeric_limits<uint32_t>::max();
            if (allowSkip) {
                dSkip = 0;
                for (int i = 0; i < 16; ++i)
                    dSkip += err(p[i], i);
            }
            double best = std::numeric_limits<double>::max();
            if (allowSkip) {
                best = dSkip + lambda * runBits(kSkip, 0);
                kind = kSkip;
                aux = 0;
            }
            if (!allowSkip || dSkip > dFull) {
                // Distinct target colours with their counts.
                uint8_t colours[16];
                int counts[16];
                int distinct = 0;
                for (int i = 0; i < 16; ++i) {
                    int k = 0;
                    while (k < distinct && colours[k] != t[i])
                        ++k;
                    if (k == distinct) {
                        colours[distinct] = t[i];
                        counts[distinct++] = 0;
                    }
                    ++counts[k];
                }
                // Fill: the most frequent target colour, or the colour nearest the mean.
                {
                    int top = 0;
                    for (int k = 1; k < distinct; ++k)
                        if (counts[k] > counts[top])
                            top = k;
                    uint8_t fill = colours[top];
                    uint32_t dFill = 0;
                    for (int i = 0; i < 16; ++i)
                        dFill += err(fill, i);
                    if (distinct > 1) {
                        int mean[3] = {0, 0, 0};
                        for (int i = 0; i < 16; ++i)
                            for (int c = 0; c < 3; ++c)
                                mean[c] += s[i][c];
                        const uint8_t m = map.nearest(colourKey(
                            uint8_t(mean[0] / 16), uint8_t(mean[1] / 16), uint8_t(mean[2] / 16)));
                        uint32_t dm = 0;
                        for (int i = 0; i < 16; ++i)
                            dm += err(m, i);
                        if (dm < dFill) {
                            dFill = dm;
                            fill = m;
                        }
                    }
                    const double j = dFill + lambda * runBits(kFill, fill);
                    if (j < best) {
                        best = j;
                        kind = kFill;
                        aux = fill;
                    }
                }
                if (distinct > 1) {
                    // Mono: the two colours of a two-colour block, else a 2-means split.
                    uint8_t lo, hi;
                    if (distinct == 2) {
                        lo = colours[0];
                        hi = colours[1];
                    } else {
                        twoMeans(s, map, lo, hi);
                    }
                    // One order for each pair of colours, so that pairs repeat and code short.
                    if (lo > hi)
                        std::swap(lo, hi);
                    if (lo != hi) {
                        uint32_t dMono = 0;
                        uint16_t mask = 0;
                        for (int i = 0; i < 16; ++i) {
                            const uint32_t el = err(lo, i), eh = err(hi, i);
                            if (eh < el) {
                                mask = uint16_t(mask | (1u << i));
                                dMono += eh;
                            } else {
                                dMono += el;
                            }
                        }
                        const double j = dMono + lambda * (runBits(kMono, 0) + monoBits);
                        if (j < best) {
                            best = j;
                            kind = kMono;
                            aux = 0;
                            payload[0] = uint16_t(hi << 8 | lo);
                            payload[1] = mask;
                            payloadCount = 2;
                            for (int i = 0; i < 16; ++i)
                                result[i] = (mask >> i) & 1 ? hi : lo;
                        }
                    }
                    // Full, plain.
                    {
                        const double j = dFull + lambda * (runBits(kFull, kPlain) + 8 * fullBits);
                        if (j < best) {
                            best = j;
                            kind = kFull;
                            aux = kPlain;
                            std::memcpy(result, t, 16);
                            for (int r = 0; r < 4; ++r) {
                                payload[2 * r] = uint16_t(t[r * 4 + 2] | t[r * 4 + 3] << 8);
                                payload[2 * r + 1] = uint16_t(t[r * 4] | t[r * 4 + 1] << 8);
                            }
                            payloadCount = 8;
                        }
                    }
                    if (fSmk4) {
                        // Doubled: one colour per 2x2 quad, the quad's best target colour.
                        uint8_t q[4];
                        uint32_t dDbl = 0;
                        for (int quad = 0; quad < 4; ++quad) {
                            const int r0 = (quad / 2) * 2, c0 = (quad % 2) * 2;
                            uint32_t bestQ = std::numeric_limits<uint32_t>::max();
                            for (int cand = 0; cand < 4; ++cand) {
                                const uint8_t idx = t[(r0 + cand / 2) * 4 + c0 + cand % 2];
                                uint32_t d = 0;
                                for (int k = 0; k < 4; ++k)
                                    d += err(idx, (r0 + k / 2) * 4 + c0 + k % 2);
                                if (d < bestQ) {
                                    bestQ = d;
                                    q[quad] = idx;
                                }
                            }
                            dDbl += bestQ;
                        }
                        double j = dDbl + lambda * (runBits(kFull, kDoubled) + 2 * fullBits);
                        if (j < best) {
                            best = j;
                            kind = kFull;
                            aux = kDoubled;
                            for (int i = 0; i < 16; ++i)
                                result[i] = q[(i / 8) * 2 + (i % 4) / 2];
                            payload[0] = uint16_t(q[0] | q[1] << 8);
                            payload[1] = uint16_t(q[2] | q[3] << 8);
                            payloadCount = 2;
                        }
                        // Line-doubled: one row for each pair of rows.
                        uint8_t v[8];
                        uint32_t dLd = 0;
                        for (int pair = 0; pair < 2; ++pair)
                            for (int c = 0; c < 4; ++c) {
                                const int i0 = pair * 8 + c, i1 = i0 + 4;
                                const uint32_t d0 = err(t[i0], i0) + err(t[i0], i1);
                                const uint32_t d1 = err(t[i1], i0) + err(t[i1], i1);
                                v[pair * 4 + c] = d0 <= d1 ? t[i0] : t[i1];
                                dLd += std::min(d0, d1);
                            }
                        j = dLd + lambda * (runBits(kFull, kLineDoubled) + 4 * fullBits);
                        if (j < best) {
                            best = j;
                            kind = kFull;
                            aux = kLineDoubled;
                            for (int i = 0; i < 16; ++i)
                                result[i] = v[(i / 8) * 4 + i % 4];
                            for (int pair = 0; pair < 2; ++pair) {
                                payload[2 * pair]
                                    = uint16_t(v[pair * 4 + 2] | v[pair * 4 + 3] << 8);
                                payload[2 * pair + 1]
                                    = uint16_t(v[pair * 4] | v[pair * 4 + 1] << 8);
                            }
                            payloadCount = 4;
                        }
                    }
                }
            }

            if (anyForbidden && (kind == kMono || kind == kFull))
                avoidForbidden(kind, aux, result, payload, payloadCount, pal);

            // Commit the choice.
            switch (kind) {
            case kSkip:
                std::memcpy(result, p, 16);
                break;
            case kFill:
                std::memset(result, aux, 16);
                break;
            case kMono:
                bits += monoBits;
                break;
            case kFull:
                bits += payloadCount * fullBits;
                break;
            default:
                break;
            }
            if (kind != kMono && kind != kFull)
                payloadCount = 0;
            if (kind != prevKind || aux != prevAux)
                bits += runStart;
            prevKind = kind;
            prevAux = aux;
            fKinds[b] = uint8_t(kind);
            fAux[b] = uint8_t(aux);
            fPayload.insert(fPayload.end(), payload, payload + payloadCount);
            ++code.blocks[size_t(kind)];
            for (int i = 0; i < 16; ++i)
                out[size_t(by + uint32_t(i / 4)) * fWidth + bx + uint32_t(i % 4)] = result[i];
        }
        code.estimatedBits = bits;
        emitRuns(code);
    }

private:
    bool isForbidden(uint8_t tree, uint16_t value) const
    {
        return !forbidden[tree].empty() && forbidden[tree][value];
    }

    // Full-block values of `result` in the given mode, and for each value the pixels that hold
    // its high byte.
    static int fullPayload(int mode, const uint8_t* r, uint16_t* payload,
        std::array<std::array<int, 4>, 8>& highPixels, std::array<int, 8>& highCount)
    {
        if (mode == kDoubled) {
            payload[0] = uint16_t(r[0] | r[2] << 8);
            payload[1] = uint16_t(r[8] | r[10] << 8);
            highPixels[0] = {2, 3, 6, 7};
            highPixels[1] = {10, 11, 14, 15};
            highCount = {4, 4};
            return 2;
        }
        if (mode == kLineDoubled) {
            for (int pair = 0; pair < 2; ++pair) {
                const int row = pair * 8;
                payload[2 * pair] = uint16_t(r[row + 2] | r[row + 3] << 8);
                payload[2 * pair + 1] = uint16_t(r[row] | r[row + 1] << 8);
                highPixels[size_t(2 * pair)] = {row + 3, row + 7, 0, 0};
                highPixels[size_t(2 * pair + 1)] = {row + 1, row + 5, 0, 0};
                highCount[size_t(2 * pair)] = highCount[size_t(2 * pair + 1)] = 2;
            }
            return 4;
        }
        for (int row = 0; row < 4; ++row) {
            payload[2 * row] = uint16_t(r[row * 4 + 2] | r[row * 4 + 3] << 8);
            payload[2 * row + 1] = uint16_t(r[row * 4] | r[row * 4 + 1] << 8);
            highPixels[size_t(2 * row)] = {row * 4 + 3, 0, 0, 0};
            highPixels[size_t(2 * row + 1)] = {row * 4 + 1, 0, 0, 0};
            highCount[size_t(2 * row)] = highCount[size_t(2 * row + 1)] = 1;
        }
        return 8;
    }

    // Changes a mono or full block so that it codes no forbidden value: a mono block swaps its
    // two colours and inverts its mask, or becomes a full block; a full block replaces the
    // high-byte colour of a forbidden pixel pair by the nearest other palette colour.
    void avoidForbidden(int& kind, int& aux, uint8_t* result, uint16_t* payload,
        int& payloadCount, const std::array<std::array<int32_t, 3>, 256>& pal) const
    {
        if (kind == kMono) {
            if (!isForbidden(kTreeColour, payload[0]) && !isForbidden(kTreeMap, payload[1]))
                return;
            const uint16_t swapped = uint16_t((payload[0] << 8) | (payload[0] >> 8));
            const uint16_t inverted = uint16_t(~payload[1]);
            if (!isForbidden(kTreeColour, swapped) && !isForbidden(kTreeMap, inverted)) {
                payload[0] = swapped;
                payload[1] = inverted;
                return;
            }
            kind = kFull;
            aux = kPlain;
        }
        std::array<std::array<int, 4>, 8> highPixels{};
        std::array<int, 8> highCount{};
        payloadCount = fullPayload(aux, result, payload, highPixels, highCount);
        for (int j = 0; j < payloadCount; ++j) {
            if (!isForbidden(kTreeFull, payload[j]))
                continue;
            const uint8_t low = uint8_t(payload[j] & 0xFF), high = uint8_t(payload[j] >> 8);
            int best = -1;
            uint32_t bestD = std::numeric_limits<uint32_t>::max();
            for (int y = 0; y < 256; ++y) {
                if (y == high || isForbidden(kTreeFull, uint16_t(low | y << 8)))
                    continue;
                const uint32_t d = sq(pal[size_t(y)][0] - pal[high][0])
                    + sq(pal[size_t(y)][1] - pal[high][1]) + sq(pal[size_t(y)][2] - pal[high][2]);
                if (d < bestD) {
                    bestD = d;
                    best = y;
                }
            }
            for (int k = 0; k < highCount[size_t(j)]; ++k)
                result[highPixels[size_t(j)][size_t(k)]] = uint8_t(best);
            payload[j] = uint16_t(low | best << 8);
        }
    }

    // Two palette colours for a block: a 2-means split of its pixels, started from the darkest
    // and the brightest pixel.
    static void twoMeans(const int s[16][3], ColourMap& map, uint8_t& lo, uint8_t& hi)
    {
        int dark = 0, bright = 0, dl = 1 << 30, bl = -1;
        for (int i = 0; i < 16; ++i) {
            const int l = 2 * s[i][0] + 4 * s[i][1] + s[i][2];
            if (l < dl) {
                dl = l;
                dark = i;
            }
            if (l > bl) {
                bl = l;
                bright = i;
            }
        }
        int c[2][3]
            = {{s[dark][0], s[dark][1], s[dark][2]}, {s[bright][0], s[bright][1], s[bright][2]}};
        for (int round = 0; round < 2; ++round) {
            int sum[2][4] = {};
            for (int i = 0; i < 16; ++i) {
                uint32_t d[2];
                for (int k = 0; k < 2; ++k)
                    d[k] = sq(s[i][0] - c[k][0]) + sq(s[i][1] - c[k][1]) + sq(s[i][2] - c[k][2]);
                const int k = d[1] < d[0] ? 1 : 0;
                for (int ch = 0; ch < 3; ++ch)
                    sum[k][ch] += s[i][ch];
                ++sum[k][3];
            }
            for (int k = 0; k < 2; ++k)
                if (sum[k][3])
                    for (int ch = 0; ch < 3; ++ch)
                        c[k][ch] = sum[k][ch] / sum[k][3];
        }
        lo = map.nearest(colourKey(uint8_t(c[0][0]), uint8_t(c[0][1]), uint8_t(c[0][2])));
        hi = map.nearest(colourKey(uint8_t(c[1][0]), uint8_t(c[1][1]), uint8_t(c[1][2])));
    }

    // Groups the decided blocks into runs and records their type codes and contents.
    void emitRuns(FrameCode& code) const
    {
        code.syms.clear();
        const size_t blocks = fKinds.size();
        size_t payloadAt = 0;
        size_t b = 0;
        while (b < blocks) {
            size_t end = b + 1;
            while (end < blocks && fKinds[end] == fKinds[b] && fAux[end] == fAux[b])
                ++end;
            const unsigned kind = fKinds[b];
            const uint8_t aux = fAux[b];
            size_t left = end - b;
            const bool last = end == blocks;
            while (left > 0) {
                unsigned index = 0;
                if (last && left <= 2048) {
                    // The frame ends inside the run: the shortest run that reaches the end.
                    while (kBlockRuns[index] < left)
                        ++index;
                } else {
                    index = 63;
                    while (kBlockRuns[index] > left)
                        --index;
                }
                const size_t painted = std::min<size_t>(kBlockRuns[index], left);
                const uint16_t type
                    = uint16_t(kind | (index << 2) | (kind == kFill ? aux << 8 : 0));
                code.syms.push_back({type, kTreeType});
                if (kind == kFull && fSmk4)
                    code.syms.push_back({aux, kModeBits});
                if (kind == kMono || kind == kFull) {
                    const size_t perBlock = kind == kMono ? 2
                                                          : (aux == kPlain          ? 8
                                                                  : aux == kDoubled ? 2
                                                                                    : 4);
                    const uint8_t tree0 = kind == kMono ? kTreeColour : kTreeFull;
                    for (size_t k = 0; k < painted; ++k)
                        for (size_t j = 0; j < perBlock; ++j) {
                            const uint8_t tree
                                = kind == kMono && j == 1 ? uint8_t(kTreeMap) : tree0;
                            code.syms.push_back({fPayload[payloadAt++], tree});
                        }
                }
                left -= painted;
            }
            b = end;
        }
    }

    uint32_t fWidth, fHeight, fAcross, fDown;
    bool fSmk4;
    std::vector<uint8_t> fKinds, fAux;
    std::vector<uint16_t> fPayload;
};

// Maps a picture to the palette: each pixel its nearest entry, or with Floyd-Steinberg error
// diffusion.
void mapPicture(const RgbPicture& pic, ColourMap& map, bool dither, std::vector<uint8_t>& target)
{
    const size_t n = size_t(pic.width) * pic.height;
    target.resize(n);
    if (!dither) {
        for (size_t i = 0; i < n; ++i)
            target[i]
                = map.nearest(colourKey(pic.rgb[i * 3], pic.rgb[i * 3 + 1], pic.rgb[i * 3 + 2]));
        return;
    }
    const auto& pal = map.rgb();
    const size_t w = pic.width;
    std::vector<int> cur((w + 2) * 3, 0), next((w + 2) * 3, 0);
    for (uint32_t y = 0; y < pic.height; ++y) {
        std::fill(next.begin(), next.end(), 0);
        for (size_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            int v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = std::clamp(
                    pic.rgb[i * 3 + size_t(c)] + cur[(x + 1) * 3 + size_t(c)] / 16, 0, 255);
            const uint8_t idx = map.nearest(colourKey(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])));
            target[i] = idx;
            for (int c = 0; c < 3; ++c) {
                const int e = v[c] - pal[idx][size_t(c)];
                cur[(x + 2) * 3 + size_t(c)] += e * 7;
                next[x * 3 + size_t(c)] += e * 3;
                next[(x + 1) * 3 + size_t(c)] += e * 5;
                next[(x + 2) * 3 + size_t(c)] += e;
            }
        }
        std::swap(cur, next);
    }
}

// ---------------------------------------------------------------------------------------------
// Trees and file writing

// One header tree: the big tree over literal values and cache leaves, the byte trees that spell
// its leaf values, and the three escape values.
struct BigTree {
    HuffmanCode big;
    HuffmanCode low, high;
    std::array<uint16_t, 3> escapes{};
    uint32_t sizeField = 0;

    // False when the values leave no three values free for the cache leaves.
    bool build(std::vector<uint64_t> counts)
    {
        // At least two leaves, so that no code is empty.
        size_t used = 0;
        for (uint64_t c : counts)
            used += c > 0;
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
        if (!anyLiteral)
            lowSeen[0] = highSeen[0] = true;
        int found = 0;
        for (uint32_t h = 0; h < 256 && found < 3; ++h)
            for (uint32_t l = 0; l < 256 && found < 3; ++l)
                if (highSeen[h] && lowSeen[l] && counts[h << 8 | l] == 0)
                    escapes[size_t(found++)] = uint16_t(h << 8 | l);
        for (uint32_t v = 0; v < kEscape && found < 3; ++v)
            if (counts[v] == 0
                && std::find(escapes.begin(), escapes.begin() + found, v)
                    == escapes.begin() + found)
                escapes[size_t(found++)] = uint16_t(v);
        // A decoder turns every leaf whose value is an escape value into a cache leaf, so with
        // fewer than three unused values some literal could not be coded.
        if (found < 3)
            return false;
        big.build(counts, kMaxBigCodeLength);
        std::vector<uint64_t> lowCounts(256, 0), highCounts(256, 0);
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

    void write(BitWriter& out) const
    {
        out.bit(true); // present
        for (const HuffmanCode* byteTree : {&low, &high}) {
            out.bit(true);
            byteTree->writeTree(out, [&out](uint32_t v) { out.put(v, 8); });
            out.bit(false);
        }
        for (uint16_t e : escapes)
            out.put(e, 16);
        big.writeTree(out, [&](uint32_t leaf) {
            const uint32_t v = leaf >= kEscape ? escapes[leaf - kEscape] : leaf;
            low.put(out, v & 0xFF);
            high.put(out, v >> 8);
        });
        out.bit(false);
    }

    // Writes value through a cache leaf or its literal leaf, whichever is shorter.
    void code(BitWriter& out, Cache& cache, uint16_t value) const
    {
        unsigned bestLen = 99;
        uint32_t bestSym = 0;
        for (int k = 0; k < 3; ++k)
            if (cache.v[size_t(k)] == value && big.has(kEscape + uint32_t(k))
                && big.length(kEscape + uint32_t(k)) < bestLen) {
                bestLen = big.length(kEscape + uint32_t(k));
                bestSym = kEscape + uint32_t(k);
            }
        if (big.has(value) && big.length(value) < bestLen)
            bestSym = value;
        big.put(out, bestSym);
        cache.push(value);
    }
};

void putLE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void setLE32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Audio frames before output frame i: rounded up, so the first chunk is the largest (decoders
// size their buffer from it) and sound and picture stay in step over any length.
size_t audioFramesBefore(size_t frame, double rate, double fps)
{
    return static_cast<size_t>(std::ceil(double(frame) * rate / fps - 1e-6));
}

double entropyBits(const std::vector<uint64_t>& counts, const std::vector<uint32_t>& used)
{
    uint64_t total = 0;
    for (uint32_t s : used)
        total += counts[s];
    if (total == 0)
        return 0;
    double h = 0;
    for (uint32_t s : used) {
        const double p = double(counts[s]) / double(total);
        h -= p * std::log2(p);
    }
    return std::max(h, 1.0);
}

} // namespace

int32_t frameTimeFieldFor(double fps)
{
    const double ms = 1000.0 / fps;
    if (std::fabs(ms - std::round(ms)) < 1e-9)
        return static_cast<int32_t>(std::lround(ms));
    return -static_cast<int32_t>(std::lround(100000.0 / fps));
}

bool encode(FrameSource& frames, const Pcm* sound, const EncodeOptions& options,
    EncodeResult& result, std::string& error, const std::function<void(const Progress&)>& progress)
{
    result = EncodeResult{};
    const size_t sourceFrames = frames.count();
    if (sourceFrames == 0) {
        error = "no pictures to encode";
        return false;
    }
    if (!(options.fps > 0 && options.fps <= 1000)) {
        error = "the frame rate must be above 0 and at most 1000 frames per second";
        return false;
    }
    if (options.mode == RateMode::Quality && (options.quality < 0 || options.quality > 100)) {
        error = "the quality must be 0 to 100";
        return false;
    }
    if (options.mode == RateMode::DataRate && !(options.dataRate > 0)) {
        error = "the data rate must be above 0";
        return false;
    }
    if (options.mode == RateMode::Percent && !(options.percent > 0)) {
        error = "the percentage must be above 0";
        return false;
    }
    if (!(options.peakMultiple >= 1)) {
        error = "the peak multiple must be at least 1";
        return false;
    }
    const bool haveSound = sound && sound->format.rate > 0;
    if (haveSound) {
        const PcmFormat& f = sound->format;
        if ((f.channels != 1 && f.channels != 2) || (f.bits != 8 && f.bits != 16)
            || f.rate > 0xFFFFFF || double(f.rate) < options.fps) {
            error = "the sound format cannot be stored (1 or 2 channels, 8 or 16 bits, a rate "
                    "of at least one sample per frame and below 16,777,216 Hz)";
            return false;
        }
    }

    // First pass: picture size, scenes and their palettes.
    RgbPicture pic;
    std::vector<Scene> scenes;
    {
        ColourHistogram histogram;
        std::vector<uint32_t> coarsePrev, coarse(4096);
        for (size_t i = 0; i < sourceFrames; ++i) {
            if (!frames.read(i, pic, error))
                return false;
            if (i == 0) {
                result.width = pic.width;
                result.height = pic.height;
                if (pic.width < 4 || pic.height < 4 || pic.width > kMaxDimension
                    || pic.height > kMaxDimension) {
                    error = "a picture of " + std::to_string(pic.width) + " x "
                        + std::to_string(pic.height)
                        + " pixels cannot be stored: the format codes 4 x 4 blocks, and "
                          "decoders take at most 16384 pixels each way";
                    return false;
                }
            } else if (pic.width != result.width || pic.height != result.height) {
                error = "picture " + std::to_string(i + 1) + " is " + std::to_string(pic.width)
                    + " x " + std::to_string(pic.height) + " pixels, the first one "
                    + std::to_string(result.width) + " x " + std::to_string(result.height);
                return false;
            }
            const uint32_t step = pic.width * pic.height > 100000 ? 2 : 1;
            std::fill(coarse.begin(), coarse.end(), 0u);
            uint32_t samples = 0;
            for (uint32_t y = 0; y < pic.height; y += step)
                for (uint32_t x = 0; x < pic.width; x += step) {
                    const uint8_t* p = &pic.rgb[(size_t(y) * pic.width + x) * 3];
                    ++coarse[(p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4)];
                    ++samples;
                }
            bool cut = false;
            if (options.sceneCuts && !coarsePrev.empty()) {
                uint64_t moved = 0;
                for (size_t k = 0; k < coarse.size(); ++k)
                    moved += coarse[k] > coarsePrev[k] ? coarse[k] - coarsePrev[k] : 0;
                cut = moved * 2 > samples;
            }
            if (cut) {
                scenes.back().palette = quantise(histogram);
                histogram.clear();
            }
            if (i == 0 || cut)
                scenes.push_back({i, Palette{}});
            histogram.add(pic.rgb.data(), pic.width, pic.height, step);
            coarsePrev = coarse;
        }
        scenes.back().palette = quantise(histogram);
        for (size_t k = 1; k < scenes.size(); ++k)
            scenes[k].palette = alignTo(scenes[k].palette, scenes[k - 1].palette);
        // Consecutive scenes that ended up with the same palette need no new chunk.
        std::vector<Scene> merged;
        for (const Scene& s : scenes)
            if (merged.empty() || !(merged.back().palette == s.palette))
                merged.push_back(s);
        scenes = merged;
    }
    const uint32_t width = result.width, height = result.height;
    const size_t pixels = size_t(width) * height;

    // Frames and their sound: the sound keeps to the pictures' timeline; a longer sound holds the
    // last picture until it ends, a shorter one is followed by silence.
    const double audioRate = haveSound ? double(sound->format.rate) : 0.0;
    size_t frameCount = sourceFrames;
    if (haveSound)
        while (audioFramesBefore(frameCount, audioRate, options.fps) < sound->frames())
            ++frameCount;
    if (frameCount > kMaxFrames) {
        error = "the video would have " + std::to_string(frameCount)
            + " frames; the format holds at most 16,777,215";
        return false;
    }
    result.frames = frameCount;
    result.sourceFrames = sourceFrames;
    std::vector<std::vector<uint8_t>> audioBodies;
    uint64_t audioBytes = 0;
    if (haveSound) {
        const size_t fb = sound->format.frameBytes();
        const uint8_t silence = sound->format.bits == 8 ? 0x80 : 0x00;
        for (size_t i = 0; i < frameCount; ++i) {
            const size_t a = audioFramesBefore(i, audioRate, options.fps);
            const size_t b = audioFramesBefore(i + 1, audioRate, options.fps);
            std::vector<uint8_t> chunk((b - a) * fb, silence);
            const size_t have = sound->frames();
            if (a < have)
                std::memcpy(
                    chunk.data(), sound->bytes.data() + a * fb, (std::min(b, have) - a) * fb);
            audioBodies.push_back(encodeAudioChunk(sound->format, chunk.data(), chunk.size()));
            audioBytes += 4 + audioBodies.back().size();
            result.audioChunks.push_back(std::move(chunk));
        }
    }
    result.audioBytes = audioBytes;

    // Palette chunks at the scene starts.
    std::vector<std::vector<uint8_t>> paletteChunks(frameCount);
    {
        Palette previous;
        for (size_t k = 0; k < scenes.size(); ++k) {
            std::vector<uint8_t> chunk = paletteChunk(scenes[k].palette, previous);
            if (k == 0) {
                // The first palette is sent whole, whatever a decoder starts with.
                Palette none;
                for (auto& e : none.entries)
                    e = {0xFF, 0xFF, 0xFF}; // no 6-bit colour: nothing matches
                chunk = paletteChunk(scenes[k].palette, none);
            }
            paletteChunks[scenes[k].start] = std::move(chunk);
            previous = scenes[k].palette;
        }
    }
    uint64_t paletteBytes = 0;
    for (const auto& c : paletteChunks)
        paletteBytes += c.size();
    result.palettes = static_cast<unsigned>(scenes.size());

    // The data-rate target.
    const double duration = double(frameCount) / options.fps;
    double targetRate = 0;
    if (options.mode == RateMode::DataRate)
        targetRate = options.dataRate;
    else if (options.mode == RateMode::Percent)
        targetRate = options.percent / 100.0
            * (double(pixels) * 3.0 * options.fps
                + (haveSound ? audioRate * double(sound->format.frameBytes()) : 0.0));
    const double headerGuess = 104.0 + 5.0 * double(frameCount) + 4096.0;
    const double targetBytes = targetRate * duration;
    const double videoTargetBytes
        = std::max(targetBytes - double(audioBytes) - double(paletteBytes) - headerGuess,
            double(frameCount) * 8.0);
    double videoBudgetBits = videoTargetBytes * 8.0; // corrected between attempts
    const size_t window = std::max<size_t>(1, size_t(std::lround(options.fps)));
    const double peakBytes = options.peakMultiple * targetRate * double(window) / options.fps;

    const int32_t frameTime
        = options.frameTimeField ? *options.frameTimeField : frameTimeFieldFor(options.fps);
    result.frameTimeField = frameTime;

    std::vector<FrameCode> codes(frameCount);
    std::vector<uint8_t> target, recon, next;
    const unsigned maxAttempts = options.mode == RateMode::Quality ? 1 : 5;
    double previousVideoBytes = 0;
    std::array<std::vector<bool>, 4> forbidden;
    unsigned forbiddingRuns = 0;
    for (unsigned attempt = 1; attempt <= maxAttempts; ++attempt) {
        result.attempts = attempt;
        FrameCoder coder(width, height, options.smk4);
        coder.forbidden = forbidden;
        coder.anyForbidden = std::any_of(
            forbidden.begin(), forbidden.end(), [](const std::vector<bool>& f) { return !f.empty(); });
        std::array<std::vector<uint64_t>, 4> counts;
        std::array<std::vector<uint32_t>, 4> used;
        for (auto& c : counts)
            c.assign(kBigSymbols, 0);
        std::array<Cache, 4> caches;
        recon.assign(pixels, 0);
        result.blocks = {};
        result.pictures.clear();
        result.palettes768.clear();
        double sse = 0;
        double lambda
            = options.mode == RateMode::Quality ? lambdaForQuality(options.quality) : 20.0;
        double bitsSpent = 0;
        std::vector<double> frameBytes(frameCount, 0.0);
        size_t scene = 0;
        std::unique_ptr<ColourMap> map;
        std::array<uint8_t, 768> shown{};
        for (size_t i = 0; i < frameCount; ++i) {
            if (scene + 1 < scenes.size() && scenes[scene + 1].start == i)
                ++scene;
            if (!map || scenes[scene].start == i) {
                map = std::make_unique<ColourMap>(scenes[scene].palette);
                shown = scenes[scene].palette.expanded();
            }
            if (i < sourceFrames && !frames.read(i, pic, error))
                return false;
            mapPicture(pic, *map, options.dither, target);

            const double nominal = videoBudgetBits / double(frameCount);
            const double frameTargetBits
                = frameTarget(videoBudgetBits - bitsSpent, double(frameCount - i), nominal);
            FrameCode& code = codes[i];
            for (int retry = 0;; ++retry) {
                coder.decide(pic.rgb.data(), target.data(), recon, *map, lambda, i > 0, next, code);
                if (options.mode == RateMode::Quality || retry >= 4)
                    break;
                // Too far over its share, or over the peak rate of any second: weigh bits more.
                double windowBytes = code.estimatedBits / 8.0 + double(paletteChunks[i].size())
                    + (haveSound ? double(audioBodies[i].size() + 4) : 0.0);
                for (size_t k = i >= window - 1 ? i - (window - 1) : 0; k < i; ++k)
                    windowBytes += frameBytes[k];
                const bool overPeak = windowBytes > peakBytes;
                const bool overShare = code.estimatedBits > 3.0 * frameTargetBits;
                if (!overPeak && !overShare)
                    break;
                lambda = std::clamp(lambda * 4.0, kMinLambda, kMaxLambda);
            }
            frameBytes[i] = code.estimatedBits / 8.0 + double(paletteChunks[i].size())
                + (haveSound ? double(audioBodies[i].size() + 4) : 0.0);
            bitsSpent += code.estimatedBits;
            if (options.mode != RateMode::Quality)
                lambda = nextLambda(lambda, code.estimatedBits, frameTargetBits);
            recon.swap(next);

            // Count the values as the writer will code them, following the decoder's caches.
            for (Cache& c : caches)
                c = Cache{};
            for (const Sym& s : code.syms) {
                if (s.tree == kModeBits)
                    continue;
                Cache& cache = caches[s.tree];
                const int k = cache.find(s.value);
                const uint32_t symbol = k >= 0 ? kEscape + uint32_t(k) : s.value;
                if (counts[s.tree][symbol]++ == 0)
                    used[s.tree].push_back(symbol);
                cache.push(s.value);
            }
            for (int t = 0; t < 4; ++t)
                if (!used[size_t(t)].empty())
                    coder.treeBits[size_t(t)] = entropyBits(counts[size_t(t)], used[size_t(t)]);
            for (size_t k = 0; k < 4; ++k)
                result.blocks[k] += code.blocks[k];

            for (size_t p = 0; p < pixels; ++p) {
                const uint8_t* c = &shown[size_t(recon[p]) * 3];
                const uint8_t* s = &pic.rgb[p * 3];
                sse += sq(c[0] - s[0]) + sq(c[1] - s[1]) + sq(c[2] - s[2]);
            }
            if (options.keepPictures) {
                result.pictures.push_back(recon);
                result.palettes768.push_back(shown);
            }
            if (progress)
                progress({attempt, i + 1, frameCount, static_cast<uint64_t>(bitsSpent / 8.0)});
        }
        result.psnr = sse == 0
            ? std::numeric_limits<double>::infinity()
            : 10.0 * std::log10(255.0 * 255.0 * 3.0 * double(pixels) * double(frameCount) / sse);

        // Trees, in the header's order: mono map, mono colour, full, type.
        std::array<BigTree, 4> trees;
        bool rerun = false;
        for (size_t t = 0; t < 4; ++t) {
            if (trees[t].build(counts[t]))
                continue;
            // The tree's values leave no three free for its cache leaves: forbid the three
            // rarest and decide the frames again without them (blocks that would code them
            // change one colour to its nearest neighbour in the palette).
            if (!forbidden[t].empty() || t == kTreeType || forbiddingRuns >= 3) {
                error = "the pictures use nearly all 65,536 values of one of the format's trees, "
                        "which leaves no room for its cache leaves; encode at a lower quality "
                        "or data rate";
                return false;
            }
            std::vector<uint32_t> literals;
            for (uint32_t v = 0; v < kEscape; ++v)
                if (counts[t][v] > 0)
                    literals.push_back(v);
            std::partial_sort(literals.begin(), literals.begin() + 3, literals.end(),
                [&](uint32_t a, uint32_t b) {
                    return counts[t][a] != counts[t][b] ? counts[t][a] < counts[t][b] : a < b;
                });
            forbidden[t].assign(kEscape, false);
            for (size_t k = 0; k < 3; ++k)
                forbidden[t][literals[k]] = true;
            rerun = true;
        }
        if (rerun) {
            ++forbiddingRuns;
            --attempt;
            continue;
        }
        BitWriter treeBits;
        for (uint8_t t : {kTreeMap, kTreeColour, kTreeFull, kTreeType})
            trees[t].write(treeBits);
        const std::vector<uint8_t> treeBytes = treeBits.finish();

        // Header, frame table, trees, packets.
        std::vector<uint8_t>& out = result.file;
        out.clear();
        out.insert(out.end(), {'S', 'M', 'K', uint8_t(options.smk4 ? '4' : '2')});
        putLE32(out, width);
        putLE32(out, height);
        putLE32(out, static_cast<uint32_t>(frameCount));
        putLE32(out, static_cast<uint32_t>(frameTime));
        putLE32(out, 0); // flags: no ring frame
        for (int k = 0; k < 7; ++k)
            putLE32(
                out, k == 0 && haveSound ? static_cast<uint32_t>(result.audioChunks[0].size()) : 0);
        putLE32(out, static_cast<uint32_t>(treeBytes.size()));
        putLE32(out, trees[kTreeMap].sizeField);
        putLE32(out, trees[kTreeColour].sizeField);
        putLE32(out, trees[kTreeFull].sizeField);
        putLE32(out, trees[kTreeType].sizeField);
        for (int k = 0; k < 7; ++k) {
            uint32_t word = 0;
            if (k == 0 && haveSound) {
                // Bits 31 and 30: a compressed track that is present.
                word = sound->format.rate | 0xC0000000u
                    | (sound->format.channels == 2 ? 1u << 28 : 0u)
                    | (sound->format.bits == 16 ? 1u << 29 : 0u);
            }
            putLE32(out, word);
        }
        putLE32(out, 0); // reserved
        const size_t sizesAt = out.size();
        out.resize(out.size() + 4 * frameCount, 0);
        for (size_t i = 0; i < frameCount; ++i)
            out.push_back(uint8_t((paletteChunks[i].empty() ? 0 : 1) | (haveSound ? 2 : 0)));
        out.insert(out.end(), treeBytes.begin(), treeBytes.end());

        uint64_t videoBytes = 0;
        for (size_t i = 0; i < frameCount; ++i) {
            const size_t packetAt = out.size();
            out.insert(out.end(), paletteChunks[i].begin(), paletteChunks[i].end());
            if (haveSound) {
                putLE32(out, static_cast<uint32_t>(audioBodies[i].size() + 4));
                out.insert(out.end(), audioBodies[i].begin(), audioBodies[i].end());
            }
            BitWriter video;
            for (Cache& c : caches)
                c = Cache{};
            for (const Sym& s : codes[i].syms) {
                if (s.tree == kModeBits) {
                    if (s.value == kDoubled)
                        video.put(1, 1);
                    else
                        video.put(s.value == kLineDoubled ? 2 : 0, 2);
                    continue;
                }
                trees[s.tree].code(video, caches[s.tree], s.value);
            }
            std::vector<uint8_t>& bytes = video.finish();
            // Packet sizes are multiples of 4: their two low bits are flags.
            bytes.resize(bytes.size() + (4 - (out.size() + bytes.size() - packetAt) % 4) % 4, 0);
            videoBytes += bytes.size();
            out.insert(out.end(), bytes.begin(), bytes.end());
            const uint32_t size = static_cast<uint32_t>(out.size() - packetAt);
            setLE32(out, sizesAt + 4 * i, size | (i == 0 ? 1u : 0u)); // bit 0: key frame
            if (out.size() >= 0x7FFFFFFF) {
                error = "the video would be larger than 2 GB, more than the format can address";
                return false;
            }
        }
        result.bitsPerPixel = double(videoBytes) * 8.0 / (double(pixels) * double(frameCount));
        result.bytesPerSecond = double(out.size()) / duration;

        if (attempt == maxAttempts)
            break;
        const double miss = double(out.size()) / targetBytes;
        if (std::fabs(miss - 1.0) <= 0.03)
            break;
        // Below the target while more bits no longer help (every block as good as it gets).
        if (miss < 1.0 && attempt > 1 && double(videoBytes) < previousVideoBytes * 1.02)
            break;
        previousVideoBytes = double(videoBytes);
        const double wantVideo
            = std::max(targetBytes - double(out.size() - videoBytes), 8.0 * double(frameCount));
        videoBudgetBits *= std::clamp(wantVideo / std::max(double(videoBytes), 1.0), 0.2, 5.0);
    }
    return true;
}

} // namespace reelenc
