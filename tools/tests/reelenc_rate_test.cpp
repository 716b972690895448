// Rate control: its decisions as tables of cases whose answers are known by construction, and
// whole encodes judged by libreeldec's pictures against the source: within 5 % of reachable
// targets, no second over the peak, no frozen frames when a still scene turns busy, and never
// worse than the best constant quality that fits the same budget.
#include "RateControl.h"
#include "ReelencFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace reelenc;
using namespace reelenctest;

constexpr double kNone = std::numeric_limits<double>::infinity();

TEST(RateControl, PlanAndWindows)
{
    EXPECT_GT(lambdaForQuality(0), lambdaForQuality(50));
    EXPECT_GT(lambdaForQuality(50), lambdaForQuality(100));
    EXPECT_EQ(lambdaForQuality(-5), lambdaForQuality(0));

    // 30 frames at 15 fps: 2 s; 60,000 B/s, peak 3: 180,000 bytes in any 15 frames.
    const RatePlan plan = planRate(60000, 30, 15, 1000, 3);
    EXPECT_DOUBLE_EQ(plan.targetBytes, 120000);
    EXPECT_DOUBLE_EQ(plan.videoTargetBytes, 120000 - 1000 - (104 + 150 + 4096));
    EXPECT_EQ(plan.window, 15u);
    EXPECT_DOUBLE_EQ(plan.peakBytes, 180000);
    EXPECT_EQ(planRate(1000, 5, 0.4, 0, 2).window, 1u) << "below one frame a second";

    struct Row {
        const char* name;
        std::vector<double> bytes;
        size_t frame, window;
        double current, expected;
    };
    const Row rows[] = {
        {"FirstFrame", {0, 5, 7, 1}, 0, 2, 10, 15},
        {"BusierAhead", {4, 0, 9, 1}, 1, 2, 10, 19},
        {"BusierBehind", {9, 0, 4, 1}, 1, 2, 10, 19},
        {"LastFrame", {1, 2, 3, 0}, 3, 3, 10, 15},
        {"WindowLongerThanVideo", {1, 0, 3}, 1, 15, 10, 14},
    };
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(windowAround(r.bytes, r.frame, r.window, r.current), r.expected) << r.name;
}

TEST(RateControl, FrameCaps)
{
    struct Row {
        const char* name;
        double cap, others, own, peak;
        size_t window;
        double expected;
    };
    const double m = kPeakMargin;
    const Row rows[] = {
        {"RoomLeft", kNone, 100, 0, 1000, 10, m * 1000 - 100},
        {"OwnChunksCount", kNone, 100, 50, 1000, 10, m * 1000 - 150},
        {"EarlierCapIsLower", 300, 100, 0, 1000, 10, 300},
        {"FullWindowStillHalfAShare", kNone, 5000, 0, 1000, 10, m * 1000 / 20},
    };
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(frameCap(r.cap, r.others, r.own, r.peak, r.window), r.expected) << r.name;
}

TEST(RateControl, LambdaSearchFindsTheLowestThatFits)
{
    // A frame whose bytes fall as 1000 / lambda, against a cap of 40: it fits from lambda 25.
    auto bytesAt = [](double lambda) { return 1000.0 / lambda; };
    LambdaSearch search;
    double lambda = 10, kept = 0;
    int decisions = 1;
    for (double next; (next = search.next(lambda, bytesAt(lambda), 40, 1.0)) != 0; ++decisions) {
        lambda = next;
        if (bytesAt(lambda) <= 40 && (kept == 0 || lambda < kept))
            kept = lambda;
    }
    EXPECT_GE(kept, 25.0);
    EXPECT_LE(kept, 25.0 * 1.15) << "within the search's last step of the lowest that fits";
    EXPECT_LE(decisions, 8);

    // Already under its cap: no second decision. At the top of the range: give up.
    LambdaSearch fits;
    EXPECT_EQ(fits.next(10, 30, 40, 1.0), 0);
    LambdaSearch top;
    EXPECT_EQ(top.next(kMaxLambda, 100, 40, 1.0), 0);
}

TEST(RateControl, NextPassLambda)
{
    struct Row {
        const char* name;
        std::vector<PassPoint> passes;
        double want, expected;
    };
    const Row rows[] = {
        // bytes ~ lambda^-a from one pass (a the default exponent): twice the bytes wanted needs
        // 2^(-1/a) the lambda, and the step is stretched by 1 / kStepStretch.
        {"ExtrapolatedWithTheDefaultExponent", {{20, 1000}}, 2000,
            20 * std::pow(2.0, -1 / (kDefaultExponent * kStepStretch))},
        // Two passes measure an exponent of 1: bytes = 20000 / lambda.
        {"ExtrapolatedWithTheMeasuredExponent", {{20, 1000}, {10, 2000}}, 8000,
            10 * std::pow(0.25, 1 / kStepStretch)},
        // Bracketed: between (10, 2000) and (40, 500) on the line bytes = 20000 / lambda.
        {"Interpolated", {{10, 2000}, {40, 500}}, 1000, 20},
        {"StepAtMost64", {{20, 1000}}, 1e12, 20.0 / 64},
        {"NeverBelowTheLowest", {{0.1, 1000}}, 1e6, kMinLambda},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(nextPassLambda(r.passes, r.want), r.expected, 1e-6 * r.expected) << r.name;
    // One pass and an exponent measured elsewhere (trials on a sample): that one, stretched.
    EXPECT_NEAR(
        nextPassLambda({{20, 1000}}, 2000, 1.0), 20 * std::pow(2.0, -1 / kStepStretch), 1e-9)
        << "ExtrapolatedWithTheSampleExponent";
    EXPECT_DOUBLE_EQ(rateExponent({{20, 1000}}, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(rateExponent({{20, 1000}}), kDefaultExponent);
    EXPECT_DOUBLE_EQ(rateExponent({{20, 1000}, {10, 1000}}), kMinExponent) << "saturated";
}

TEST(RateControl, TrialsOnASample)
{
    struct Row {
        const char* name;
        double exponent, scale, want; // the sample's bytes: scale x lambda^-exponent
        size_t trials;                // at most
    };
    const Row rows[] = {
        {"AtTheFirstLambda", 1.0, 20000, 1000, 1},
        {"FarAboveAndSteep", 1.0, 1e8, 1000, 5},
        {"FarBelowAndFlat", 0.3, 3000, 4500, 5},
        {"AsTheDefault", kDefaultExponent, 1e6, 5000, 5},
    };
    for (const Row& r : rows) {
        auto bytesAt = [&](double lambda) { return r.scale * std::pow(lambda, -r.exponent); };
        std::vector<PassPoint> trials;
        const double lambda = searchLambda(r.want, bytesAt, trials);
        const double exact = std::pow(r.scale / r.want, 1.0 / r.exponent);
        EXPECT_NEAR(bytesAt(lambda), r.want, 0.1 * r.want)
            << r.name << ": lambda " << lambda << ", the exact one " << exact;
        EXPECT_LE(trials.size(), r.trials) << r.name;
        if (trials.size() > 1)
            EXPECT_NEAR(rateExponent(trials), r.exponent, 1e-6) << r.name;
    }
    // A target beyond the range: the trials stop at its end.
    std::vector<PassPoint> trials;
    EXPECT_EQ(searchLambda(
                  1e12, [](double) { return 1.0; }, trials),
        kMinLambda);
    EXPECT_LE(trials.size(), size_t(kMaxTrials));
}

TEST(RateControl, CapsShareTheRoomByDemand)
{
    // Windows of 2 frames, peak 1000 (aim kPeakAim x 1000), no other chunks.
    const double aim = kPeakAim * 1000;
    std::vector<double> caps(4, 0);
    // Frames 1 and 2 want 900 each: every window that holds one of them is over the aim.
    EXPECT_TRUE(
        adjustCaps({100, 900, 900, 100}, {100, 900, 900, 100}, {0, 0, 0, 0}, 2, 1000, caps));
    EXPECT_DOUBLE_EQ(caps[1], 900 * aim / 1800);
    EXPECT_DOUBLE_EQ(caps[2], 900 * aim / 1800);
    EXPECT_DOUBLE_EQ(caps[0], 100 * aim / 1000);
    // A quiet video: no caps, and no window over the peak.
    EXPECT_FALSE(
        adjustCaps({100, 100, 100, 100}, {100, 100, 100, 100}, {0, 0, 0, 0}, 2, 1000, caps));
    for (double c : caps)
        EXPECT_EQ(c, kNone);
    // Other chunks that fill the window leave no room.
    adjustCaps({100, 100}, {100, 100}, {600, 600}, 2, 1000, caps);
    EXPECT_EQ(caps[0], 0);
}

TEST(RateControl, WhichPassToKeep)
{
    const PassSummary under{960, 1000, 0, 30}, over{1100, 1000, 0, 32}, near{1020, 1000, 0, 31};
    const PassSummary overPeak{990, 1000, 0.2, 31}, lessOverPeak{990, 1000, 0.05, 31};
    const PassSummary smallerBetter{980, 1000, 0, 31.5};
    EXPECT_TRUE(betterPass(near, under)) << "both fit: the better pictures";
    EXPECT_TRUE(betterPass(smallerBetter, near)) << "both fit: the better pictures, if smaller";
    EXPECT_TRUE(betterPass(PassSummary{990, 1000, 0, 31}, PassSummary{980, 1000, 0, 31}))
        << "as good: the larger";
    EXPECT_TRUE(betterPass(under, over)) << "over the budget does not fit";
    EXPECT_TRUE(betterPass(under, overPeak)) << "over the peak does not fit";
    EXPECT_TRUE(betterPass(lessOverPeak, overPeak));
    EXPECT_TRUE(betterPass(lessOverPeak, over)) << "5 % over the peak misses by less than 10 %";

    EXPECT_TRUE(passesDone(near, {{20, 900}}));
    EXPECT_TRUE(passesDone(PassSummary{955, 1000, 0, 30}, {{20, 955}})) << "close enough below";
    EXPECT_FALSE(passesDone(over, {{20, 1000}}));
    EXPECT_FALSE(passesDone(PassSummary{500, 1000, 0}, {{20, 500}}));
    EXPECT_TRUE(passesDone(PassSummary{500, 1000, 0}, {{20, 500}, {5, 505}})) << "saturated";
    EXPECT_TRUE(passesDone(PassSummary{500, 1000, 0}, {{kMinLambda, 500}}));
    // Noise: the size halves between two lambdas 3 % apart; a smooth fall does not stop.
    EXPECT_TRUE(passesDone(PassSummary{500, 1000, 0}, {{1000, 2000}, {1030, 500}})) << "a jump";
    EXPECT_FALSE(passesDone(PassSummary{500, 1000, 0}, {{1000, 2000}, {1300, 500}}));
    EXPECT_FALSE(passesDone(PassSummary{900, 1000, 0}, {{1000, 1050}, {1030, 900}}))
        << "close lambdas, but no jump";
}

// Encodes and checks the file against the target and the peak by its frame table.
struct Encoded {
    EncodeResult result;
    Decoded decoded;
    std::vector<double> sizes;
};

Encoded encodeClip(FrameSource& frames, const EncodeOptions& options)
{
    Encoded e;
    std::string error;
    EXPECT_TRUE(encode(frames, nullptr, options, e.result, error)) << error;
    e.decoded = decodeAll(e.result.file);
    EXPECT_EQ(e.decoded.frames, e.result.frames);
    e.sizes = packetSizes(e.result.file);
    return e;
}

struct TargetCase {
    const char* name;
    uint32_t width, height;
    size_t frames;
    GeneratedFrames::Painter paint;
    RateMode mode;
    double value; // bytes per second or percent
    double peakMultiple;
};

class DataRate : public testing::TestWithParam<TargetCase> { };

// Every target here is reachable: the clip at quality 100 takes more than it.
TEST_P(DataRate, HitsTheTargetWithinFivePercentUnderThePeak)
{
    const TargetCase& c = GetParam();
    GeneratedFrames frames(c.frames, c.width, c.height, c.paint);
    EncodeOptions options;
    options.mode = c.mode;
    options.dataRate = c.value;
    options.percent = c.value;
    options.peakMultiple = c.peakMultiple;
    const Encoded e = encodeClip(frames, options);
    const double target = c.mode == RateMode::Percent
        ? c.value / 100.0 * c.width * c.height * 3 * options.fps
        : c.value;
    EXPECT_NEAR(e.result.bytesPerSecond, target, 0.05 * target);
    EXPECT_LE(busiestWindow(e.sizes, 15), c.peakMultiple * target) << "the busiest second";
}

INSTANTIATE_TEST_SUITE_P(Targets, DataRate,
    testing::Values(TargetCase{"Low", 160, 120, 45, landscape, RateMode::DataRate, 30000, 3},
        TargetCase{"Middle", 160, 120, 45, landscape, RateMode::DataRate, 60000, 3},
        TargetCase{"Percent", 160, 120, 45, landscape, RateMode::Percent, 5, 3},
        TargetCase{"Noise", 96, 64, 30, noise, RateMode::DataRate, 30000, 3},
        TargetCase{"TightPeak", 160, 120, 45, landscape, RateMode::DataRate, 60000, 1.5},
        // Large enough for the first lambda to come from trials on a sample.
        TargetCase{"Sampled", 320, 240, 30, landscape, RateMode::DataRate, 150000, 3}),
    [](const testing::TestParamInfo<TargetCase>& row) { return std::string(row.param.name); });

// 45 frames of still bars, then 15 of noise: the noise second must keep under the peak, every
// noise frame must show a picture (none left frozen), and their quality must not fall in a cliff.
TEST(DataRate, StillSceneTurningBusyKeepsThePeakWithoutFreezing)
{
    auto barsThenNoise = [](size_t i, RgbPicture& p) {
        if (i < 45)
            colourBars(i, p);
        else
            noise(i, p);
    };
    for (const double peakMultiple : {3.0, 1.1}) {
        GeneratedFrames frames(60, 96, 64, barsThenNoise);
        EncodeOptions options;
        options.dataRate = 20000; // noise coded in full would take 90,000 bytes a second
        options.peakMultiple = peakMultiple;
        const Encoded e = encodeClip(frames, options);
        EXPECT_LE(busiestWindow(e.sizes, 15), peakMultiple * 20000) << peakMultiple;
        EXPECT_GT(e.result.peakRedecisions, 0u) << "frames decided again for the peak";
        const Quality q = qualityAgainst(e.decoded, frames);
        // Frozen noise (the previous frame, or the bars, shown again) measures about 7.7 dB;
        // any picture of this frame's noise, even its mean colour, about 10.8 dB.
        // After the scene's first frame (priced by the still scene's statistics), no frame may
        // drop far below the one before.
        for (size_t i = 45; i < 60; ++i) {
            EXPECT_GT(q.frames[i], 9.0) << peakMultiple << ": frame " << i << " frozen";
            if (i > 46) {
                EXPECT_GT(q.frames[i], q.frames[i - 1] - 2.5)
                    << peakMultiple << ": a cliff in the quality at frame " << i;
            }
        }
    }
}

// Moving pictures with one second of noise: only capping the frames of that second keeps it
// under the peak while the rest of the file still spends the budget.
TEST(DataRate, ABusySecondAmongMovingPicturesIsCappedAlone)
{
    auto withNoise = [](size_t i, RgbPicture& p) {
        if (i >= 30 && i < 45)
            noise(i, p);
        else
            landscape(i * 4, p);
    };
    GeneratedFrames frames(60, 96, 64, withNoise);
    EncodeOptions options;
    options.dataRate = 20000;
    options.peakMultiple = 1.5;
    const Encoded e = encodeClip(frames, options);
    EXPECT_LE(busiestWindow(e.sizes, 15), 1.5 * 20000);
    EXPECT_NEAR(e.result.bytesPerSecond, 20000, 0.05 * 20000);
    EXPECT_GT(e.result.peakRedecisions, 0u);
}

// A clip with cuts, and one that every quality codes losslessly: at each budget the rate-
// controlled file is at least as good as the best constant quality whose file fits it.
TEST(DataRate, AtLeastAsGoodAsTheBestConstantQualityThatFits)
{
    auto withCuts = [](size_t i, RgbPicture& p) {
        if (i / 10 % 2 == 0)
            landscape(i * 3, p);
        else
            noise(i / 10, p); // a still shot of noise
    };
    auto blocky = [](size_t i, RgbPicture& p) {
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x) {
                const bool on = ((x / 8 + i) ^ (y / 8)) % 3 == 0;
                put(p, x, y, on ? 240 : 20, on ? 200 : 40, 90);
            }
    };
    struct Clip {
        const char* name;
        GeneratedFrames::Painter paint;
        double rate;
    };
    for (const Clip& clip : {Clip{"cuts", withCuts, 40000}, Clip{"cuts", withCuts, 15000},
             Clip{"blocky", blocky, 3000}}) {
        GeneratedFrames frames(30, 96, 64, clip.paint);
        const double budget = clip.rate * 2; // 30 frames at 15 fps
        double bestConstant = 0;
        int bestQuality = -1;
        for (int quality = 0; quality <= 100; quality += 10) {
            EncodeOptions options;
            options.mode = RateMode::Quality;
            options.quality = quality;
            const Encoded e = encodeClip(frames, options);
            const double psnr = qualityAgainst(e.decoded, frames).overall;
            if (double(e.result.file.size()) <= budget
                && busiestWindow(e.sizes, 15) <= 3 * clip.rate && psnr > bestConstant) {
                bestConstant = psnr;
                bestQuality = quality;
            }
        }
        EncodeOptions options;
        options.dataRate = clip.rate;
        const Encoded e = encodeClip(frames, options);
        const double psnr = qualityAgainst(e.decoded, frames).overall;
        EXPECT_GE(psnr, bestConstant - 0.05)
            << clip.name << " at " << clip.rate << ": quality " << bestQuality << " fits";
        EXPECT_LE(busiestWindow(e.sizes, 15), 3 * clip.rate) << clip.name;
    }
}

} // namespace
