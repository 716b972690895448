// DecoderDrwav: every supported WAV encoding and container, refusal of other formats, the
// end-of-data flag, time-to-frame conversion and duration.
#include <Sonara/DecoderDrwav.h>
#include <Sonara/Sonara.h>

#include "DecoderDrwav_p.h"
#include "RwopsFixtures.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sonara_fixtures::signalAt;
using sonaratest::RwPtr;

std::string gDir;

class DecoderDrwavTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gDir = sonara_fixtures::makeTempDir("decoderdrwav_test");
        ASSERT_FALSE(gDir.empty());
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(gDir); }

    // Stereo output, so decode() hands the decoder's samples through unchanged.
    void SetUp() override { ASSERT_TRUE(Sonara::initWithoutOutput(44100, 2)); }
    void TearDown() override { Sonara::quit(); }

    static std::string wav(
        const std::string& name, int format, int channels, int rate, int64_t frames)
    {
        const std::string path = gDir + "/" + name;
        if (!std::filesystem::exists(path)) {
            EXPECT_TRUE(sonara_fixtures::writeWav(path, format, channels, rate, frames));
        }
        return path;
    }
    static std::string stereoF32(int rate, int64_t frames)
    {
        return wav("f32_" + std::to_string(rate) + "_" + std::to_string(frames) + ".wav",
            SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, frames);
    }

    int decode(Sonara::DecoderDrwav& dec, std::vector<float>& buf, int len)
    {
        buf.assign(static_cast<size_t>(std::max(len, 0)), 0.0f);
        bool callAgain = false;
        const int n = dec.decode(buf.data(), len, callAgain);
        EXPECT_FALSE(callAgain);
        return n;
    }
};

TEST_F(DecoderDrwavTest, EveryEncodingDecodesTheSignal)
{
    constexpr int kFrames = 300;
    for (const sonara_fixtures::WavEncoding& e : sonara_fixtures::wavEncodings()) {
        SCOPED_TRACE(e.name);
        RwPtr rw(SDL_RWFromFile(
            wav(std::string(e.name) + ".wav", e.format, 2, 22050, kFrames).c_str(), "rb"));
        Sonara::DecoderDrwav dec;
        ASSERT_TRUE(dec.open(rw.get()));
        EXPECT_EQ(dec.getChannels(), 2);
        EXPECT_EQ(dec.getRate(), 22050);
        std::vector<float> buf;
        const int n = decode(dec, buf, 4096);
        // ADPCM files are written in whole blocks, so they may hold a few padding frames more.
        const bool adpcm = (e.format & SF_FORMAT_SUBMASK) == SF_FORMAT_IMA_ADPCM
            || (e.format & SF_FORMAT_SUBMASK) == SF_FORMAT_MS_ADPCM;
        if (adpcm)
            EXPECT_GE(n, 2 * kFrames);
        else
            EXPECT_EQ(n, 2 * kFrames);
        // ADPCM's step size adapts over the first frames; compare after it settled.
        double worst = 0.0;
        for (int i = adpcm ? 200 : 0; i < 2 * kFrames && i < n; ++i)
            worst = std::max<double>(
                worst, std::fabs(buf[static_cast<size_t>(i)] - signalAt(i / 2, i % 2, 22050)));
        EXPECT_LE(worst, e.tolerance);
        EXPECT_EQ(decode(dec, buf, 4096), 0);
    }
}

TEST_F(DecoderDrwavTest, FormatDetailsAndDuration)
{
    Sonara::DecoderDrwav dec;
    EXPECT_EQ(dec.duration(), 0us);
    EXPECT_EQ(dec.getChannels(), 0);
    EXPECT_EQ(dec.getRate(), 0);
    RwPtr rw(SDL_RWFromFile(
        wav("mono8k.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 8000, 8000).c_str(), "rb"));
    ASSERT_TRUE(dec.open(rw.get()));
    EXPECT_TRUE(dec.isOpen());
    EXPECT_EQ(dec.getChannels(), 1);
    EXPECT_EQ(dec.getRate(), 8000);
    EXPECT_EQ(dec.duration(), 1000000us);
}

TEST_F(DecoderDrwavTest, DurationIsExactToTheMicrosecond)
{
    // Frames / rate in whole microseconds, truncated; the first rows are exact.
    struct Case {
        int64_t frames;
        int rate;
        std::chrono::microseconds duration;
    };
    const Case cases[] = {
        {1001, 8000, 125125us},
        {441, 44100, 10000us},
        {3003, 48000, 62562us}, // 62,562.5
        {1, 44100, 22us},       // 22.68
        {48001, 48000, 1000020us},
        {0, 22050, 0us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate));
        RwPtr rw(SDL_RWFromFile(wav("d_" + std::to_string(c.frames) + "_" + std::to_string(c.rate)
                                        + ".wav",
                                    SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, c.rate, c.frames)
                                    .c_str(),
            "rb"));
        Sonara::DecoderDrwav dec;
        ASSERT_TRUE(dec.open(rw.get()));
        EXPECT_EQ(dec.duration(), c.duration);
    }
}

TEST_F(DecoderDrwavTest, ShortReadEndsTheDataUntilRewind)
{
    RwPtr rw(SDL_RWFromFile(stereoF32(44100, 1000).c_str(), "rb"));
    Sonara::DecoderDrwav dec;
    ASSERT_TRUE(dec.open(rw.get()));
    std::vector<float> buf;
    EXPECT_EQ(decode(dec, buf, 1024), 1024);
    EXPECT_EQ(decode(dec, buf, 1024), 976);
    EXPECT_EQ(buf[975], signalAt(999, 1, 44100));
    EXPECT_EQ(decode(dec, buf, 1024), 0);

    EXPECT_TRUE(dec.rewind());
    EXPECT_EQ(decode(dec, buf, 4), 4);
    EXPECT_EQ(buf[0], signalAt(0, 0, 44100));
    EXPECT_EQ(buf[3], signalAt(1, 1, 44100));
}

TEST_F(DecoderDrwavTest, RequestOfPartialFrameEndsTheData)
{
    RwPtr rw(SDL_RWFromFile(stereoF32(44100, 1000).c_str(), "rb"));
    Sonara::DecoderDrwav dec;
    ASSERT_TRUE(dec.open(rw.get()));
    std::vector<float> buf;
    EXPECT_EQ(decode(dec, buf, 1001), 1000);
    EXPECT_EQ(decode(dec, buf, 2), 0); // the data goes on, but the flag is set
    EXPECT_TRUE(dec.seekToTime(0us));
    EXPECT_EQ(decode(dec, buf, 2), 2);
}

TEST_F(DecoderDrwavTest, SeekToTimeTruncatesToAFrame)
{
    struct Case {
        std::chrono::microseconds pos;
        int64_t frame;
    };
    const Case cases[] = {{1500000us, 66150}, {333333us, 14699}, {0us, 0}};
    RwPtr rw(SDL_RWFromFile(stereoF32(44100, 100000).c_str(), "rb"));
    Sonara::DecoderDrwav dec;
    ASSERT_TRUE(dec.open(rw.get()));
    std::vector<float> buf;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        ASSERT_TRUE(dec.seekToTime(c.pos));
        ASSERT_EQ(decode(dec, buf, 2), 2);
        EXPECT_EQ(buf[0], signalAt(c.frame, 0, 44100));
        EXPECT_EQ(buf[1], signalAt(c.frame, 1, 44100));
    }
}

TEST_F(DecoderDrwavTest, SeeksOutsideTheDataAreRefusedAndKeepTheFlag)
{
    RwPtr rw(SDL_RWFromFile(stereoF32(1000, 1000).c_str(), "rb"));
    Sonara::DecoderDrwav dec;
    ASSERT_TRUE(dec.open(rw.get()));
    std::vector<float> buf;
    EXPECT_EQ(decode(dec, buf, 4000), 2000); // to the end: flag set
    EXPECT_FALSE(dec.seekToTime(-1us));
    EXPECT_FALSE(dec.seekToTime(-1000000us));
    EXPECT_FALSE(dec.seekToTime(1001000us));
    EXPECT_FALSE(dec.seekToTime(std::chrono::microseconds::max()));
    EXPECT_EQ(decode(dec, buf, 2), 0);
    // The end itself is a position: nothing follows it.
    EXPECT_TRUE(dec.seekToTime(1000000us));
    EXPECT_EQ(decode(dec, buf, 2), 0);
    EXPECT_TRUE(dec.seekToTime(999000us));
    EXPECT_EQ(decode(dec, buf, 4), 2);
}

TEST_F(DecoderDrwavTest, NothingWorksBeforeOpen)
{
    Sonara::DecoderDrwav dec;
    std::vector<float> buf;
    EXPECT_EQ(decode(dec, buf, 64), 0);
    EXPECT_FALSE(dec.seekToTime(0us));
    EXPECT_FALSE(dec.rewind());
    SDL_ClearError();
    EXPECT_FALSE(dec.open(nullptr));
    EXPECT_STREQ(SDL_GetError(), "drwav_init failed.");
    EXPECT_FALSE(dec.isOpen());
}

TEST_F(DecoderDrwavTest, SecondOpenDoesNothing)
{
    RwPtr rw(SDL_RWFromFile(stereoF32(44100, 1000).c_str(), "rb"));
    Sonara::DecoderDrwav dec;
    ASSERT_TRUE(dec.open(rw.get()));
    const Sint64 pos = SDL_RWtell(rw.get());
    EXPECT_TRUE(dec.open(rw.get()));
    EXPECT_TRUE(dec.open(nullptr));
    EXPECT_EQ(SDL_RWtell(rw.get()), pos);
}

TEST_F(DecoderDrwavTest, OpensAtTheStreamsCurrentPosition)
{
    std::vector<uint8_t> bytes(1000, 0x55);
    const std::vector<uint8_t> file = sonaratest::readFile(stereoF32(44100, 1000));
    bytes.insert(bytes.end(), file.begin(), file.end());
    RwPtr rw(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
    SDL_RWseek(rw.get(), 1000, RW_SEEK_SET);
    Sonara::DecoderDrwav dec;
    ASSERT_TRUE(dec.open(rw.get()));
    std::vector<float> buf;
    EXPECT_EQ(decode(dec, buf, 4000), 2000);
    EXPECT_EQ(buf[1999], signalAt(999, 1, 44100));
    EXPECT_TRUE(dec.rewind());
    EXPECT_EQ(decode(dec, buf, 2), 2);
    EXPECT_EQ(buf[0], signalAt(0, 0, 44100));
}

TEST_F(DecoderDrwavTest, RefusesEverythingButTheWavFamily)
{
    struct Case {
        const char* name;
        int format; // 0: not written by libsndfile
    };
    const Case cases[] = {
        {"flac.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"aiff.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"au.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610},
        {"g721.wav", SF_FORMAT_WAV | SF_FORMAT_G721_32},
        {"mp3.mp3", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = gDir + "/" + c.name;
        if (c.format != 0)
            ASSERT_TRUE(sonara_fixtures::writeWav(path, c.format, 1, 8000, 4000));
        else
            ASSERT_TRUE(sonara_fixtures::writeMp3(path, 2, 44100, 4608, 64));
        RwPtr rw(SDL_RWFromFile(path.c_str(), "rb"));
        Sonara::DecoderDrwav dec;
        SDL_ClearError();
        EXPECT_FALSE(dec.open(rw.get()));
        EXPECT_STREQ(SDL_GetError(), "drwav_init failed.");
        EXPECT_FALSE(dec.isOpen());
        EXPECT_EQ(dec.duration(), 0us);
    }
}

TEST_F(DecoderDrwavTest, MalformedInputIsRefused)
{
    const std::vector<uint8_t> good = sonaratest::readFile(stereoF32(44100, 100));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"Empty", {}},
        {"RiffOnly", {'R', 'I', 'F', 'F'}},
        {"HeaderCutShort", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"Noise", std::vector<uint8_t>(4096, 0xA7)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RwPtr rw(SDL_RWFromConstMem(
            c.bytes.empty() ? good.data() : c.bytes.data(), static_cast<int>(c.bytes.size())));
        Sonara::DecoderDrwav dec;
        EXPECT_FALSE(dec.open(rw.get()));
    }
}

// Chunks of a WAV file by hand: ID, size (little- or big-endian), data.
std::vector<uint8_t> chunk(
    const char* id, uint32_t size, const std::vector<uint8_t>& data, bool bigEndian = false)
{
    std::vector<uint8_t> out(id, id + 4);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(size >> (bigEndian ? 24 - 8 * i : 8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t>& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 8 kHz mono 16-bit PCM, with `extra` between the fmt and data chunks and `tail` after them.
std::vector<uint8_t> pcmWav(const char* container, const std::vector<uint8_t>& extra,
    const std::vector<uint8_t>& tail = {}, bool bigEndian = false)
{
    const std::vector<uint8_t> fmt = bigEndian
        ? std::vector<uint8_t>{0, 1, 0, 1, 0, 0, 0x1F, 0x40, 0, 0, 0x3E, 0x80, 0, 2, 0, 16}
        : std::vector<uint8_t>{1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0};
    const std::vector<uint8_t> body = join({{'W', 'A', 'V', 'E'}, chunk("fmt ", 16, fmt, bigEndian),
        extra, chunk("data", 8, std::vector<uint8_t>(8, 0), bigEndian), tail});
    return join({chunk(container, static_cast<uint32_t>(body.size()), body, bigEndian)});
}

// libsndfile's header reader skips backwards, for ever, over a LIST sub-chunk whose size is
// negative as a signed 32-bit value (found by decoder_fuzz): such files are refused and open()
// returns, while sound LIST chunks still open.
TEST_F(DecoderDrwavTest, ListSubchunkOfNegativeSizeIsRefused)
{
    const std::vector<uint8_t> runaway
        = {'I', 'N', 'F', 'O', 'a', 'b', 'c', 'd', 0xF7, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const std::vector<uint8_t> runawayBigEndian
        = {'I', 'N', 'F', 'O', 'a', 'b', 'c', 'd', 0xFF, 0xFF, 0xFF, 0xF7, 0, 0, 0, 0};
    const std::vector<uint8_t> sound
        = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    std::vector<uint8_t> found
        = {'R', 'I', 'F', 'F', 0x8A, 0x02, 0, 0, 'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'};
    found.resize(56, 0xFF);
    found.insert(found.end(), {0xF7, 0xFF, 0xFF, 0xFF});
    // RF64: the RIFF and data sizes are in the ds64 chunk, which comes first.
    std::vector<uint8_t> ds64(28, 0);
    ds64[8] = 8; // data size
    const std::vector<uint8_t> rf64Extra = chunk("LIST", 16, runaway);
    std::vector<uint8_t> rf64 = pcmWav("RF64", rf64Extra);
    const std::vector<uint8_t> ds64Chunk = chunk("ds64", 28, ds64);
    rf64.insert(rf64.begin() + 12, ds64Chunk.begin(), ds64Chunk.end());
    for (size_t i = 4; i < 8; ++i)
        rf64[i] = 0xFF;

    // The same runaway sub-chunk behind an odd-sized one and its pad byte, and in an "adtl"
    // list, whose type stands alone like INFO's, once directly and once behind a label (whose
    // size counts its mark ID).
    const std::vector<uint8_t> run = {'e', 'f', 'g', 'h', 0xF7, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const std::vector<uint8_t> afterPad
        = join({{'I', 'N', 'F', 'O', 'a', 'b', 'c', 'd', 3, 0, 0, 0, 'x', 'y', 'z', 0}, run});
    const std::vector<uint8_t> adtl = join({{'a', 'd', 't', 'l'}, run});
    const std::vector<uint8_t> adtlLabel = join(
        {{'a', 'd', 't', 'l', 'l', 'a', 'b', 'l', 8, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 0, 0}, run});

    // Each file that does not open was checked against libsndfile alone: it never returns.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool opens;
    };
    const Case cases[] = {
        {"FuzzFinding", found, false},
        {"AfterAnOddSizedSubchunk", pcmWav("RIFF", chunk("LIST", static_cast<uint32_t>(afterPad.size()), afterPad)), false},
        {"AdtlList", pcmWav("RIFF", chunk("LIST", static_cast<uint32_t>(adtl.size()), adtl)), false},
        {"AdtlListBehindALabel", pcmWav("RIFF", chunk("LIST", static_cast<uint32_t>(adtlLabel.size()), adtlLabel)), false},
        {"ListBeforeData", pcmWav("RIFF", chunk("LIST", 16, runaway)), false},
        {"ListAfterData", pcmWav("RIFF", {}, chunk("LIST", 16, runaway)), false},
        {"InfoChunk", pcmWav("RIFF", chunk("INFO", 12, {runaway.begin() + 4, runaway.end()})),
            false},
        {"BigEndian", pcmWav("RIFX", chunk("LIST", 16, runawayBigEndian, true), {}, true), false},
        {"Rf64", rf64, false},
        {"SoundList", pcmWav("RIFF", chunk("LIST", 16, sound)), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RwPtr rw(SDL_RWFromConstMem(c.bytes.data(), static_cast<int>(c.bytes.size())));
        // The walker is asked first: should it miss one, libsndfile would never return.
        ASSERT_EQ(Sonara::priv::hasRunawayListChunk({rw.get(), 0}), !c.opens);
        Sonara::DecoderDrwav dec;
        EXPECT_EQ(dec.open(rw.get()), c.opens);
        if (c.opens) {
            EXPECT_EQ(dec.getRate(), 8000);
            EXPECT_EQ(dec.getChannels(), 1);
        }
    }
}

// Every file of the LIST grid (fixtures.h) against libsndfile alone: the decoder refuses exactly
// the files on which libsndfile never returns, and plays every other one as libsndfile does.
// libsndfile cannot be asked about the first kind in a test, so they are listed here, as printed
// by `sonara_make_fixtures --list-hangs` (libsndfile 1.2.0 run on each file in a child process
// with a time limit); the test asks libsndfile itself about all the others.
TEST_F(DecoderDrwavTest, ListChunksAsLibsndfileReadsThem)
{
    const std::set<std::string> hangs
        = {"size_fffffff3", "size_fffffff4", "size_fffffff7", "size_fffffff8"};
    // A mono output, so that decode() hands the mono samples through as libsndfile gives them.
    Sonara::quit();
    ASSERT_TRUE(Sonara::initWithoutOutput(8000, 1));
    const std::vector<sonara_fixtures::ListChunkCase> cases = sonara_fixtures::listChunkCases();
    for (const std::string& name : hangs)
        EXPECT_TRUE(std::any_of(cases.begin(), cases.end(),
            [&](const sonara_fixtures::ListChunkCase& c) { return c.name == name; }))
            << name;
    for (const sonara_fixtures::ListChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        RwPtr rw(SDL_RWFromConstMem(c.bytes.data(), static_cast<int>(c.bytes.size())));
        ASSERT_EQ(Sonara::priv::hasRunawayListChunk({rw.get(), 0}), hangs.count(c.name) != 0);
        Sonara::DecoderDrwav dec;
        const bool opened = dec.open(rw.get());
        if (hangs.count(c.name) != 0) {
            EXPECT_FALSE(opened);
            continue;
        }
        // libsndfile refuses a few of them itself: the sizes send it past the data chunk.
        SF_INFO info;
        std::vector<float> want;
        EXPECT_EQ(opened, sonara_fixtures::decodeWithLibsndfile(c.bytes, info, want));
        if (!opened)
            continue;
        ASSERT_EQ(dec.getChannels(), info.channels);
        std::vector<float> got;
        std::vector<float> buf;
        for (int n = 0; (n = decode(dec, buf, 4096)) > 0;)
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        EXPECT_EQ(got, want);
    }
}

} // namespace
