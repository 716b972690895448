// Rate control: the lambda steps as a table, and whole encodes that must land within 5 % of
// their target with no second above the peak multiple.
#include "RateControl.h"
#include "ReelencFixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace reelenc;

TEST(RateControl, LambdaSteps)
{
    struct Row {
        const char* name;
        double lambda, spent, target, expected;
    };
    const Row rows[] = {
        {"OnTarget", 20, 1000, 1000, 20},
        {"FourTimesOverDoubles", 20, 4000, 1000, 40},
        {"FarOverStillOnlyDoubles", 20, 100000, 1000, 40},
        {"HalfUnderSteps", 20, 500, 1000, 20 * std::sqrt(0.5)},
        {"NothingSpentStepsGently", 20, 0, 1000, 20 * 0.7},
        {"NoTargetDoubles", 20, 10, 0, 40},
        {"ClampedAtTheTop", kMaxLambda, 4000, 1000, kMaxLambda},
        {"ClampedAtTheBottom", kMinLambda, 0, 1000, kMinLambda},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(nextLambda(r.lambda, r.spent, r.target), r.expected, 1e-9) << r.name;
}

TEST(RateControl, FrameTargets)
{
    struct Row {
        const char* name;
        double left, frames, nominal, expected;
    };
    const Row rows[] = {
        {"EvenShare", 1000, 10, 100, 100},
        {"SavingsSpreadOut", 2000, 10, 100, 200},
        {"AtMostFiveTimesNominal", 100000, 10, 100, 500},
        {"OverrunAtLeastAFifth", -500, 10, 100, 20},
        {"NoFramesLeft", 1000, 0, 100, 100},
    };
    for (const Row& r : rows)
        EXPECT_DOUBLE_EQ(frameTarget(r.left, r.frames, r.nominal), r.expected) << r.name;
    EXPECT_GT(lambdaForQuality(0), lambdaForQuality(50));
    EXPECT_GT(lambdaForQuality(50), lambdaForQuality(100));
    EXPECT_EQ(lambdaForQuality(-5), lambdaForQuality(0));
}

struct TargetCase {
    const char* name;
    RateMode mode;
    double value; // bytes per second or percent
    double peakMultiple;
};

class DataRate : public testing::TestWithParam<TargetCase> { };

TEST_P(DataRate, HitsTheTargetWithinFivePercent)
{
    const TargetCase& c = GetParam();
    const uint32_t w = 160, h = 120;
    const size_t n = 45;
    reelenctest::GeneratedFrames frames(n, w, h, reelenctest::landscape);
    EncodeOptions options;
    options.mode = c.mode;
    options.dataRate = c.value;
    options.percent = c.value;
    options.peakMultiple = c.peakMultiple;
    EncodeResult result;
    std::string error;
    ASSERT_TRUE(encode(frames, nullptr, options, result, error)) << error;
    const double target
        = c.mode == RateMode::Percent ? c.value / 100.0 * w * h * 3 * options.fps : c.value;
    EXPECT_NEAR(result.bytesPerSecond, target, 0.05 * target);

    // Packet sizes from the frame table: no 15 consecutive frames (one second) above the peak.
    const std::vector<uint8_t>& f = result.file;
    std::vector<double> sizes(n);
    for (size_t i = 0; i < n; ++i)
        sizes[i] = double((f[104 + 4 * i] | f[105 + 4 * i] << 8 | f[106 + 4 * i] << 16
                              | uint32_t(f[107 + 4 * i]) << 24)
            & ~3u);
    double worst = 0;
    for (size_t i = 0; i + 15 <= n; ++i) {
        double sum = 0;
        for (size_t k = i; k < i + 15; ++k)
            sum += sizes[k];
        worst = std::max(worst, sum);
    }
    EXPECT_LE(worst, c.peakMultiple * target * 1.05) << "the busiest second";
    const reelenctest::Decoded d = reelenctest::decodeAll(f);
    EXPECT_EQ(d.frames, n);
}

INSTANTIATE_TEST_SUITE_P(Targets, DataRate,
    testing::Values(TargetCase{"Low", RateMode::DataRate, 30000, 3},
        TargetCase{"Middle", RateMode::DataRate, 60000, 3},
        TargetCase{"High", RateMode::DataRate, 75000, 3},
        TargetCase{"Percent", RateMode::Percent, 5, 3},
        TargetCase{"TightPeak", RateMode::DataRate, 60000, 1.5}),
    [](const testing::TestParamInfo<TargetCase>& row) { return std::string(row.param.name); });

} // namespace
