// FrameAudioDecoder: the per-frame PCM feed that reelplay plays through a Sonara stream.
#include "FrameAudioDecoder.h"

#include <Sonara/Sonara.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

class FrameFeed : public testing::Test {
protected:
    // A stereo output, so decode() passes stereo samples through unchanged.
    static void SetUpTestSuite() { ASSERT_TRUE(Sonara::initWithoutOutput(22050, 2)); }
    static void TearDownTestSuite() { Sonara::quit(); }

    static std::vector<float> pull(FrameAudioDecoder& feed, int len)
    {
        std::vector<float> out(size_t(len), -9.0f);
        bool callAgain = false;
        out.resize(size_t(feed.decode(out.data(), len, callAgain)));
        EXPECT_FALSE(callAgain);
        return out;
    }
};

TEST_F(FrameFeed, ConvertsBothSampleWidthsToFloat)
{
    FrameAudioDecoder wide(22050, 2);
    ASSERT_TRUE(wide.open(nullptr));
    // 0, 16384, -32768, 32767 as little-endian words.
    const uint8_t words[] = {0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F};
    wide.push(words, sizeof words, 16);
    EXPECT_EQ(pull(wide, 4), (std::vector<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}));

    FrameAudioDecoder narrow(22050, 2);
    ASSERT_TRUE(narrow.open(nullptr));
    // Unsigned bytes around 0x80.
    const uint8_t bytes[] = {0x80, 0xC0, 0x00, 0xFF};
    narrow.push(bytes, sizeof bytes, 8);
    EXPECT_EQ(pull(narrow, 4), (std::vector<float>{0.0f, 0.5f, -1.0f, 127.0f / 128.0f}));
}

TEST_F(FrameFeed, DropsATrailingPartialFrame)
{
    FrameAudioDecoder feed(22050, 2);
    ASSERT_TRUE(feed.open(nullptr));
    const uint8_t bytes[7] = {};
    feed.push(bytes, sizeof bytes, 16); // one whole stereo frame and three bytes
    EXPECT_EQ(feed.pushedFrames(), 1);
}

TEST_F(FrameFeed, TopsUpAnUnderrunWithSilenceThatTheClockDoesNotCount)
{
    FrameAudioDecoder feed(22050, 2);
    ASSERT_TRUE(feed.open(nullptr));
    const uint8_t frames[] = {0x00, 0x40, 0x00, 0x40, 0x00, 0x40, 0x00, 0x40}; // 2 frames of 0.5
    feed.push(frames, sizeof frames, 16);
    const std::vector<float> out = pull(feed, 8);
    // A full count, so the mixer does not take the gap for the end of the sound.
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0}));
    EXPECT_EQ(feed.playedFrames(), 2);
    EXPECT_FALSE(feed.drained());
}

TEST_F(FrameFeed, EndsWithAShortCountOnceFinishedAndEmpty)
{
    FrameAudioDecoder feed(22050, 2);
    ASSERT_TRUE(feed.open(nullptr));
    const uint8_t frame[] = {0x00, 0x40, 0x00, 0xC0};
    feed.push(frame, sizeof frame, 16);
    feed.finish();
    EXPECT_EQ(pull(feed, 8), (std::vector<float>{0.5f, -0.5f}));
    EXPECT_TRUE(feed.drained());
    EXPECT_TRUE(pull(feed, 8).empty());
    EXPECT_EQ(feed.playedFrames(), 1);
}

TEST_F(FrameFeed, RewindDropsTheQueueAndResetRestartsTheClock)
{
    FrameAudioDecoder feed(22050, 2);
    ASSERT_TRUE(feed.open(nullptr));
    const uint8_t frames[8] = {};
    feed.push(frames, sizeof frames, 16);
    pull(feed, 2);
    ASSERT_TRUE(feed.rewind()); // what the mixer does when a stream stops
    EXPECT_EQ(feed.playedFrames(), 1);
    feed.finish();
    EXPECT_TRUE(feed.drained()) << "the second frame was dropped";

    feed.reset();
    EXPECT_EQ(feed.playedFrames(), 0);
    EXPECT_EQ(feed.pushedFrames(), 0);
    EXPECT_FALSE(feed.drained());
}

TEST_F(FrameFeed, DeliversNothingBeforeOpen)
{
    FrameAudioDecoder feed(22050, 2);
    const uint8_t frame[4] = {};
    feed.push(frame, sizeof frame, 16);
    EXPECT_TRUE(pull(feed, 4).empty());
    EXPECT_FALSE(feed.rewind());
    EXPECT_FALSE(feed.seekToTime(std::chrono::microseconds(0)));
}

} // namespace
