#include "FrameCoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace reelenc {

namespace {

uint32_t sq(int v)
{
    return static_cast<uint32_t>(v * v);
}

// Where a decoder takes each pixel of a full block from, per mode: value (pixel's entry / 2) of
// the block's values, its high byte when the entry is odd. Plain: each row is p2.lo, p2.hi,
// p1.lo, p1.hi of its two values; doubled: rows 0-1 from value 0 and rows 2-3 from value 1 as
// lo, lo, hi, hi; line-doubled: both rows of a pair as one plain row.
constexpr std::array<std::array<uint8_t, 16>, 3> kFullLayout = [] {
    std::array<std::array<uint8_t, 16>, 3> layout{};
    for (int i = 0; i < 16; ++i) {
        const int row = i / 4, column = i % 4;
        const int inRow = column < 2 ? 1 : 0; // the second value of a row fills its left half
        layout[kPlain][size_t(i)] = uint8_t((2 * row + inRow) * 2 + column % 2);
        layout[kDoubled][size_t(i)] = uint8_t((i / 8) * 2 + column / 2);
        layout[kLineDoubled][size_t(i)] = uint8_t((2 * (i / 8) + inRow) * 2 + column % 2);
    }
    return layout;
}();

// The values a full block in `mode` codes for the painted pixels `r` (where several pixels
// show one byte, the first of them). Returns their count.
int fullPayload(int mode, const uint8_t* r, uint16_t* payload)
{
    uint8_t bytes[16];
    for (int i = 15; i >= 0; --i)
        bytes[kFullLayout[size_t(mode)][size_t(i)]] = r[i];
    const int count = fullValues(mode);
    for (int j = 0; j < count; ++j)
        payload[j] = uint16_t(bytes[2 * j] | bytes[2 * j + 1] << 8);
    return count;
}

} // namespace

// One block being decided: its source pixels, the palette-mapped target and what the decoder
// shows there now.
struct FrameCoder::Block {
    uint32_t x = 0, y = 0;
    int s[16][3];
    uint8_t t[16], p[16];
    const std::array<std::array<int32_t, 3>, 256>* pal = nullptr;
    // The distinct target colours in the order they first appear, with their counts (after
    // countColours).
    uint8_t colour[16];
    int count[16];
    int distinct = 0;
    // For each palette entry, the block (a number that grows with every countColours) whose
    // colours it was last seen in, and its place among them.
    uint32_t seenIn[256] = {};
    uint8_t place[256];
    uint32_t blockNumber = 0;

    void countColours()
    {
        distinct = 0;
        ++blockNumber;
        for (int i = 0; i < 16; ++i) {
            const uint8_t c = t[i];
            if (seenIn[c] != blockNumber) {
                seenIn[c] = blockNumber;
                place[c] = uint8_t(distinct);
                colour[distinct] = c;
                count[distinct++] = 0;
            }
            ++count[place[c]];
        }
    }
    uint32_t err(uint8_t idx, int i) const
    {
        const auto& c = (*pal)[idx];
        return sq(c[0] - s[i][0]) + sq(c[1] - s[i][1]) + sq(c[2] - s[i][2]);
    }
};

// The best coding of a block so far, with the pixels it paints and the values it codes.
struct FrameCoder::Choice {
    double cost = std::numeric_limits<double>::max();
    int kind = kFull;
    int aux = kPlain;
    uint8_t result[16];
    uint16_t payload[8];
    int payloadCount = 0;

    // Takes the candidate when it costs less than the best so far.
    bool offer(double j, int candidateKind, int candidateAux)
    {
        if (!(j < cost))
            return false;
        cost = j;
        kind = candidateKind;
        aux = candidateAux;
        return true;
    }
    // A full block in `mode` that paints `painted`.
    void takeFull(int mode, const uint8_t* painted)
    {
        std::memcpy(result, painted, 16);
        payloadCount = fullPayload(mode, result, payload);
    }
};

FrameCoder::FrameCoder(uint32_t width, uint32_t height, bool smk4)
    : fWidth(width)
    , fHeight(height)
    , fAcross(width / 4)
    , fDown(height / 4)
    , fSmk4(smk4)
{
}

void FrameCoder::decide(const uint8_t* src, const uint8_t* target,
    const std::vector<uint8_t>& recon, ColourMap& map, double lambda, bool allowSkip,
    std::vector<uint8_t>& out, FrameCode& code)
{
    out = recon;
    const size_t blocks = size_t(fAcross) * fDown;
    fKinds.assign(blocks, 0);
    fAux.assign(blocks, 0);
    fPayload.clear();
    code.blocks = {};
    fLambda = lambda;
    fBits = 0;
    fPrevKind = -1;
    fPrevAux = -1;

    Block block;
    block.pal = &map.rgb();
    for (size_t b = 0; b < blocks; ++b) {
        load(b, src, target, recon, block);
        uint32_t dFull = 0;
        for (int i = 0; i < 16; ++i)
            dFull += block.err(block.t[i], i);

        Choice choice;
        std::memcpy(choice.result, block.t, 16);
        uint32_t dSkip = std::numeric_limits<uint32_t>::max();
        if (allowSkip) {
            dSkip = 0;
            for (int i = 0; i < 16; ++i)
                dSkip += block.err(block.p[i], i);
            choice.offer(dSkip + lambda * runBits(kSkip, 0), kSkip, 0);
        }
        // A block that shows no more error than its target as it stands is left as it is.
        if (!allowSkip || dSkip > dFull) {
            // With every target pixel at its nearest colour, dFull is the least error of any
            // coding, so a kind whose bits alone take it past the best so far is not tried.
            const double floor = targetIsNearest ? double(dFull) : 0.0;
            block.countColours();
            const double fillRunBits = fPrevKind == kFill ? 0.0 : treeBits[kTreeType];
            if (floor + lambda * fillRunBits < choice.cost)
                tryFill(block, map, choice);
            if (block.distinct > 1) {
                if (floor
                        + lambda * (runBits(kMono, 0) + treeBits[kTreeColour] + treeBits[kTreeMap])
                    < choice.cost)
                    tryMono(block, map, choice);
                tryFull(block, dFull, floor, choice);
            }
        }
        if (anyForbidden && (choice.kind == kMono || choice.kind == kFull))
            avoidForbidden(choice, map.rgb());
        commit(b, block, choice, out, code);
    }
    code.estimatedBits = fBits;
    emitRuns(code);
}

void FrameCoder::load(size_t b, const uint8_t* src, const uint8_t* target,
    const std::vector<uint8_t>& recon, Block& block) const
{
    block.x = uint32_t(b % fAcross) * 4;
    block.y = uint32_t(b / fAcross) * 4;
    for (int i = 0; i < 16; ++i) {
        const size_t at = size_t(block.y + uint32_t(i / 4)) * fWidth + block.x + uint32_t(i % 4);
        block.s[i][0] = src[at * 3];
        block.s[i][1] = src[at * 3 + 1];
        block.s[i][2] = src[at * 3 + 2];
        block.t[i] = target[at];
        block.p[i] = recon[at];
    }
}

namespace {

// Two palette colours for a block: a 2-means split of its pixels, started from the darkest
// and the brightest pixel.
void twoMeans(const int s[16][3], ColourMap& map, uint8_t& lo, uint8_t& hi)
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
    lo = map.nearest(uint8_t(c[0][0]), uint8_t(c[0][1]), uint8_t(c[0][2]));
    hi = map.nearest(uint8_t(c[1][0]), uint8_t(c[1][1]), uint8_t(c[1][2]));
}

} // namespace

// Fill: the most frequent target colour, or the colour nearest the mean if that is closer.
void FrameCoder::tryFill(const Block& block, ColourMap& map, Choice& choice) const
{
    int top = 0;
    for (int k = 1; k < block.distinct; ++k)
        if (block.count[k] > block.count[top])
            top = k;
    uint8_t fill = block.colour[top];
    uint32_t dFill = 0;
    for (int i = 0; i < 16; ++i)
        dFill += block.err(fill, i);
    if (block.distinct > 1) {
        int mean[3] = {0, 0, 0};
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c)
                mean[c] += block.s[i][c];
        const uint8_t m = map.nearest(
            uint8_t((mean[0] + 8) / 16), uint8_t((mean[1] + 8) / 16), uint8_t((mean[2] + 8) / 16));
        uint32_t dm = 0;
        for (int i = 0; i < 16; ++i)
            dm += block.err(m, i);
        if (dm < dFill) {
            dFill = dm;
            fill = m;
        }
    }
    choice.offer(dFill + fLambda * runBits(kFill, fill), kFill, fill);
}

// Mono, for a block of two or more target colours: the two colours of a two-colour block,
// else a 2-means split.
void FrameCoder::tryMono(const Block& block, ColourMap& map, Choice& choice) const
{
    uint8_t lo, hi;
    if (block.distinct == 2) {
        lo = block.colour[0];
        hi = block.colour[1];
    } else {
        twoMeans(block.s, map, lo, hi);
    }
    // One order for each pair of colours, so that pairs repeat and code short.
    if (lo > hi)
        std::swap(lo, hi);
    if (lo == hi)
        return;
    uint32_t dMono = 0;
    uint16_t mask = 0;
    for (int i = 0; i < 16; ++i) {
        const uint32_t el = block.err(lo, i), eh = block.err(hi, i);
        if (eh < el) {
            mask = uint16_t(mask | (1u << i));
            dMono += eh;
        } else {
            dMono += el;
        }
    }
    if (!choice.offer(
            dMono + fLambda * (runBits(kMono, 0) + treeBits[kTreeColour] + treeBits[kTreeMap]),
            kMono, 0))
        return;
    choice.payload[0] = uint16_t(hi << 8 | lo);
    choice.payload[1] = mask;
    choice.payloadCount = 2;
    for (int i = 0; i < 16; ++i)
        choice.result[i] = (mask >> i) & 1 ? hi : lo;
}

// Full: every pixel its target colour; in SMK4 also doubled (one colour per 2x2 quad, the
// quad's best target colour) and line-doubled (one row for each pair of rows).
void FrameCoder::tryFull(const Block& block, uint32_t dFull, double floor, Choice& choice) const
{
    auto bitsCost = [&](int mode) {
        return fLambda * (runBits(kFull, mode) + fullValues(mode) * treeBits[kTreeFull]);
    };
    if (choice.offer(dFull + bitsCost(kPlain), kFull, kPlain))
        choice.takeFull(kPlain, block.t);
    if (!fSmk4)
        return;

    uint8_t painted[16];
    if (floor + bitsCost(kDoubled) < choice.cost) {
        uint32_t dDbl = 0;
        for (int quad = 0; quad < 4; ++quad) {
            const int r0 = (quad / 2) * 2, c0 = (quad % 2) * 2;
            uint32_t bestQ = std::numeric_limits<uint32_t>::max();
            uint8_t q = 0;
            for (int cand = 0; cand < 4; ++cand) {
                const uint8_t idx = block.t[(r0 + cand / 2) * 4 + c0 + cand % 2];
                uint32_t d = 0;
                for (int k = 0; k < 4; ++k)
                    d += block.err(idx, (r0 + k / 2) * 4 + c0 + k % 2);
                if (d < bestQ) {
                    bestQ = d;
                    q = idx;
                }
            }
            dDbl += bestQ;
            for (int k = 0; k < 4; ++k)
                painted[(r0 + k / 2) * 4 + c0 + k % 2] = q;
        }
        if (choice.offer(dDbl + bitsCost(kDoubled), kFull, kDoubled))
            choice.takeFull(kDoubled, painted);
    }

    if (!(floor + bitsCost(kLineDoubled) < choice.cost))
        return;
    uint32_t dLd = 0;
    for (int pair = 0; pair < 2; ++pair)
        for (int c = 0; c < 4; ++c) {
            const int i0 = pair * 8 + c, i1 = i0 + 4;
            const uint32_t d0 = block.err(block.t[i0], i0) + block.err(block.t[i0], i1);
            const uint32_t d1 = block.err(block.t[i1], i0) + block.err(block.t[i1], i1);
            painted[i0] = painted[i1] = d0 <= d1 ? block.t[i0] : block.t[i1];
            dLd += std::min(d0, d1);
        }
    if (choice.offer(dLd + bitsCost(kLineDoubled), kFull, kLineDoubled))
        choice.takeFull(kLineDoubled, painted);
}

// Paints the chosen coding into `out`, counts its bits and records it for the runs.
void FrameCoder::commit(
    size_t b, const Block& block, Choice& choice, std::vector<uint8_t>& out, FrameCode& code)
{
    switch (choice.kind) {
    case kSkip:
        std::memcpy(choice.result, block.p, 16);
        choice.payloadCount = 0;
        break;
    case kFill:
        std::memset(choice.result, choice.aux, 16);
        choice.payloadCount = 0;
        break;
    case kMono:
        fBits += treeBits[kTreeColour] + treeBits[kTreeMap];
        break;
    case kFull:
        fBits += choice.payloadCount * treeBits[kTreeFull];
        break;
    default:
        break;
    }
    if (choice.kind != fPrevKind || choice.aux != fPrevAux)
        fBits += treeBits[kTreeType];
    fPrevKind = choice.kind;
    fPrevAux = choice.aux;
    fKinds[b] = uint8_t(choice.kind);
    fAux[b] = uint8_t(choice.aux);
    fPayload.insert(fPayload.end(), choice.payload, choice.payload + choice.payloadCount);
    ++code.blocks[size_t(choice.kind)];
    for (int i = 0; i < 16; ++i)
        out[size_t(block.y + uint32_t(i / 4)) * fWidth + block.x + uint32_t(i % 4)]
            = choice.result[i];
}

// Changes a mono or full block so that it codes no forbidden value: a mono block swaps its
// two colours and inverts its mask, or becomes a full block; a full block replaces the
// high-byte colour of a forbidden pixel pair by the nearest other palette colour.
void FrameCoder::avoidForbidden(
    Choice& choice, const std::array<std::array<int32_t, 3>, 256>& pal) const
{
    uint16_t* payload = choice.payload;
    if (choice.kind == kMono) {
        if (!isForbidden(kTreeColour, payload[0]) && !isForbidden(kTreeMap, payload[1]))
            return;
        const uint16_t swapped = uint16_t((payload[0] << 8) | (payload[0] >> 8));
        const uint16_t inverted = uint16_t(~payload[1]);
        if (!isForbidden(kTreeColour, swapped) && !isForbidden(kTreeMap, inverted)) {
            payload[0] = swapped;
            payload[1] = inverted;
            return;
        }
        choice.kind = kFull;
        choice.aux = kPlain;
    }
    choice.payloadCount = fullPayload(choice.aux, choice.result, payload);
    const auto& layout = kFullLayout[size_t(choice.aux)];
    for (int j = 0; j < choice.payloadCount; ++j) {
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
        for (int i = 0; i < 16; ++i)
            if (layout[size_t(i)] == 2 * j + 1)
                choice.result[i] = uint8_t(best);
        payload[j] = uint16_t(low | best << 8);
    }
}

// Groups the decided blocks into runs and records their type codes and contents.
void FrameCoder::emitRuns(FrameCode& code) const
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
            } else if (left < 128) {
                // The longest run that fits: runs of 1 to 59 blocks, then 128 and more.
                index = unsigned(std::min<size_t>(left, 59) - 1);
            } else {
                index = 59;
                while (index < 63 && kBlockRuns[index + 1] <= left)
                    ++index;
            }
            const size_t painted = std::min<size_t>(kBlockRuns[index], left);
            const uint16_t type = uint16_t(kind | (index << 2) | (kind == kFill ? aux << 8 : 0));
            code.syms.push_back({type, kTreeType});
            if (kind == kFull && fSmk4)
                code.syms.push_back({aux, kModeBits});
            if (kind == kMono || kind == kFull) {
                const size_t perBlock = kind == kMono ? 2 : size_t(fullValues(aux));
                const uint8_t tree0 = kind == kMono ? kTreeColour : kTreeFull;
                for (size_t k = 0; k < painted; ++k)
                    for (size_t j = 0; j < perBlock; ++j) {
                        const uint8_t tree = kind == kMono && j == 1 ? uint8_t(kTreeMap) : tree0;
                        code.syms.push_back({fPayload[payloadAt++], tree});
                    }
            }
            left -= painted;
        }
        b = end;
    }
}

void mapPicture(const RgbPicture& pic, ColourMap& map, bool dither, std::vector<uint8_t>& target)
{
    const size_t n = size_t(pic.width) * pic.height;
    target.resize(n);
    if (!dither) {
        for (size_t i = 0; i < n; ++i)
            target[i] = map.nearest(pic.rgb[i * 3], pic.rgb[i * 3 + 1], pic.rgb[i * 3 + 2]);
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
            const uint8_t idx = map.nearest(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]));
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

} // namespace reelenc
