// Resampler: buffer sizes, pass-through, the pull loop, rate changes, discarding, and what it
// does outside the calling order or with a back-end that cannot convert.
#include <Sonara/Sonara.h>

#include "ResamplerFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using sonaratest::CopyResampler;
using sonaratest::CountingDecoder;
using Spec = CopyResampler::Spec;

// Each test gets a fresh fixture, and with it a resampler whose recorded set-ups, blocks and
// discards start out empty. The samples are consecutive numbers that the fake back-end copies
// without changing their count, so any lost, repeated or reordered sample shows up as a break in
// the sequence.
class ResamplerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Sonara::initWithoutOutput(48000, 2)); }
    void TearDown() override { Sonara::quit(); }

    // Hands the decoder to the resampler but leaves setSpec to the test, which has to call it
    // afterwards. The returned pointer shares ownership, so a test can go on reading requests and
    // position while the resampler pulls.
    std::shared_ptr<CountingDecoder> decoder(int rate, long total = -1, int channels = 2)
    {
        auto dec = std::make_shared<CountingDecoder>(channels, rate, total);
        fResampler.setDecoder(dec);
        return dec;
    }
    // The result is cut to the count that resample() returned. A slot counted as delivered but not
    // written keeps its -1, which no expected sequence contains.
    std::vector<float> pull(int len)
    {
        std::vector<float> out(static_cast<size_t>(len), -1.0f);
        out.resize(static_cast<size_t>(fResampler.resample(out.data(), len)));
        return out;
    }
    static std::vector<float> counting(long from, long count)
    {
        std::vector<float> v(static_cast<size_t>(count));
        for (long i = 0; i < count; ++i)
            v[static_cast<size_t>(i)] = static_cast<float>(from + i);
        return v;
    }

    // Destroyed after TearDown, so it and its decoder outlive Sonara::quit().
    CopyResampler fResampler;
};

TEST_F(ResamplerTest, BufferSizesFollowTheRates)
{
    struct Case {
        int channels, frames, srcRate, dstRate, inputSize;
    };
    // inputSize is the frames needed for one output chunk, rounded up, times the channels. For
    // 1024 frames at 44100->48000 that is 940.8, so 941 frames or 1882 samples; rounding down
    // would leave the chunk short.
    const Case cases[] = {
        {2, 1024, 44100, 48000, 1882},
        {2, 1024, 22050, 48000, 942},
        {2, 1024, 22050, 44100, 1024},
        {2, 1024, 48000, 48000, 2048},
        {2, 2048, 48000, 44100, 4460},
        {1, 1000, 44100, 48000, 919},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcRate << "->" << c.dstRate << " x" << c.frames);
        CopyResampler r;
        auto dec = std::make_shared<CountingDecoder>(c.channels, c.srcRate);
        r.setDecoder(dec);
        Sonara::quit();
        ASSERT_TRUE(Sonara::initWithoutOutput(c.dstRate, c.channels));
        EXPECT_EQ(r.setSpec(c.dstRate, c.channels, c.frames), 0);
        std::vector<float> out(8);
        // Asking for just 8 samples shows that the first decoder request depends on the buffer
        // size and not on the length asked for.
        r.resample(out.data(), 8);
        ASSERT_FALSE(dec->requests.empty());
        EXPECT_EQ(dec->requests[0], c.inputSize); // the whole input buffer
        // At equal rates the conversion step is bypassed, so no output room is recorded.
        if (c.srcRate != c.dstRate) {
            ASSERT_FALSE(r.rooms.empty());
            EXPECT_EQ(r.rooms[0], c.channels * c.frames); // the whole output buffer
        }
    }
}

TEST_F(ResamplerTest, EqualRatesCopyStraightThrough)
{
    auto dec = decoder(48000);
    fResampler.setSpec(48000, 2, 1024);
    EXPECT_EQ(fResampler.setups, std::vector<Spec>{Spec(48000, 48000, 2)});
    std::vector<float> all;
    // The lengths fall on both sides of the 2048-sample buffer: 100 leaves part of it waiting, and
    // 3000 has to use that up and refill within one call.
    for (int len : {100, 3000, 6, 4096, 2}) {
        const std::vector<float> got = pull(len);
        EXPECT_EQ(static_cast<int>(got.size()), len);
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_EQ(all, counting(0, static_cast<long>(all.size())));
    EXPECT_EQ(fResampler.blocks, 0);
    EXPECT_EQ(fResampler.currentRate(), 48000);
    EXPECT_EQ(fResampler.currentChannels(), 2);
    EXPECT_EQ(fResampler.currentChunkSize(), 1024);
}

TEST_F(ResamplerTest, DecoderRateIsClamped)
{
    struct Case {
        int rate, used;
    };
    // Source rates are held to 4000..192000, and a decoder reporting 0 gets the lower bound too.
    // In a Spec the output rate comes first, then the source rate.
    for (const Case& c : {Case{2000, 4000}, Case{384000, 192000}, Case{0, 4000}}) {
        CopyResampler r;
        r.setDecoder(std::make_shared<CountingDecoder>(2, c.rate));
        r.setSpec(48000, 2, 256);
        EXPECT_EQ(r.setups, std::vector<Spec>{Spec(48000, c.used, 2)}) << c.rate;
    }
}

TEST_F(ResamplerTest, NothingIsAskedForAnEmptyRequest)
{
    auto dec = decoder(44100);
    fResampler.setSpec(48000, 2, 1024);
    std::vector<float> out(4);
    EXPECT_EQ(fResampler.resample(out.data(), 0), 0);
    EXPECT_EQ(fResampler.resample(out.data(), -5), 0);
    // This also shows that setSpec alone decodes nothing.
    EXPECT_TRUE(dec->requests.empty());
}

TEST_F(ResamplerTest, DecoderEndReturnsWhatIsLeftThenZero)
{
    // Also from a back-end that holds samples back until it is called without input.
    for (int holdBack : {0, 100}) {
        // With 100 held back, the last 100 of the 1000 samples can come out only if the resampler
        // keeps calling the back-end after the decoder has ended.
        SCOPED_TRACE(holdBack);
        CopyResampler r;
        r.holdBack = holdBack;
        r.setDecoder(std::make_shared<CountingDecoder>(2, 44100, 1000));
        r.setSpec(48000, 2, 1024);
        std::vector<float> out(4096);
        out.resize(static_cast<size_t>(r.resample(out.data(), 4096)));
        EXPECT_EQ(out, counting(0, 1000));
        EXPECT_EQ(r.resample(out.data(), 4096), 0);
        EXPECT_EQ(r.resample(out.data(), 4096), 0);
    }
}

TEST_F(ResamplerTest, SmallRequestsAreServedInOrderFromTheOutputBuffer)
{
    auto dec = decoder(44100);
    fResampler.setSpec(48000, 2, 1024);
    std::vector<float> all;
    for (int i = 0; i < 50; ++i) {
        const std::vector<float> got = pull(100);
        ASSERT_EQ(got.size(), 100u);
        all.insert(all.end(), got.begin(), got.end());
    }
    EXPECT_EQ(all, counting(0, 5000));
    // Only the two buffers' worth is decoded ahead: one input and one output buffer.
    EXPECT_LE(dec->position(), 5000 + 1882 + 2048);
}

TEST_F(ResamplerTest, SetSpecAgainDropsConvertedAndKeepsUnconvertedSamples)
{
    auto dec = decoder(44100);
    // Limits a conversion step to 1000 of the 1882 samples in the input buffer, so that both
    // buffers hold something when the spec is set again.
    fResampler.maxConsume = 1000;
    fResampler.setSpec(48000, 2, 1024);
    EXPECT_EQ(pull(100), counting(0, 100)); // 900 converted samples wait, 882 unconverted
    fResampler.setSpec(48000, 2, 1024);
    // Samples 100 to 999 are gone with the output buffer. A start at 1882 would mean that the
    // input buffer had been dropped as well.
    EXPECT_EQ(pull(100), counting(1000, 100));
}

TEST_F(ResamplerTest, RateChangeWithRoomLeftSwitchesWithinTheCall)
{
    auto dec = decoder(44100);
    dec->changeRateAt(500, 22050);
    fResampler.setSpec(48000, 2, 1024);
    // The 500 samples from before the change and the 2500 after it arrive in one call without a
    // gap.
    EXPECT_EQ(pull(3000), counting(0, 3000));
    EXPECT_EQ(fResampler.setups, (std::vector<Spec>{Spec(48000, 44100, 2), Spec(48000, 22050, 2)}));
    // After the change the input buffer is sized for 22,050 Hz.
    EXPECT_EQ(dec->requests[0], 1882);
    EXPECT_EQ(dec->requests[1], 942);
}

TEST_F(ResamplerTest, RateChangeWithTheDestinationFullWaitsForTheNextCall)
{
    auto dec = decoder(44100);
    dec->changeRateAt(500, 22050);
    fResampler.setSpec(48000, 2, 1024);
    EXPECT_EQ(pull(300), counting(0, 300));
    EXPECT_EQ(fResampler.setups.size(), 1u);
    // The rest at the old set-up first, then the switch, then on.
    EXPECT_EQ(pull(300), counting(300, 300));
    EXPECT_EQ(fResampler.setups.size(), 2u);
    EXPECT_EQ(pull(1000), counting(600, 1000));
}

TEST_F(ResamplerTest, DiscardDropsEverythingBuffered)
{
    auto dec = decoder(44100);
    fResampler.setSpec(48000, 2, 1024);
    EXPECT_EQ(pull(100), counting(0, 100));
    const long decoded = dec->position();
    fResampler.discardPendingSamples();
    EXPECT_EQ(fResampler.discards, 1);
    // Output resumes at the decoder's own position: discarding empties both buffers but does not
    // move the decoder back.
    EXPECT_EQ(pull(100), counting(decoded, 100));
}

TEST_F(ResamplerTest, BackEndThatCannotConvertEndsTheCall)
{
    auto dec = decoder(44100);
    fResampler.broken = true;
    fResampler.setSpec(48000, 2, 1024);
    // A step that neither consumes nor produces anything has to end the call, or the loop would
    // never finish.
    EXPECT_EQ(pull(4096), std::vector<float>{});
    EXPECT_EQ(pull(4096), std::vector<float>{});
    EXPECT_EQ(dec->requests.size(), 1u); // the input buffer filled once, then stayed full
}

TEST_F(ResamplerTest, OutsideTheCallingOrderNothingIsDelivered)
{
    std::vector<float> out(64);
    EXPECT_EQ(fResampler.resample(out.data(), 64), 0); // no decoder, no spec
    EXPECT_EQ(fResampler.setSpec(48000, 2, 1024), 0);  // still no decoder
    EXPECT_EQ(fResampler.resample(out.data(), 64), 0);
    auto dec = decoder(44100);
    // A spec set while there was no decoder does not take effect later; setSpec has to follow
    // setDecoder.
    EXPECT_EQ(fResampler.resample(out.data(), 64), 0); // decoder, but spec set without it
    EXPECT_TRUE(dec->requests.empty());
    fResampler.setSpec(48000, 2, 0); // no chunk: nothing to convert into
    EXPECT_EQ(fResampler.resample(out.data(), 64), 0);
    fResampler.setSpec(48000, 2, 64);
    // The full count after the correct order shows that the earlier calls left nothing behind that
    // blocks delivery.
    EXPECT_EQ(fResampler.resample(out.data(), 64), 64);
}

} // namespace
