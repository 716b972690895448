// The decoders' bounded seek callbacks over an SDL_RWops: targets, refusals and warnings.
#include "DecoderDrmp3_p.h"
#include "DecoderDrwav_p.h"
#include "RwopsFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Sonara::priv::RwView;
using sonaratest::FakeStream;
using sonaratest::RwPtr;
using sonaratest::StderrCapture;

struct SeekCase {
    const char* name;
    Sint64 base;  // where the decoder was opened
    Sint64 start; // stream position before the seek (absolute)
    Sint64 offset;
    int whence;
    Sint64 expected; // new position within the view, -1 refused
};

class SeekCallbackTest : public ::testing::TestWithParam<SeekCase> { };

TEST_P(SeekCallbackTest, MovesOnlyToPositionsInsideTheStream)
{
    const SeekCase& c = GetParam();
    FakeStream stream;
    stream.bytes.assign(100, 0);
    RwPtr rw(stream.open());
    stream.pos = c.start;
    RwView view{rw.get(), c.base};
    StderrCapture capture;
    const Sint64 got = Sonara::priv::drwavSeekCb(c.offset, c.whence, &view);
    EXPECT_EQ(capture.take(), "");
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(stream.pos, c.expected < 0 ? c.start : c.base + c.expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, SeekCallbackTest,
    ::testing::Values(SeekCase{"StartOfStream", 0, 50, 0, SEEK_SET, 0},
        SeekCase{"Middle", 0, 0, 40, SEEK_SET, 40},
        SeekCase{"ExactlyAtEndIsAllowed", 0, 0, 100, SEEK_SET, 100},
        SeekCase{"BeyondEndRefused", 0, 0, 101, SEEK_SET, -1},
        SeekCase{"NegativeRefused", 0, 10, -1, SEEK_SET, -1},
        SeekCase{"CurrentAtEndStays", 0, 100, 0, SEEK_CUR, 100},
        SeekCase{"CurrentBackwards", 0, 60, -20, SEEK_CUR, 40},
        SeekCase{"CurrentBeforeStartRefused", 0, 10, -11, SEEK_CUR, -1},
        SeekCase{"FromEnd", 0, 0, -10, SEEK_END, 90},
        SeekCase{"FromEndBeyondRefused", 0, 0, 1, SEEK_END, -1},
        SeekCase{"OffsetsAreRelativeToTheOpenPosition", 30, 30, 5, SEEK_SET, 5},
        SeekCase{"EndOfAnEmbeddedStream", 30, 30, 70, SEEK_SET, 70},
        SeekCase{"BeyondEmbeddedEndRefused", 30, 30, 71, SEEK_SET, -1},
        SeekCase{"BeforeEmbeddedStartRefused", 30, 40, -11, SEEK_CUR, -1},
        SeekCase{"OverflowingOffsetRefused", 0, 50, INT64_MAX, SEEK_CUR, -1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SeekCallback, StreamsOfSeveralGiBAreBoundedIn64Bits)
{
    FakeStream stream;
    stream.reportedSize = Sint64{3} << 30;
    RwPtr rw(stream.open());
    RwView view{rw.get(), 0};
    const Sint64 inside = (Sint64{5} << 29); // 2.5 GiB
    EXPECT_EQ(Sonara::priv::drmp3SeekCb(&view, inside, SEEK_SET), inside);
    EXPECT_EQ(Sonara::priv::drmp3SeekCb(&view, (Sint64{1} << 30), SEEK_CUR), -1);
    EXPECT_EQ(Sonara::priv::drmp3SeekCb(&view, 0, SEEK_END), Sint64{3} << 30);
    EXPECT_EQ(Sonara::priv::drmp3SeekCb(&view, 1, SEEK_CUR), -1);
}

TEST(SeekCallback, AsksSizeAndPositionOnEveryCallThenSeeksOnce)
{
    FakeStream stream;
    stream.bytes.assign(10, 0);
    RwPtr rw(stream.open());
    RwView view{rw.get(), 0};
    EXPECT_EQ(Sonara::priv::drwavSeekCb(4, SEEK_SET, &view), 4);
    EXPECT_EQ(stream.sizeCalls, 1);
    EXPECT_EQ(stream.seekCalls, 2); // the position query and the seek
}

struct WarningCase {
    const char* name;
    bool mp3;
    Sint64 reportedSize;
    const char* sizeError;
    bool failTell;
    int whence;
    const char* warning;
};

class SeekCallbackWarningTest : public ::testing::TestWithParam<WarningCase> { };

TEST_P(SeekCallbackWarningTest, FailsWithOneWarning)
{
    const WarningCase& c = GetParam();
    FakeStream stream;
    stream.bytes.assign(100, 0);
    stream.reportedSize = c.reportedSize;
    stream.sizeError = c.sizeError;
    stream.failTell = c.failTell;
    RwPtr rw(stream.open());
    stream.pos = 5;
    RwView view{rw.get(), 0};
    StderrCapture capture;
    const Sint64 got = c.mp3 ? Sonara::priv::drmp3SeekCb(&view, 0, c.whence)
                             : Sonara::priv::drwavSeekCb(0, c.whence, &view);
    EXPECT_EQ(capture.take(), std::string("SDL_sonaralib warning: ") + c.warning + "\n");
    EXPECT_EQ(got, -1);
    EXPECT_EQ(stream.pos, 5);
}

INSTANTIATE_TEST_SUITE_P(Warnings, SeekCallbackWarningTest,
    ::testing::Values(WarningCase{"WavSizeUnknown", false, -1, nullptr, false, SEEK_SET,
                          "dr_wav: Cannot determine rwops size: unknown error"},
        WarningCase{"Mp3SizeUnknown", true, -1, nullptr, false, SEEK_SET,
            "dr_mp3: Cannot determine rwops size: unknown error"},
        WarningCase{"SizeErrorCarriesSdlText", false, -2, "disk gone", false, SEEK_SET,
            "dr_wav: Cannot determine rwops size: disk gone"},
        WarningCase{"SizeCheckedBeforeOrigin", true, -1, nullptr, false, 9,
            "dr_mp3: Cannot determine rwops size: unknown error"},
        WarningCase{"PositionUnknown", false, -3, nullptr, true, SEEK_SET,
            "dr_wav: Cannot tell current rwops position."},
        WarningCase{"UnknownOrigin", true, -3, nullptr, false, 9,
            "dr_mp3: Unrecognized origin in seek callback."}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
