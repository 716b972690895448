// FrameTimeline: display times from the sound each frame carries.
#include "FrameTimeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct TimelineCase {
    const char* name;
    std::vector<double> sound;    // seconds of sound in each frame
    std::vector<double> expected; // display time of each frame
};

class Timeline : public testing::TestWithParam<TimelineCase> { };

TEST_P(Timeline, GivesEachFrameItsTime)
{
    FrameTimeline timeline;
    const TimelineCase& c = GetParam();
    for (size_t i = 0; i < c.sound.size(); ++i)
        EXPECT_NEAR(timeline.add(c.sound[i]), c.expected[i], 1e-9) << "frame " << i;
}

constexpr double p = 1.0 / 15;

INSTANTIATE_TEST_SUITE_P(Sounds, Timeline,
    testing::Values(
        // Even sound: the frames come at its pace, whatever rate the file states.
        TimelineCase{"Steady", {p, p, p, p}, {0, p, 2 * p, 3 * p}},
        // A lead-in of two frames' sound in the first frame does not delay the pictures.
        TimelineCase{"LeadIn", {3 * p, p, p, p}, {0, p, 2 * p, 3 * p}},
        // A frame with more sound than the rest pushes the later frames back by the excess.
        TimelineCase{"LongerLaterFrame", {p, p, 2 * p, p}, {0, p, 2 * p, 4 * p}},
        // A second frame longer than the first is no lead-in.
        TimelineCase{"LongerSecondFrame", {p, 2 * p, p}, {0, p, 3 * p}},
        TimelineCase{"SingleFrame", {p}, {0}}),
    [](const auto& c) { return std::string(c.param.name); });

} // namespace
