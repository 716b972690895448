// The encoder's palettes: the nearest-colour lookup against a plain search, the colours a
// palette keeps exactly, and palettes at least as good as a plain k-means on photograph-like
// pictures and a zone plate.
#include "Palette.h"
#include "ReelencFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace reelenc;
using reelenctest::shown6;

// The first entry nearest to the colour, by a search of all 256 shown colours.
uint8_t plainNearest(const Palette& p, int r, int g, int b)
{
    int best = 0, bestD = 1 << 30;
    for (int i = 0; i < 256; ++i) {
        const auto& e = p.entries[size_t(i)];
        const int d = (shown6(e[0]) - r) * (shown6(e[0]) - r)
            + (shown6(e[1]) - g) * (shown6(e[1]) - g) + (shown6(e[2]) - b) * (shown6(e[2]) - b);
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return uint8_t(best);
}

TEST(ColourMap, FindsTheNearestEntryOfEveryColour)
{
    struct Row {
        const char* name;
        std::function<std::array<uint8_t, 3>(std::mt19937&, int)> entry;
    };
    const Row rows[] = {
        {"Scattered",
            [](std::mt19937& rng, int) {
                return std::array<uint8_t, 3>{
                    uint8_t(rng() % 64), uint8_t(rng() % 64), uint8_t(rng() % 64)};
            }},
        // Entries one step apart around mid-grey, many of them the same: ties and long lists.
        {"Packed",
            [](std::mt19937& rng, int) {
                return std::array<uint8_t, 3>{
                    uint8_t(30 + rng() % 4), uint8_t(30 + rng() % 4), uint8_t(30 + rng() % 3)};
            }},
        // A few colours and the black of the unused entries.
        {"FewAndBlack",
            [](std::mt19937&, int i) {
                return i < 5
                    ? std::array<uint8_t, 3>{uint8_t(10 * i), uint8_t(63 - 9 * i), uint8_t(7 * i)}
                    : std::array<uint8_t, 3>{0, 0, 0};
            }},
    };
    for (const Row& row : rows) {
        std::mt19937 rng(7);
        Palette p;
        for (int i = 0; i < 256; ++i)
            p.entries[size_t(i)] = row.entry(rng, i);
        ColourMap map(p);
        // Every colour of a few whole cells (grey ones and random ones), then random colours.
        for (int n = 0; n < 20000; ++n) {
            const int r = int(rng() % 256), g = int(rng() % 256), b = int(rng() % 256);
            ASSERT_EQ(map.nearest(uint8_t(r), uint8_t(g), uint8_t(b)), plainNearest(p, r, g, b))
                << row.name << " " << r << "," << g << "," << b;
        }
        for (int base : {0, 120, 252})
            for (int k = 0; k < 64; ++k) {
                const int r = base + k % 4, g = base + k / 4 % 4, b = base + k / 16;
                ASSERT_EQ(map.nearest(uint8_t(r), uint8_t(g), uint8_t(b)), plainNearest(p, r, g, b))
                    << row.name << " " << r << "," << g << "," << b;
            }
    }
}

TEST(Quantise, KeepsFewColoursAtTheNearestColourShown)
{
    // Colours the format shows exactly stay exact; the others become the nearest shown colour
    // (252 lies between 251 and 255, 3 between 0 and 4).
    const uint8_t rgb[] = {0, 0, 0, 255, 4, 8, 121, 121, 121, 252, 3, 130, 0, 0, 0};
    ColourHistogram h;
    h.add(rgb, 5, 1, 1);
    const Palette p = quantise(h);
    ColourMap map(p);
    for (size_t i = 0; i < 5; ++i) {
        const uint8_t e = map.nearest(rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
        for (size_t c = 0; c < 3; ++c) {
            int nearest = 0;
            for (int v = 0; v < 64; ++v)
                if (std::abs(shown6(v) - rgb[i * 3 + c])
                    < std::abs(shown6(nearest) - rgb[i * 3 + c]))
                    nearest = v;
            EXPECT_EQ(shown6(p.entries[e][c]), shown6(nearest))
                << "pixel " << i << " component " << c;
        }
    }
}

// Squared error of the pictures mapped to the palette of quantise, over every pixel.
double quantiseError(const std::vector<RgbPicture>& frames)
{
    ColourHistogram h;
    for (const RgbPicture& f : frames)
        h.add(f.rgb.data(), f.width, f.height, 1);
    const Palette p = quantise(h);
    ColourMap map(p);
    double sse = 0;
    for (const RgbPicture& f : frames)
        for (size_t i = 0; i < f.rgb.size(); i += 3) {
            const auto& c = map.rgb()[map.nearest(f.rgb[i], f.rgb[i + 1], f.rgb[i + 2])];
            for (size_t k = 0; k < 3; ++k)
                sse += (c[k] - f.rgb[i + k]) * (c[k] - f.rgb[i + k]);
        }
    return sse;
}

TEST(Quantise, AtLeastAsGoodAsPlainKMeans)
{
    struct Row {
        const char* name;
        reelenctest::GeneratedFrames::Painter paint;
    };
    reelenctest::PhotoClip noon(96, 72, 2, 3), evening(96, 72, 2, 1);
    const Row rows[] = {
        {"PhotographNoon", std::ref(noon)},
        {"PhotographEvening", std::ref(evening)},
        {"ZonePlate", reelenctest::zonePlate},
        {"Landscape", reelenctest::landscape},
    };
    for (const Row& row : rows) {
        std::vector<RgbPicture> frames(2);
        std::string error;
        reelenctest::GeneratedFrames source(frames.size(), 96, 72, row.paint);
        for (size_t i = 0; i < frames.size(); ++i)
            ASSERT_TRUE(source.read(i, frames[i], error));
        const double reference = reelenctest::kmeansError(frames, 0, frames.size(), 1);
        const double ours = quantiseError(frames);
        EXPECT_LE(ours, reference)
            << row.name << ": " << 10 * std::log10(reference / ours) << " dB better";
    }
}

} // namespace
