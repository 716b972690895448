#include "Palette.h"

#include "SmkFile.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace reelenc {

namespace {

struct Entry {
    uint32_t key;
    uint32_t count;
    int component(int c) const { return static_cast<int>((key >> (12 - 6 * c)) & 63); }
};

struct Box {
    size_t begin, end; // range of the entry array
    double spread;     // weighted squared distance of its colours from their mean
};

void boxStats(const std::vector<Entry>& e, size_t begin, size_t end, double mean[3], double& spread,
    uint64_t& total)
{
    double sum[3] = {0, 0, 0};
    double sq = 0;
    total = 0;
    for (size_t i = begin; i < end; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double v = e[i].component(c);
            sum[c] += v * e[i].count;
            sq += v * v * e[i].count;
        }
        total += e[i].count;
    }
    spread = sq;
    for (int c = 0; c < 3; ++c) {
        mean[c] = total ? sum[c] / double(total) : 0.0;
        spread -= mean[c] * mean[c] * double(total);
    }
}

// A cell's mean colour in 8-bit components, with the number of pixels it stands for.
struct Point {
    float v[3];
    float weight;
};
using Colour = std::array<float, 3>;

float distance2(const Colour& c, const float* v)
{
    const float d0 = c[0] - v[0], d1 = c[1] - v[1], d2 = c[2] - v[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The centres in order of their green component, for searches that visit them outwards from a
// colour's green and stop once the distance in green alone passes the second-nearest distance
// found: no centre further out can be nearer.
class CentreIndex {
public:
    explicit CentreIndex(const std::vector<Colour>& centre)
        : fCentre(centre)
        , fOrder(centre.size())
        , fGreen(centre.size())
    {
        for (uint32_t j = 0; j < fOrder.size(); ++j)
            fOrder[j] = j;
        std::sort(fOrder.begin(), fOrder.end(), [&](uint32_t a, uint32_t b) {
            return centre[a][1] != centre[b][1] ? centre[a][1] < centre[b][1] : a < b;
        });
        for (size_t k = 0; k < fOrder.size(); ++k)
            fGreen[k] = centre[fOrder[k]][1];
    }

    // The nearest centre (the first of equally near ones), with the squared distances to it
    // and to the next nearest.
    uint32_t nearest(const float* v, float& d1, float& d2) const
    {
        const float none = std::numeric_limits<float>::max();
        d1 = d2 = none;
        uint32_t best = 0;
        const ptrdiff_t n = static_cast<ptrdiff_t>(fOrder.size());
        ptrdiff_t up = std::lower_bound(fGreen.begin(), fGreen.end(), v[1]) - fGreen.begin();
        ptrdiff_t down = up - 1;
        for (;;) {
            const float gapUp
                = up < n ? (fGreen[size_t(up)] - v[1]) * (fGreen[size_t(up)] - v[1]) : none;
            const float gapDown
                = down >= 0 ? (fGreen[size_t(down)] - v[1]) * (fGreen[size_t(down)] - v[1]) : none;
            if ((up >= n && down < 0) || std::min(gapUp, gapDown) > d2)
                break;
            const uint32_t j = gapUp <= gapDown ? fOrder[size_t(up++)] : fOrder[size_t(down--)];
            const float d = distance2(fCentre[j], v);
            if (d < d1 || (d == d1 && j < best)) {
                d2 = d1;
                d1 = d;
                best = j;
            } else if (d < d2) {
                d2 = d;
            }
        }
        return best;
    }

private:
    const std::vector<Colour>& fCentre;
    std::vector<uint32_t> fOrder;
    std::vector<float> fGreen;
};

// The 6-bit component whose expansion is nearest to an 8-bit value.
uint8_t snap6(float v)
{
    const int c = std::clamp(static_cast<int>(v / 4.0f), 0, 63);
    int best = c;
    for (int k = std::max(c - 1, 0); k <= std::min(c + 1, 63); ++k)
        if (std::fabs(float(expand6(uint8_t(k))) - v)
            < std::fabs(float(expand6(uint8_t(best))) - v))
            best = k;
    return static_cast<uint8_t>(best);
}

// Lloyd's algorithm over weighted points until no point changes its centre (at most 30 rounds).
// Hamerly's bounds: for each point an upper bound on the distance to its centre and a lower
// bound on the distance to every other centre, both moved by how far the centres moved; a point
// whose upper bound is below its lower bound, or below half the distance from its centre to the
// next centre, keeps its centre without a search. A centre left without points moves to the
// point that its centre serves worst, so that no entry goes unused.
void lloyd(const std::vector<Point>& points, std::vector<Colour>& centre)
{
    const size_t n = points.size(), k = centre.size();
    std::vector<uint32_t> owner(n, 0);
    std::vector<float> upper(n, std::numeric_limits<float>::max()), lower(n, 0.0f);
    std::vector<float> half(k), moved(k);
    std::vector<std::array<double, 4>> sum(k);
    for (int round = 0; round < 30; ++round) {
        const CentreIndex index(centre);
        for (size_t j = 0; j < k; ++j) {
            // Searched from the centre itself, the next nearest is its nearest other centre.
            float self, other;
            index.nearest(centre[j].data(), self, other);
            half[j] = 0.5f * std::sqrt(other);
        }
        size_t changed = 0;
        for (size_t i = 0; i < n; ++i) {
            const float* v = points[i].v;
            const float bound = std::max(half[owner[i]], lower[i]);
            if (upper[i] <= bound)
                continue;
            upper[i] = std::sqrt(distance2(centre[owner[i]], v));
            if (upper[i] <= bound)
                continue;
            float d1, d2;
            const uint32_t best = index.nearest(v, d1, d2);
            changed += best != owner[i];
            owner[i] = best;
            upper[i] = std::sqrt(d1);
            lower[i] = std::sqrt(d2);
        }
        if (changed == 0 && round > 0)
            break;
        std::fill(sum.begin(), sum.end(), std::array<double, 4>{0, 0, 0, 0});
        for (size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c)
                sum[owner[i]][size_t(c)] += double(points[i].v[c]) * points[i].weight;
            sum[owner[i]][3] += points[i].weight;
        }
        for (size_t j = 0; j < k; ++j) {
            Colour next = centre[j];
            if (sum[j][3] > 0) {
                for (int c = 0; c < 3; ++c)
                    next[size_t(c)] = float(sum[j][size_t(c)] / sum[j][3]);
            } else {
                size_t worst = 0;
                float worstCost = -1;
                for (size_t i = 0; i < n; ++i) {
                    const float cost = distance2(centre[owner[i]], points[i].v) * points[i].weight;
                    if (cost > worstCost) {
                        worstCost = cost;
                        worst = i;
                    }
                }
                next = {points[worst].v[0], points[worst].v[1], points[worst].v[2]};
                upper[worst] = std::numeric_limits<float>::max(); // search it again
                lower[worst] = 0;
            }
            moved[j] = std::sqrt(distance2(centre[j], next.data()));
            centre[j] = next;
        }
        // The largest and second largest moves bound how much nearer any other centre came.
        size_t top = 0;
        for (size_t j = 1; j < k; ++j)
            if (moved[j] > moved[top])
                top = j;
        float second = 0;
        for (size_t j = 0; j < k; ++j)
            if (j != top)
                second = std::max(second, moved[j]);
        for (size_t i = 0; i < n; ++i) {
            upper[i] += moved[owner[i]];
            lower[i] -= owner[i] == top ? second : moved[top];
        }
    }
}

} // namespace

std::array<uint8_t, 768> Palette::expanded() const
{
    std::array<uint8_t, 768> out{};
    for (size_t i = 0; i < 256; ++i)
        for (size_t c = 0; c < 3; ++c)
            out[i * 3 + c] = expand6(entries[i][c]);
    return out;
}

ColourHistogram::ColourHistogram()
    : fCells(kColourKeys, Cell{})
{
}

void ColourHistogram::add(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t step)
{
    for (uint32_t y = 0; y < height; y += step) {
        const uint8_t* row = rgb + size_t(y) * width * 3;
        for (uint32_t x = 0; x < width; x += step) {
            const uint8_t* p = row + size_t(x) * 3;
            Cell& cell = fCells[colourKey(p[0], p[1], p[2])];
            ++cell.count;
            cell.lowBits[0] += p[0] & 3u;
            cell.lowBits[1] += p[1] & 3u;
            cell.lowBits[2] += p[2] & 3u;
        }
    }
}

void ColourHistogram::clear()
{
    std::fill(fCells.begin(), fCells.end(), Cell{});
}

Palette quantise(const ColourHistogram& histogram)
{
    std::vector<Entry> entries;
    for (uint32_t k = 0; k < kColourKeys; ++k)
        if (histogram.count(k) > 0)
            entries.push_back({k, histogram.count(k)});
    Palette palette;
    if (entries.empty())
        return palette;

    // Median cut.
    std::vector<Box> boxes;
    {
        double mean[3], spread;
        uint64_t total;
        boxStats(entries, 0, entries.size(), mean, spread, total);
        boxes.push_back({0, entries.size(), spread});
    }
    while (boxes.size() < 256) {
        size_t pick = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].end - boxes[i].begin > 1 && boxes[i].spread > 0
                && (pick == boxes.size() || boxes[i].spread > boxes[pick].spread))
                pick = i;
        if (pick == boxes.size())
            break;
        const Box box = boxes[pick];
        int lo[3] = {63, 63, 63}, hi[3] = {0, 0, 0};
        for (size_t i = box.begin; i < box.end; ++i)
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], entries[i].component(c));
                hi[c] = std::max(hi[c], entries[i].component(c));
            }
        int axis = 0;
        for (int c = 1; c < 3; ++c)
            if (hi[c] - lo[c] > hi[axis] - lo[axis])
                axis = c;
        const auto first = entries.begin() + static_cast<ptrdiff_t>(box.begin);
        const auto last = entries.begin() + static_cast<ptrdiff_t>(box.end);
        std::sort(first, last, [axis](const Entry& a, const Entry& b) {
            return a.component(axis) != b.component(axis) ? a.component(axis) < b.component(axis)
                                                          : a.key < b.key;
        });
        uint64_t total = 0;
        for (size_t i = box.begin; i < box.end; ++i)
            total += entries[i].count;
        uint64_t running = 0;
        size_t split = box.begin + 1;
        for (size_t i = box.begin; i + 1 < box.end; ++i) {
            running += entries[i].count;
            split = i + 1;
            if (running * 2 >= total)
                break;
        }
        double mean[3];
        uint64_t t;
        Box a{box.begin, split, 0}, b{split, box.end, 0};
        boxStats(entries, a.begin, a.end, mean, a.spread, t);
        boxStats(entries, b.begin, b.end, mean, b.spread, t);
        boxes[pick] = a;
        boxes.push_back(b);
    }

    // Box means, then k-means rounds over the cells' means.
    std::vector<Point> points(entries.size());
    for (size_t i = 0; i < entries.size(); ++i)
        points[i]
            = {{float(histogram.mean(entries[i].key, 0)), float(histogram.mean(entries[i].key, 1)),
                   float(histogram.mean(entries[i].key, 2))},
                float(entries[i].count)};
    std::vector<Colour> centre(boxes.size());
    for (size_t j = 0; j < boxes.size(); ++j) {
        double sum[4] = {0, 0, 0, 0};
        for (size_t i = boxes[j].begin; i < boxes[j].end; ++i) {
            for (int c = 0; c < 3; ++c)
                sum[c] += double(points[i].v[c]) * points[i].weight;
            sum[3] += points[i].weight;
        }
        centre[j] = {float(sum[0] / sum[3]), float(sum[1] / sum[3]), float(sum[2] / sum[3])};
    }
    if (centre.size() > 1)
        lloyd(points, centre);
    // The centres as the decoder shows them, then rounds of moving each to the mean of the cells
    // nearest to its shown colour.
    for (int round = 0; round < 4; ++round) {
        std::vector<Colour> shown(centre.size());
        for (size_t j = 0; j < centre.size(); ++j)
            for (int c = 0; c < 3; ++c)
                shown[j][size_t(c)] = expand6(snap6(centre[j][size_t(c)]));
        if (round == 3 || centre.size() == 1) {
            for (size_t j = 0; j < centre.size(); ++j)
                for (int c = 0; c < 3; ++c)
                    palette.entries[j][size_t(c)] = snap6(centre[j][size_t(c)]);
            break;
        }
        std::vector<std::array<double, 4>> sum(centre.size(), {0, 0, 0, 0});
        const CentreIndex index(shown);
        for (const Point& p : points) {
            float d1, d2;
            const size_t j = index.nearest(p.v, d1, d2);
            for (int c = 0; c < 3; ++c)
                sum[j][size_t(c)] += double(p.v[c]) * p.weight;
            sum[j][3] += p.weight;
        }
        for (size_t j = 0; j < centre.size(); ++j)
            if (sum[j][3] > 0)
                for (int c = 0; c < 3; ++c)
                    centre[j][size_t(c)] = float(sum[j][size_t(c)] / sum[j][3]);
    }
    return palette;
}

Palette alignTo(const Palette& next, const Palette& previous)
{
    Palette out;
    std::array<bool, 256> taken{};
    std::array<bool, 256> placed{};
    for (size_t i = 0; i < 256; ++i)
        for (size_t j = 0; j < 256; ++j)
            if (!taken[j] && next.entries[i] == previous.entries[j]) {
                out.entries[j] = next.entries[i];
                taken[j] = true;
                placed[i] = true;
                break;
            }
    size_t free = 0;
    for (size_t i = 0; i < 256; ++i) {
        if (placed[i])
            continue;
        while (taken[free])
            ++free;
        out.entries[free] = next.entries[i];
        taken[free] = true;
    }
    return out;
}

ColourMap::ColourMap(const Palette& palette)
    : fCell(kColourKeys, kUnknown)
{
    for (size_t i = 0; i < 256; ++i)
        for (size_t c = 0; c < 3; ++c)
            fRgb[i][c] = expand6(palette.entries[i][c]);
    // Of entries with the same colour the first is the one chosen, so only it is a candidate.
    for (size_t i = 0; i < 256; ++i) {
        bool first = true;
        for (size_t j = 0; j < i && first; ++j)
            first = !(fRgb[j] == fRgb[i]);
        if (first)
            fByGreen.push_back(static_cast<uint8_t>(i));
    }
    std::sort(fByGreen.begin(), fByGreen.end(), [this](uint8_t a, uint8_t b) {
        return fRgb[a][1] != fRgb[b][1] ? fRgb[a][1] < fRgb[b][1] : a < b;
    });
}

uint32_t ColourMap::resolve(uint32_t key)
{
    // The cell's box is [lo, lo + 3] in each component. For each entry: the squared distance
    // to the box's nearest point (near) and to its farthest corner (far); the bound is the least
    // far. The entries are visited outwards from the box's green range, in order of their
    // distance from it in green, which is a lower bound of both distances: once it passes the
    // bound on both sides, no entry further out can be a candidate or lower the bound.
    int lo[3];
    for (int c = 0; c < 3; ++c)
        lo[c] = static_cast<int>(((key >> (12 - 6 * c)) & 63) << 2);
    struct Visit {
        uint8_t entry;
        int near;
    };
    std::array<Visit, 256> visited;
    size_t count = 0;
    int bound = std::numeric_limits<int>::max();
    auto visit = [&](uint8_t i) {
        int dn = 0, df = 0;
        for (int c = 0; c < 3; ++c) {
            const int v = fRgb[i][size_t(c)];
            const int outside = std::max({lo[c] - v, v - (lo[c] + 3), 0});
            const int far = std::max(std::abs(v - lo[c]), std::abs(v - (lo[c] + 3)));
            dn += outside * outside;
            df += far * far;
        }
        visited[count++] = {i, dn};
        bound = std::min(bound, df);
    };
    auto greenGap = [&](uint8_t i) {
        const int g = fRgb[i][1];
        const int gap = std::max({lo[1] - g, g - (lo[1] + 3), 0});
        return gap * gap;
    };
    const auto start = std::lower_bound(fByGreen.begin(), fByGreen.end(), lo[1],
        [this](uint8_t e, int green) { return fRgb[e][1] < green; });
    ptrdiff_t up = start - fByGreen.begin(), down = up - 1;
    const ptrdiff_t n = static_cast<ptrdiff_t>(fByGreen.size());
    for (;;) {
        const int gapUp = up < n ? greenGap(fByGreen[size_t(up)]) : std::numeric_limits<int>::max();
        const int gapDown
            = down >= 0 ? greenGap(fByGreen[size_t(down)]) : std::numeric_limits<int>::max();
        if (std::min(gapUp, gapDown) > bound || (up >= n && down < 0))
            break;
        if (gapUp <= gapDown)
            visit(fByGreen[size_t(up++)]);
        else
            visit(fByGreen[size_t(down--)]);
    }
    std::array<uint8_t, 256> candidates{};
    size_t kept = 0;
    for (size_t k = 0; k < count; ++k)
        if (visited[k].near <= bound)
            candidates[kept++] = visited[k].entry;
    if (kept == 1)
        return kSingle | candidates[0];
    // Ties go to the first entry.
    std::sort(candidates.begin(), candidates.begin() + static_cast<ptrdiff_t>(kept));
    const uint32_t at = static_cast<uint32_t>(fBoxes.size());
    fBoxes.resize(at + 64);
    for (int k = 0; k < 64; ++k) {
        const int r = lo[0] + (k >> 4), g = lo[1] + ((k >> 2) & 3), b = lo[2] + (k & 3);
        int bestD = std::numeric_limits<int>::max();
        for (size_t j = 0; j < kept; ++j) {
            const auto& e = fRgb[candidates[j]];
            const int d
                = (e[0] - r) * (e[0] - r) + (e[1] - g) * (e[1] - g) + (e[2] - b) * (e[2] - b);
            if (d < bestD) {
                bestD = d;
                fBoxes[at + size_t(k)] = candidates[j];
            }
        }
    }
    return at;
}

std::vector<uint8_t> paletteChunk(const Palette& next, const Palette& previous)
{
    smkcontainer::PaletteChunkWriter out;
    size_t i = 0;
    while (i < 256) {
        if (next.entries[i] == previous.entries[i]) {
            size_t n = 1;
            while (i + n < 256 && n < 128 && next.entries[i + n] == previous.entries[i + n])
                ++n;
            out.skip(unsigned(n));
            i += n;
            continue;
        }
        size_t bestN = 0, bestSource = 0;
        for (size_t s = 0; s < 256; ++s) {
            size_t n = 0;
            while (n < 64 && i + n < 256 && s + n < 256
                && next.entries[i + n] == previous.entries[s + n])
                ++n;
            if (n > bestN) {
                bestN = n;
                bestSource = s;
            }
        }
        if (bestN > 0) {
            out.copy(unsigned(bestN), static_cast<uint8_t>(bestSource));
            i += bestN;
            continue;
        }
        out.literal(next.entries[i][0], next.entries[i][1], next.entries[i][2]);
        ++i;
    }
    return out.finish();
}

} // namespace reelenc
