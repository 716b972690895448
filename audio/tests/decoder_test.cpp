// Decoder::decode: mono widened on a stereo output, stereo mixed down on a mono output, and
// everything else passed through untouched.
#include <Sonara/Decoder.h>
#include <Sonara/Sonara.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Delivers the next `deliver` values of `source` on every call and remembers what it was asked
// and what the buffer it was handed held on entry.
class ScriptDecoder : public Sonara::Decoder {
public:
    ScriptDecoder(int channels, std::vector<float> source)
        : fChannels(channels)
        , fSource(std::move(source))
    {
    }

    bool open(SDL_RWops*) override { return true; }
    int getChannels() const override { return fChannels; }
    int getRate() const override { return 44100; }
    bool rewind() override { return true; }
    std::chrono::microseconds duration() const override { return {}; }
    bool seekToTime(std::chrono::microseconds) override { return true; }

    int deliver = -1; // samples per call; -1: as many as asked, up to the end of the source
    // The three logs grow by one entry per doDecoding() call, so the same index in each describes
    // the same call.
    std::vector<int> requests;
    std::vector<float*> buffers;
    std::vector<bool> zeroOnEntry;
    // When set, the part of the request that was not delivered is filled with 9.0, so storage
    // handed in again reads as non-zero in zeroOnEntry.
    bool markRest = false;

protected:
    // Leaves the call-again flag as it was. A null buffer is still logged and still uses up source
    // values; only the reads and writes through it are skipped.
    int doDecoding(float* buf, int len, bool&) override
    {
        requests.push_back(len);
        buffers.push_back(buf);
        // Stays true for a null buffer, since the scan below never runs.
        bool zero = true;
        for (int i = 0; buf != nullptr && i < len; ++i)
            zero = zero && buf[i] == 0.0f;
        zeroOnEntry.push_back(zero);
        int n = deliver < 0 ? len : std::min(deliver, len);
        // Second cap: whatever `deliver` allows, no more than the rest of the source goes out, so
        // an exhausted source yields 0.
        n = std::min<int>(n, static_cast<int>(fSource.size() - fPos));
        for (int i = 0; buf != nullptr && i < n; ++i)
            buf[i] = fSource[fPos + static_cast<size_t>(i)];
        // Leave a mark so that a reused scratch buffer shows it was not cleared.
        for (int i = n; markRest && buf != nullptr && i < len; ++i)
            buf[i] = 9.0f;
        fPos += static_cast<size_t>(n);
        return n;
    }

private:
    int fChannels;
    std::vector<float> fSource;
    // Counts samples, not frames, and only moves forward: rewind() and seekToTime() leave it
    // alone.
    size_t fPos = 0;
};

class DecoderTest : public ::testing::Test {
protected:
    // A failed ASSERT here only leaves this helper; the test body that called it carries on.
    void output(int channels) { ASSERT_TRUE(Sonara::initWithoutOutput(48000, channels)); }
    void TearDown() override { Sonara::quit(); }
};

TEST_F(DecoderTest, MonoOnStereoWidensInPlaceAndAsksForHalf)
{
    output(2);
    ScriptDecoder dec(1, {1.0f, 2.0f, 3.0f, 4.0f});
    dec.deliver = 3;
    std::vector<float> buf(8, -1.0f);
    bool callAgain = false;
    // Seven stereo samples hold three whole pairs, so 7 / 2 = 3 mono samples are requested and 3 *
    // 2 = 6 returned. The last two elements must keep their -1.
    EXPECT_EQ(dec.decode(buf.data(), 7, callAgain), 6);
    ASSERT_EQ(dec.requests, std::vector<int>{3});
    EXPECT_EQ(buf, (std::vector<float>{1, 1, 2, 2, 3, 3, -1, -1}));
}

TEST_F(DecoderTest, MonoOnStereoWithNothingDeliveredLeavesBufferAlone)
{
    output(2);
    ScriptDecoder dec(1, {});
    std::vector<float> buf(4, -1.0f);
    bool callAgain = false;
    EXPECT_EQ(dec.decode(buf.data(), 4, callAgain), 0);
    EXPECT_EQ(buf, std::vector<float>(4, -1.0f));
}

TEST_F(DecoderTest, StereoOnMonoAveragesEachPair)
{
    output(1);
    ScriptDecoder dec(2, {1.0f, 0.0f, 0.25f, 0.75f, -1.0f, 1.0f});
    std::vector<float> buf(3, -7.0f);
    bool callAgain = false;
    // Three mono samples need six stereo ones: (1 + 0) / 2 = 0.5, (0.25 + 0.75) / 2 = 0.5, (-1 +
    // 1) / 2 = 0.
    EXPECT_EQ(dec.decode(buf.data(), 3, callAgain), 3);
    ASSERT_EQ(dec.requests, std::vector<int>{6});
    EXPECT_EQ(buf, (std::vector<float>{0.5f, 0.5f, 0.0f}));
}

TEST_F(DecoderTest, StereoOnMonoReturnsHalfOfAnOddDelivery)
{
    output(1);
    ScriptDecoder dec(2, {1.0f, 1.0f, 0.5f});
    std::vector<float> buf(4, -7.0f);
    bool callAgain = false;
    // Eight samples are requested but three arrive; 3 / 2 = 1, as the last 0.5 has no partner to
    // be averaged with.
    EXPECT_EQ(dec.decode(buf.data(), 4, callAgain), 1);
    EXPECT_EQ(buf[0], 1.0f);
}

TEST_F(DecoderTest, StereoOnMonoScratchIsReplacedOnlyWhenTheSizeChanges)
{
    output(1);
    ScriptDecoder dec(2, std::vector<float>(4096, 0.5f));
    dec.deliver = 2;
    dec.markRest = true;
    std::vector<float> buf(512);
    bool callAgain = false;
    dec.decode(buf.data(), 512, callAgain);
    dec.decode(buf.data(), 256, callAgain);
    dec.decode(buf.data(), 256, callAgain);
    EXPECT_EQ(dec.requests, (std::vector<int>{1024, 512, 512}));
    // Fresh zero-filled storage for the first two sizes; the third reuses the second's.
    EXPECT_EQ(dec.zeroOnEntry, (std::vector<bool>{true, true, false}));
    // The first address is not compared, because an allocator may hand out a released address
    // again.
    EXPECT_EQ(dec.buffers[1], dec.buffers[2]);
}

TEST_F(DecoderTest, NullBufferStillDecodes)
{
    output(1);
    ScriptDecoder stereo(2, std::vector<float>(100, 0.5f));
    bool callAgain = false;
    EXPECT_EQ(stereo.decode(nullptr, 10, callAgain), 10);
    EXPECT_NE(stereo.buffers[0], nullptr); // decoded into the scratch buffer
    // The output is closed here so that it can be set up anew with two channels; TearDown() runs
    // only once, after the whole test.
    Sonara::quit();

    output(2);
    ScriptDecoder mono(1, std::vector<float>(100, 0.5f));
    mono.deliver = 4;
    // Ten stereo samples become a request for five, four are delivered, and 4 * 2 = 8 is returned
    // although there is nowhere to write them.
    EXPECT_EQ(mono.decode(nullptr, 10, callAgain), 8);
    EXPECT_EQ(mono.buffers[0], nullptr);
}

struct PassCase {
    // Becomes part of the test's name, so it must be unique and free of spaces and punctuation.
    const char* name;
    int decoderChannels;
    int outputChannels;
};

class DecoderPassThroughTest : public ::testing::TestWithParam<PassCase> {
protected:
    void TearDown() override { Sonara::quit(); }
};

TEST_P(DecoderPassThroughTest, SamplesAndCountAreTheDecoders)
{
    const PassCase& c = GetParam();
    ASSERT_TRUE(Sonara::initWithoutOutput(48000, c.outputChannels));
    std::vector<float> source(30);
    // Multiples of 1/64 are exact in a float, and each value differs, so a shifted or averaged
    // sample would show.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<float>(i) / 64.0f;
    ScriptDecoder dec(c.decoderChannels, source);
    // Fewer than the 30 requested, so the result must be the decoder's count and not the request.
    // Both numbers are whole frames for one, two and six channels.
    dec.deliver = 24;
    std::vector<float> buf(30);
    bool callAgain = false;
    EXPECT_EQ(dec.decode(buf.data(), 30, callAgain), 24);
    EXPECT_EQ(dec.requests, std::vector<int>{30});
    EXPECT_EQ(dec.buffers[0], buf.data()); // no copy
    EXPECT_EQ(std::vector<float>(buf.begin(), buf.begin() + 24),
        std::vector<float>(source.begin(), source.begin() + 24));
}

// The six-channel rows show that a mono or stereo decoder alone does not trigger a conversion, nor
// does a stereo output.
INSTANTIATE_TEST_SUITE_P(Layouts, DecoderPassThroughTest,
    ::testing::Values(PassCase{"MonoOnMono", 1, 1}, PassCase{"StereoOnStereo", 2, 2},
        PassCase{"StereoOnSixChannels", 2, 6}, PassCase{"MonoOnSixChannels", 1, 6},
        PassCase{"SixChannelsOnStereo", 6, 2}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
