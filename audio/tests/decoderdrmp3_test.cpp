// DecoderDrmp3: exact length with gapless decoding, the end-of-data flag, seeking, streams of
// unknown size, and refusal of input that is not MP3.
#include <Sonara/DecoderDrmp3.h>
#include <Sonara/Sonara.h>

#include "RwopsFixtures.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sonaratest::RwPtr;

std::string gDir;
std::string gStereo; // 441,000 frames at 44,100 Hz
std::string gMono;   // 22,050 frames at 22,050 Hz

class DecoderDrmp3Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gDir = sonara_fixtures::makeTempDir("decoderdrmp3_test");
        ASSERT_FALSE(gDir.empty());
        gStereo = gDir + "/stereo.mp3";
        gMono = gDir + "/mono.mp3";
        ASSERT_TRUE(sonara_fixtures::writeMp3(gStereo, 2, 44100, 441000, 64));
        ASSERT_TRUE(sonara_fixtures::writeMp3(gMono, 1, 22050, 22050, 64));
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(gDir); }

    void SetUp() override { ASSERT_TRUE(Sonara::initWithoutOutput(44100, 2)); }
    void TearDown() override { Sonara::quit(); }

    static int decode(Sonara::Decoder& dec, std::vector<float>& buf, int len)
    {
        buf.assign(static_cast<size_t>(len), 0.0f);
        bool callAgain = false;
        const int n = dec.decode(buf.data(), len, callAgain);
        EXPECT_FALSE(callAgain);
        return n;
    }
    static int64_t decodeAll(Sonara::Decoder& dec)
    {
        std::vector<float> buf;
        int64_t total = 0;
        int n = 0;
        while ((n = decode(dec, buf, 4096)) > 0)
            total += n;
        return total;
    }
};

TEST_F(DecoderDrmp3Test, LengthIsExactRightAfterOpen)
{
    struct Case {
        const std::string* path;
        int channels;
        int rate;
        std::chrono::microseconds duration;
        int64_t samples; // decoded on a stereo output
    };
    const Case cases[]
        = {{&gStereo, 2, 44100, 10000000us, 882000}, {&gMono, 1, 22050, 1000000us, 44100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.path);
        RwPtr rw(SDL_RWFromFile(c.path->c_str(), "rb"));
        Sonara::DecoderDrmp3 dec;
        EXPECT_EQ(dec.duration(), 0us);
        ASSERT_TRUE(dec.open(rw.get()));
        EXPECT_EQ(dec.getChannels(), c.channels);
        EXPECT_EQ(dec.getRate(), c.rate);
        EXPECT_EQ(dec.duration(), c.duration);
        EXPECT_EQ(decodeAll(dec), c.samples);
    }
}

TEST_F(DecoderDrmp3Test, DecodesTheSignal)
{
    RwPtr rw(SDL_RWFromFile(gStereo.c_str(), "rb"));
    Sonara::DecoderDrmp3 dec;
    ASSERT_TRUE(dec.open(rw.get()));
    std::vector<float> buf;
    ASSERT_EQ(decode(dec, buf, 8192), 8192);
    // Lossy, but gapless: the decoded sine lines up with the original from the first frame.
    double err = 0.0;
    double ref = 0.0;
    for (int i = 0; i < 8192; ++i) {
        const double want = sonara_fixtures::signalAt(i / 2, i % 2, 44100);
        err += (buf[static_cast<size_t>(i)] - want) * (buf[static_cast<size_t>(i)] - want);
        ref += want * want;
    }
    EXPECT_LT(err / ref, 0.01);
}

TEST_F(DecoderDrmp3Test, ShortReadEndsTheDataUntilRewind)
{
    RwPtr rw(SDL_RWFromFile(gMono.c_str(), "rb"));
    Sonara::DecoderDrmp3 dec;
    ASSERT_TRUE(dec.open(rw.get()));
    std::vector<float> first;
    ASSERT_EQ(decode(dec, first, 64), 64);
    ASSERT_TRUE(dec.seekToTime(990000us)); // frame 21,829: 221 frames left
    std::vector<float> buf;
    EXPECT_EQ(decode(dec, buf, 1000), 442);
    EXPECT_EQ(decode(dec, buf, 1000), 0);
    EXPECT_TRUE(dec.rewind());
    EXPECT_EQ(decode(dec, buf, 64), 64);
    EXPECT_EQ(buf, first);
}

TEST_F(DecoderDrmp3Test, SeekToTimeLandsOnTheFrame)
{
    RwPtr rw(SDL_RWFromFile(gStereo.c_str(), "rb"));
    Sonara::DecoderDrmp3 dec;
    ASSERT_TRUE(dec.open(rw.get()));
    // Frame 66,150 reached by decoding from the start...
    std::vector<float> all;
    std::vector<float> buf;
    while (all.size() < 2 * 66150 + 8) {
        ASSERT_EQ(decode(dec, buf, 4096), 4096);
        all.insert(all.end(), buf.begin(), buf.end());
    }
    // ...and by seeking to 1.5 s.
    ASSERT_TRUE(dec.seekToTime(1500000us));
    ASSERT_EQ(decode(dec, buf, 8), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(buf[static_cast<size_t>(i)], all[2 * 66150 + static_cast<size_t>(i)], 1e-4)
            << i;
}

TEST_F(DecoderDrmp3Test, SeeksOutsideTheDataAreRefusedAndKeepTheFlag)
{
    RwPtr rw(SDL_RWFromFile(gMono.c_str(), "rb"));
    Sonara::DecoderDrmp3 dec;
    EXPECT_FALSE(dec.seekToTime(0us));
    ASSERT_TRUE(dec.open(rw.get()));
    EXPECT_EQ(decodeAll(dec), 44100); // to the end: flag set
    std::vector<float> buf;
    for (std::chrono::microseconds past :
        {-1us, -1000000us, 1000100us, 2000000us, std::chrono::microseconds::max()}) {
        SCOPED_TRACE(past.count());
        EXPECT_FALSE(dec.seekToTime(past));
        EXPECT_EQ(decode(dec, buf, 64), 0);
    }
    // The end itself is a position: nothing follows it.
    EXPECT_TRUE(dec.seekToTime(1000000us));
    EXPECT_EQ(decode(dec, buf, 64), 0);
    EXPECT_TRUE(dec.seekToTime(999000us)); // frame 22,027: 23 frames left
    EXPECT_EQ(decode(dec, buf, 64), 46);
}

TEST_F(DecoderDrmp3Test, StreamOfUnknownSizeOpensWithoutDuration)
{
    sonaratest::FakeStream stream;
    stream.bytes = sonaratest::readFile(gMono);
    stream.reportedSize = -1;
    RwPtr rw(stream.open());
    Sonara::DecoderDrmp3 dec;
    sonaratest::StderrCapture capture;
    ASSERT_TRUE(dec.open(rw.get()));
    EXPECT_EQ(dec.duration(), 0us);
    EXPECT_EQ(decodeAll(dec), 44100);
    const bool rewound = dec.rewind();
    const std::string warnings = capture.take();
    EXPECT_FALSE(rewound);
    // Every seek libmpg123 tried was refused with the size warning, and nothing else was said.
    const std::string line
        = "SDL_sonaralib warning: dr_mp3: Cannot determine rwops size: unknown error\n";
    ASSERT_FALSE(warnings.empty());
    for (size_t at = 0; at < warnings.size(); at += line.size())
        ASSERT_EQ(warnings.compare(at, line.size(), line), 0) << warnings;
}

TEST_F(DecoderDrmp3Test, OpensAtTheStreamsCurrentPosition)
{
    std::vector<uint8_t> bytes(1000, 0);
    const std::vector<uint8_t> file = sonaratest::readFile(gMono);
    bytes.insert(bytes.end(), file.begin(), file.end());
    RwPtr rw(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    SDL_RWseek(rw.get(), 1000, RW_SEEK_SET);
    Sonara::DecoderDrmp3 dec;
    ASSERT_TRUE(dec.open(rw.get()));
    EXPECT_EQ(dec.duration(), 1000000us);
    EXPECT_EQ(decodeAll(dec), 44100);
    EXPECT_TRUE(dec.rewind());
    EXPECT_EQ(decodeAll(dec), 44100);
}

TEST_F(DecoderDrmp3Test, FormatChangeMidStreamEndsTheData)
{
    // A mono 22,050 Hz file followed by a stereo 44,100 Hz one: the second part cannot be
    // delivered in the format reported at open, so the data ends where it begins.
    const std::string stereoSecond = gDir + "/second.mp3";
    ASSERT_TRUE(sonara_fixtures::writeMp3(stereoSecond, 2, 44100, 44100, 128));
    std::vector<uint8_t> bytes = sonaratest::readFile(gMono);
    const std::vector<uint8_t> second = sonaratest::readFile(stereoSecond);
    bytes.insert(bytes.end(), second.begin(), second.end());
    RwPtr rw(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    Sonara::DecoderDrmp3 dec;
    ASSERT_TRUE(dec.open(rw.get()));
    EXPECT_EQ(dec.getChannels(), 1);
    EXPECT_EQ(dec.getRate(), 22050);
    // 22,050 frames widened to stereo, give or take one MPEG frame of 576 samples at the seam.
    EXPECT_NEAR(static_cast<double>(decodeAll(dec)), 44100.0, 2.0 * 576);
}

TEST_F(DecoderDrmp3Test, InputThatIsNotMp3IsRefused)
{
    const std::string wavPath = gDir + "/pcm.wav";
    ASSERT_TRUE(sonara_fixtures::writeWav(
        wavPath, sonara_fixtures::wavEncodings()[1].format, 2, 44100, 20000));
    std::vector<uint8_t> noise(65536);
    uint32_t x = 12345;
    for (uint8_t& b : noise) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    const std::vector<uint8_t> mp3 = sonaratest::readFile(gMono);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"Empty", {}},
        {"Zeros", std::vector<uint8_t>(8192, 0)},
        {"Noise", noise},
        {"PcmWav", sonaratest::readFile(wavPath)},
        {"Text", std::vector<uint8_t>(4096, 'a')},
        {"OnlyTheFirstBytesOfAnMp3", std::vector<uint8_t>(mp3.begin(), mp3.begin() + 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t none = 0;
        RwPtr rw(SDL_RWFromConstMem(
            c.bytes.empty() ? &none : c.bytes.data(), static_cast<int>(c.bytes.size())));
        Sonara::DecoderDrmp3 dec;
        SDL_ClearError();
        EXPECT_FALSE(dec.open(rw.get()));
        EXPECT_STREQ(SDL_GetError(), "drmp3_init failed.");
        EXPECT_FALSE(dec.isOpen());
        std::vector<float> buf;
        EXPECT_EQ(decode(dec, buf, 64), 0);
    }
    Sonara::DecoderDrmp3 dec;
    EXPECT_FALSE(dec.open(nullptr));
}

TEST_F(DecoderDrmp3Test, SecondOpenDoesNothing)
{
    RwPtr rw(SDL_RWFromFile(gMono.c_str(), "rb"));
    Sonara::DecoderDrmp3 dec;
    ASSERT_TRUE(dec.open(rw.get()));
    const Sint64 pos = SDL_RWtell(rw.get());
    EXPECT_TRUE(dec.open(rw.get()));
    EXPECT_EQ(SDL_RWtell(rw.get()), pos);
}

// Decodes all of `bytes` with a DecoderDrmp3 on an output of its own channel count; the
// decoded frames and the decoder's duration go to `frames` and `duration`.
std::vector<float> decodeBytes(const std::vector<uint8_t>& bytes, bool& opened,
    std::chrono::microseconds& duration, int& rate)
{
    RwPtr rw(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    Sonara::DecoderDrmp3 dec;
    opened = dec.open(rw.get());
    std::vector<float> all;
    if (!opened)
        return all;
    Sonara::quit();
    EXPECT_TRUE(Sonara::initWithoutOutput(dec.getRate(), dec.getChannels()));
    duration = dec.duration();
    rate = dec.getRate();
    std::vector<float> buf(4096);
    bool callAgain = false;
    for (int n = 0; (n = dec.decode(buf.data(), 4096, callAgain)) > 0;)
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    return all;
}

// 500 zero bytes spliced into a 3 s stream make libmpg123 sync onto a false header of another
// format for one frame, then return to the stream. The decoder delivers what libmpg123 alone
// decodes there, and its duration is what it delivers.
TEST_F(DecoderDrmp3Test, FalseSyncInADamagedStretch)
{
    const std::string cbrPath = gDir + "/cbr3s.mp3";
    ASSERT_TRUE(sonara_fixtures::writeMp3(cbrPath, 2, 44100, 132300, 128));
    const std::vector<uint8_t> cbr = sonaratest::readFile(cbrPath);
    int foreignFrames = 0;
    for (size_t offset = 1000; offset < 48000; offset += 1300) {
        SCOPED_TRACE(offset);
        std::vector<uint8_t> bytes(cbr.begin(), cbr.begin() + static_cast<long>(offset));
        bytes.insert(bytes.end(), 500, 0);
        bytes.insert(bytes.end(), cbr.begin() + static_cast<long>(offset), cbr.end());
        int channels = 0;
        std::vector<float> want;
        ASSERT_TRUE(sonara_fixtures::decodeWithLibmpg123(bytes, channels, want));
        bool opened = false;
        std::chrono::microseconds duration{0};
        int rate = 0;
        const std::vector<float> got = decodeBytes(bytes, opened, duration, rate);
        ASSERT_TRUE(opened);
        EXPECT_EQ(got, want);
        const int64_t frames = static_cast<int64_t>(got.size()) / 2;
        EXPECT_EQ(duration.count(), frames * 1000000 / rate);
        if (frames != 132300)
            ++foreignFrames;
    }
    // The splice must make a false sync for some offsets, or the test shows nothing.
    EXPECT_GT(foreignFrames, 0);
}

// Every input of the fuzzing corpus that the decoder accepts: duration() is what it delivers.
TEST_F(DecoderDrmp3Test, DurationIsWhatDecodingDeliversForTheFuzzCorpus)
{
    int accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SONARA_DECODER_CORPUS)) {
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<uint8_t> bytes = sonaratest::readFile(entry.path().string());
        if (bytes.empty())
            continue;
        bool opened = false;
        std::chrono::microseconds duration{0};
        int rate = 0;
        const std::vector<float> got = decodeBytes(bytes, opened, duration, rate);
        if (!opened)
            continue;
        ++accepted;
        const int64_t frames = static_cast<int64_t>(got.size()) / Sonara::channelCount();
        EXPECT_EQ(duration.count(), frames * 1000000 / rate);
    }
    EXPECT_GT(accepted, 0);
}

} // namespace
