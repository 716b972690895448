// VoiceTimeline: when each sound starts, begins its fade-out and ends.
#include "VoiceTimeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Time = std::optional<microseconds>;

constexpr microseconds ms(long long n)
{
    return milliseconds(n);
}

struct PlanCase {
    const char* name;
    int plays;
    microseconds delay;
    microseconds fadeOut;
    microseconds duration;
    Time limit;
    Time end;    // expected
    Time stopAt; // expected
};

void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

class Plan : public testing::TestWithParam<PlanCase> { };

TEST_P(Plan, TimesStartFadeOutAndEnd)
{
    const PlanCase& c = GetParam();
    SoundSettings s;
    s.plays = c.plays;
    s.delay = c.delay;
    s.fadeOut = c.fadeOut;
    const VoiceTimeline t = planVoice(s, c.duration, c.limit);
    EXPECT_EQ(t.start, c.delay);
    EXPECT_EQ(t.end, c.end);
    EXPECT_EQ(t.stopAt, c.stopAt);
}

const Time kNone = std::nullopt;

INSTANTIATE_TEST_SUITE_P(Sounds, Plan,
    testing::Values(
        // Without a fade-out a sound ends by itself with its last repetition: no stop call.
        PlanCase{"OnceEndsByItself", 1, ms(0), ms(0), ms(1000), kNone, ms(1000), kNone},
        PlanCase{"RepeatsAfterItsDelay", 3, ms(500), ms(0), ms(1000), kNone, ms(3500), kNone},
        // The fade-out begins before the end, so that it ends with the last repetition.
        PlanCase{
            "FadeOutEndsWithTheLastPlay", 2, ms(250), ms(300), ms(1000), kNone, ms(2250), ms(1950)},
        // A fade-out longer than the sound begins as the sound starts, not before.
        PlanCase{"FadeOutLongerThanTheSound", 1, ms(1000), ms(3000), ms(1000), kNone, ms(2000),
            ms(1000)},
        PlanCase{"EndlessPlaysUntilStopped", 0, ms(0), ms(500), ms(1000), kNone, kNone, kNone},
        PlanCase{"UnknownDurationPlaysUntilStopped", 1, ms(0), ms(0), ms(0), kNone, kNone, kNone},
        // --limit cuts: the sound is stopped there, its fade-out ending at the limit.
        PlanCase{"EndlessCutByLimit", 0, ms(0), ms(500), ms(1000), ms(2000), ms(2000), ms(1500)},
        PlanCase{"RepeatsCutByLimit", 3, ms(0), ms(0), ms(1000), ms(2000), ms(2000), ms(2000)},
        PlanCase{"UnknownDurationCutByLimit", 1, ms(0), ms(0), ms(0), ms(2000), ms(2000), ms(2000)},
        PlanCase{
            "LimitAfterTheEndChangesNothing", 1, ms(0), ms(0), ms(1000), ms(5000), ms(1000), kNone},
        // A sound delayed past the limit ends, and is stopped, as it starts.
        PlanCase{
            "DelayedPastTheLimit", 1, ms(3000), ms(500), ms(1000), ms(2000), ms(3000), ms(3000)}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(PlanEnd, IsTheLatestEndOrNoneWhenASoundPlaysUntilStopped)
{
    VoiceTimeline early, late, endless;
    early.end = ms(1000);
    late.end = ms(3500);
    EXPECT_EQ(planEnd({early, late}), Time(ms(3500)));
    EXPECT_EQ(planEnd({late, early}), Time(ms(3500)));
    EXPECT_EQ(planEnd({early, endless}), kNone);
}

} // namespace
