#include "Palette.h"

#include "SmkFile.h"

#include <algorithm>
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

int distance(const std::array<int32_t, 3>& a, int r, int g, int b)
{
    const int dr = a[0] - r, dg = a[1] - g, db = a[2] - b;
    return dr * dr + dg * dg + db * db;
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
    : fCounts(kColourKeys, 0)
{
}

void ColourHistogram::add(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t step)
{
    for (uint32_t y = 0; y < height; y += step) {
        const uint8_t* row = rgb + size_t(y) * width * 3;
        for (uint32_t x = 0; x < width; x += step) {
            const uint8_t* p = row + size_t(x) * 3;
            ++fCounts[colourKey(p[0], p[1], p[2])];
        }
    }
}

void ColourHistogram::clear()
{
    std::fill(fCounts.begin(), fCounts.end(), 0u);
}

Palette quantise(const ColourHistogram& histogram)
{
    std::vector<Entry> entries;
    const std::vector<uint32_t>& counts = histogram.counts();
    for (uint32_t k = 0; k < kColourKeys; ++k)
        if (counts[k] > 0)
            entries.push_back({k, counts[k]});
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

    // Box means, then k-means rounds over the histogram.
    std::vector<std::array<double, 3>> centre(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
        double mean[3], spread;
        uint64_t total;
        boxStats(entries, boxes[i].begin, boxes[i].end, mean, spread, total);
        centre[i] = {mean[0], mean[1], mean[2]};
    }
    const size_t k = centre.size();
    for (int round = 0; round < 2 && k > 1; ++round) {
        std::vector<std::array<double, 4>> sum(k, {0, 0, 0, 0});
        for (const Entry& e : entries) {
            const double v[3]
                = {double(e.component(0)), double(e.component(1)), double(e.component(2))};
            size_t best = 0;
            double bestD = std::numeric_limits<double>::max();
            for (size_t j = 0; j < k; ++j) {
                const double d0 = v[0] - centre[j][0], d1 = v[1] - centre[j][1],
                             d2 = v[2] - centre[j][2];
                const double d = d0 * d0 + d1 * d1 + d2 * d2;
                if (d < bestD) {
                    bestD = d;
                    best = j;
                }
            }
            for (int c = 0; c < 3; ++c)
                sum[best][c] += v[c] * e.count;
            sum[best][3] += e.count;
        }
        for (size_t j = 0; j < k; ++j)
            if (sum[j][3] > 0)
                for (int c = 0; c < 3; ++c)
                    centre[j][c] = sum[j][c] / sum[j][3];
    }
    for (size_t j = 0; j < k; ++j)
        for (int c = 0; c < 3; ++c)
            palette.entries[j][c]
                = static_cast<uint8_t>(std::clamp(static_cast<int>(centre[j][c] + 0.5), 0, 63));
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
    : fTable(kColourKeys, kUnknown)
{
    for (size_t i = 0; i < 256; ++i)
        for (size_t c = 0; c < 3; ++c)
            fRgb[i][c] = expand6(palette.entries[i][c]);
}

uint16_t ColourMap::search(uint32_t key) const
{
    return nearestRgb(expand6(static_cast<uint8_t>((key >> 12) & 63)),
        expand6(static_cast<uint8_t>((key >> 6) & 63)), expand6(static_cast<uint8_t>(key & 63)));
}

uint8_t ColourMap::nearestRgb(int r, int g, int b) const
{
    int best = 0;
    int bestD = std::numeric_limits<int>::max();
    for (int i = 0; i < 256; ++i) {
        const int d = distance(fRgb[size_t(i)], r, g, b);
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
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
