/*
 * Checks the two conversions between text and microseconds: parseDuration through a table of texts
 * with the expected count or a refusal, and formatClock through a few direct comparisons.
 */
#include "TimeText.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::microseconds;

struct DurationCase {
    const char* name;
    const char* text;
    long long micros; // -1: refused
};

class ParseDuration : public testing::TestWithParam<DurationCase> { };

TEST_P(ParseDuration, ReadsOrRefuses)
{
    const auto& c = GetParam();
    const auto d = tools::parseDuration(c.text);
    if (c.micros < 0) {
        EXPECT_FALSE(d.has_value()) << c.text;
    } else {
        // ASSERT leaves the test here on a refusal, before the empty optional would be
        // dereferenced below.
        ASSERT_TRUE(d.has_value()) << c.text;
        EXPECT_EQ(d->count(), c.micros);
    }
}

// The upper bound is inclusive: 86400 seconds, one day, is accepted and 86401 refused. The day in
// microseconds exceeds 32 bits, hence the LL suffix.
INSTANTIATE_TEST_SUITE_P(Texts, ParseDuration,
    testing::Values(DurationCase{"BareSeconds", "2", 2000000},
        DurationCase{"FractionalSeconds", "1.5", 1500000}, DurationCase{"Seconds", "0.25s", 250000},
        DurationCase{"Milliseconds", "250ms", 250000}, DurationCase{"Microseconds", "800us", 800},
        DurationCase{"LeadingPoint", ".5", 500000}, DurationCase{"Zero", "0", 0},
        DurationCase{"OneDay", "86400", 86400000000LL}, DurationCase{"Empty", "", -1},
        DurationCase{"Negative", "-1", -1}, DurationCase{"Plus", "+1", -1},
        DurationCase{"Blank", " 1", -1}, DurationCase{"UnknownUnit", "3min", -1},
        DurationCase{"UnitAlone", "ms", -1}, DurationCase{"Infinite", "inf", -1},
        DurationCase{"TrailingJunk", "1s2", -1}, DurationCase{"MoreThanADay", "86401", -1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FormatClock, MinutesSecondsAndTenths)
{
    EXPECT_EQ(tools::formatClock(microseconds(0)), "0:00.0");
    // 3.549999 seconds show as 3.5. Seconds are padded to two digits and minutes are not, and the
    // negative time below shows as zero without a sign.
    EXPECT_EQ(tools::formatClock(microseconds(3549999)), "0:03.5");
    EXPECT_EQ(tools::formatClock(microseconds(61000000)), "1:01.0");
    EXPECT_EQ(tools::formatClock(microseconds(720000000)), "12:00.0");
    EXPECT_EQ(tools::formatClock(microseconds(-5)), "0:00.0");
}

} // namespace
