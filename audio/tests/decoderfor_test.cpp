// Decoder::decoderFor: the first decoder type that accepts the input, WAV before MP3, with the
// input's position restored; files that are not audio refused although they hold bytes that
// look like MPEG frame headers; and MP3 in all its usual wrappings accepted, with a duration
// that matches what decoding delivers.
#include <Sonara/Decoder.h>
#include <Sonara/DecoderDrmp3.h>
#include <Sonara/DecoderDrwav.h>
#include <Sonara/Sonara.h>

#include "RwopsFixtures.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using sonaratest::RwPtr;

enum class Kind { None, Wav, Mp3 };

Kind kindOf(const Sonara::Decoder* dec)
{
    if (dec == nullptr)
        return Kind::None;
    if (dynamic_cast<const Sonara::DecoderDrwav*>(dec) != nullptr)
        return Kind::Wav;
    if (dynamic_cast<const Sonara::DecoderDrmp3*>(dec) != nullptr)
        return Kind::Mp3;
    return Kind::None;
}

using Bytes = std::vector<uint8_t>;

std::string gDir;
Bytes gWav;
Bytes gMp3;

// An MPEG-1 Layer III header: 128 kbit/s, 44,100 Hz, joint stereo, so 417 bytes per frame.
constexpr uint8_t kFrameHeader[4] = {0xFF, 0xFB, 0x90, 0x64};
constexpr size_t kFrameBytes = 417;

Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    Bytes bytes(n);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(gen());
    return bytes;
}

void plantHeader(Bytes& bytes, size_t at)
{
    std::memcpy(bytes.data() + at, kFrameHeader, sizeof kFrameHeader);
}

// Random bytes with frame headers planted all over them, and with two headers one frame
// length apart at the start and in the middle: a frame that the next header seems to confirm.
Bytes randomWithFrameSyncs()
{
    Bytes bytes = randomBytes(65536, 7);
    std::mt19937 gen(8);
    for (int i = 0; i < 300; ++i)
        plantHeader(bytes, gen() % (bytes.size() - 4));
    for (size_t at : {size_t{0}, size_t{30000}}) {
        plantHeader(bytes, at);
        plantHeader(bytes, at + kFrameBytes);
    }
    return bytes;
}

// A 24-bit BMP of 96 x 96 pixels in bright colour gradients, so it is full of 0xFF bytes.
Bytes bmpImage()
{
    const uint32_t side = 96;
    const uint32_t pixels = side * side * 3;
    Bytes bytes(54 + pixels);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, static_cast<uint32_t>(bytes.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, side);
    put32(22, side);
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, pixels);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            uint8_t* p = bytes.data() + 54 + (y * side + x) * 3;
            p[0] = static_cast<uint8_t>(255 - x);
            p[1] = static_cast<uint8_t>(x * y);
            p[2] = static_cast<uint8_t>(0xF0 | (y & 0x0F));
        }
    return bytes;
}

Bytes text()
{
    std::string t;
    for (int i = 0; i < 200; ++i)
        t += "Line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog.\n";
    return Bytes(t.begin(), t.end());
}

// The running test program itself.
Bytes thisExecutable()
{
    Bytes bytes = sonaratest::readFile("/proc/self/exe");
    if (bytes.empty() && !::testing::internal::GetArgvs().empty())
        bytes = sonaratest::readFile(::testing::internal::GetArgvs()[0]);
    return bytes;
}

// An ID3v2.3 tag of `bodySize` bytes: a title frame, then padding that holds frame headers,
// as embedded pictures do.
Bytes id3v2Tag(uint32_t bodySize)
{
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift : {21, 14, 7, 0})
        tag.push_back(static_cast<uint8_t>((bodySize >> shift) & 0x7F));
    const char title[] = "TIT2\0\0\0\x06\0\0\0Title";
    Bytes body(title, title + sizeof title - 1);
    body.resize(bodySize, 0);
    for (size_t at = 100; at + kFrameBytes + 4 < body.size(); at += 2 * kFrameBytes) {
        std::memcpy(body.data() + at, kFrameHeader, 4);
        std::memcpy(body.data() + at + kFrameBytes, kFrameHeader, 4);
    }
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

// An ID3v2.4 tag with a footer (flag 0x10): the header's size leaves out the 10 bytes of the
// footer, "3DI" and a copy of the header's fields, which ends the tag.
Bytes id3v24TagWithFooter(uint32_t bodySize)
{
    Bytes tag = id3v2Tag(bodySize);
    tag[3] = 4;
    tag[5] = 0x10;
    Bytes footer(tag.begin(), tag.begin() + 10);
    std::memcpy(footer.data(), "3DI", 3);
    tag.insert(tag.end(), footer.begin(), footer.end());
    return tag;
}

Bytes id3v1Tag()
{
    Bytes tag(128, 0);
    std::memcpy(tag.data(), "TAGTitle", 8);
    return tag;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The length of the MPEG-1 Layer III frame whose header is at `at`.
size_t mpeg1Layer3FrameBytes(const Bytes& bytes, size_t at)
{
    static const int kbps[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int rates[4] = {44100, 48000, 32000};
    const int bitrate = kbps[bytes[at + 2] >> 4] * 1000;
    const int rate = rates[(bytes[at + 2] >> 2) & 3];
    return static_cast<size_t>(144 * bitrate / rate + ((bytes[at + 2] >> 1) & 1));
}

// The same for MPEG-1 and MPEG-2 (22,050, 24,000 and 16,000 Hz) Layer III frames.
size_t layer3FrameBytes(const Bytes& bytes, size_t at)
{
    if ((bytes[at + 1] & 0x08) != 0)
        return mpeg1Layer3FrameBytes(bytes, at);
    static const int kbps[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    static const int rates[4] = {22050, 24000, 16000};
    const int bitrate = kbps[bytes[at + 2] >> 4] * 1000;
    const int rate = rates[(bytes[at + 2] >> 2) & 3];
    return static_cast<size_t>(72 * bitrate / rate + ((bytes[at + 2] >> 1) & 1));
}

class DecoderForTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Sonara::initWithoutOutput(44100, 2)); }
    void TearDown() override { Sonara::quit(); }

    static void SetUpTestSuite()
    {
        gDir = sonara_fixtures::makeTempDir("decoderfor_test");
        ASSERT_FALSE(gDir.empty());
        ASSERT_TRUE(sonara_fixtures::writeWav(
            gDir + "/a.wav", sonara_fixtures::wavEncodings()[1].format, 2, 44100, 2000));
        ASSERT_TRUE(sonara_fixtures::writeMp3(gDir + "/a.mp3", 2, 44100, 11025, 64));
        gWav = sonaratest::readFile(gDir + "/a.wav");
        gMp3 = sonaratest::readFile(gDir + "/a.mp3");
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(gDir); }
};

TEST_F(DecoderForTest, PicksTheDecoderAndRestoresThePosition)
{
    std::vector<uint8_t> noise(5000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* data;
        Kind kind;
    };
    const Case cases[]
        = {{"Wav", &gWav, Kind::Wav}, {"Mp3", &gMp3, Kind::Mp3}, {"Noise", &noise, Kind::None}};
    for (const Case& c : cases) {
        for (size_t lead : {size_t{0}, size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(lead));
            std::vector<uint8_t> bytes(lead, 0x33);
            bytes.insert(bytes.end(), c.data->begin(), c.data->end());
            RwPtr rw(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
            SDL_RWseek(rw.get(), static_cast<Sint64>(lead), RW_SEEK_SET);
            SDL_ClearError();
            std::unique_ptr<Sonara::Decoder> dec = Sonara::Decoder::decoderFor(rw.get());
            EXPECT_EQ(kindOf(dec.get()), c.kind);
            EXPECT_EQ(SDL_RWtell(rw.get()), static_cast<Sint64>(lead));
            if (c.kind == Kind::None) {
                EXPECT_STREQ(SDL_GetError(), "drmp3_init failed.");
                continue;
            }
            ASSERT_NE(dec, nullptr);
            // A fresh decoder, not open, that then opens on the same input.
            EXPECT_FALSE(dec->isOpen());
            EXPECT_TRUE(dec->open(rw.get()));
        }
    }
}

TEST_F(DecoderForTest, InputThatIsNotAudioIsRefused)
{
    const std::string flac = gDir + "/a.flac";
    const std::string ogg = gDir + "/a.ogg";
    ASSERT_TRUE(
        sonara_fixtures::writeWav(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 20000));
    ASSERT_TRUE(sonara_fixtures::writeWav(ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 44100, 20000));
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"RandomBytesWithFrameSyncs", randomWithFrameSyncs()},
        {"TestExecutable", thisExecutable()},
        {"Image", bmpImage()},
        {"Text", text()},
        {"Flac", sonaratest::readFile(flac)},
        {"Ogg", sonaratest::readFile(ogg)},
        // A Layer III frame header at the start, and random bytes where its side information
        // and the rest of the data should be.
        {"FrameHeaderOverRandomBytes", concat({Bytes(kFrameHeader, kFrameHeader + 4),
                                           randomBytes(20000, 13)})},
        // A tag that announces an MP3, followed by nothing that is one.
        {"Id3v2TagOverRandomBytes", concat({id3v2Tag(4000), randomBytes(20000, 9)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.bytes.size(), 1000u);
        RwPtr rw(SDL_RWFromConstMem(c.bytes.data(), static_cast<int>(c.bytes.size())));
        SDL_ClearError();
        EXPECT_EQ(Sonara::Decoder::decoderFor(rw.get()), nullptr);
        EXPECT_STREQ(SDL_GetError(), "drmp3_init failed.");
        EXPECT_EQ(SDL_RWtell(rw.get()), 0);
        Sonara::DecoderDrmp3 dec;
        EXPECT_FALSE(dec.open(rw.get()));
    }
}

TEST_F(DecoderForTest, Mp3InItsUsualWrappingsIsAccepted)
{
    // 44,100 frames at 44,100 Hz, in every encoding lame offers for it.
    struct Encoding {
        const char* name;
        sonara_fixtures::Mp3Options options;
    };
    const Encoding encodings[] = {{"cbr", {false, true}}, {"cbr_notag", {false, false}},
        {"vbr", {true, true}}, {"vbr_notag", {true, false}}};
    Bytes files[4];
    for (int i = 0; i < 4; ++i) {
        const std::string path = gDir + "/" + encodings[i].name + ".mp3";
        ASSERT_TRUE(sonara_fixtures::writeMp3(path, 2, 44100, 44100, 128, encodings[i].options));
        files[i] = sonaratest::readFile(path);
    }
    const std::string monoPath = gDir + "/mono.mp3";
    ASSERT_TRUE(sonara_fixtures::writeMp3(monoPath, 1, 22050, 22050, 64));
    const Bytes mono = sonaratest::readFile(monoPath);
    const Bytes& cbr = files[0];
    const Bytes& plain = files[1]; // no Info frame: the first frame is audio
    const Bytes oneFrame(plain.begin(), plain.begin() + mpeg1Layer3FrameBytes(plain, 0));
    // Without an Info frame nothing tells the decoder the encoder's padding: whole frames.
    int64_t plainFrames = 0;
    for (size_t at = 0; at + 4 < plain.size(); at += mpeg1Layer3FrameBytes(plain, at))
        plainFrames += 1152;
    Bytes junkWithSyncs = randomBytes(20000, 11);
    for (size_t at = 17; at + 4 < junkWithSyncs.size(); at += 997)
        plantHeader(junkWithSyncs, at);

    struct Case {
        const char* name;
        Bytes bytes;
        int64_t frames; // decoded frames when exact (gapless), else -1
    };
    const Case cases[] = {
        {"Cbr", cbr, 44100},
        {"CbrWithoutInfoFrame", plain, plainFrames},
        {"Vbr", files[2], 44100},
        {"VbrWithoutInfoFrame", files[3], -1},
        {"Id3v2", concat({id3v2Tag(3000), cbr}), 44100},
        {"Id3v1", concat({cbr, id3v1Tag()}), 44100},
        {"Id3v2AndId3v1", concat({id3v2Tag(3000), files[2], id3v1Tag()}), 44100},
        {"Behind20KBOfJunk", concat({randomBytes(20 * 1024, 10), cbr}), 44100},
        {"BehindJunkWithFrameSyncs", concat({junkWithSyncs, cbr}), 44100},
        {"FollowedByJunk", concat({cbr, junkWithSyncs}), 44100},
        {"FollowedByAnotherFormat", concat({cbr, mono}), 44100},
        {"TwoFilesWithTagsBetween", concat({plain, id3v1Tag(), id3v2Tag(500), plain}),
            2 * plainFrames},
        {"OneFrame", oneFrame, 1152},
        {"OneFrameAfterId3v2", concat({id3v2Tag(500), oneFrame}), 1152},
        {"OneFrameAfterId3v2WithFooter", concat({id3v24TagWithFooter(500), oneFrame}), 1152},
        {"OneFrameAndId3v1", concat({oneFrame, id3v1Tag()}), 1152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RwPtr rw(SDL_RWFromConstMem(c.bytes.data(), static_cast<int>(c.bytes.size())));
        std::unique_ptr<Sonara::Decoder> dec = Sonara::Decoder::decoderFor(rw.get());
        ASSERT_EQ(kindOf(dec.get()), Kind::Mp3) << SDL_GetError();
        ASSERT_TRUE(dec->open(rw.get()));
        ASSERT_EQ(dec->getRate(), 44100);
        std::vector<float> buf(4096);
        int64_t samples = 0;
        bool callAgain = false;
        for (int n = 0; (n = dec->decode(buf.data(), 4096, callAgain)) > 0;)
            samples += n;
        const int64_t frames = samples / 2;
        if (c.frames >= 0) {
            EXPECT_EQ(frames, c.frames);
        }
        // The length reported is the length delivered.
        EXPECT_EQ(dec->duration().count(),
            static_cast<int64_t>(static_cast<double>(frames) / 44100 * 1000000.0));
    }
}

// Decodes everything `dec` delivers on the output set up by the test (stereo).
std::vector<float> decodeAll(Sonara::Decoder& dec)
{
    std::vector<float> all;
    std::vector<float> buf(4096);
    bool callAgain = false;
    for (int n = 0; (n = dec.decode(buf.data(), 4096, callAgain)) > 0;)
        all.insert(all.end(), buf.begin(), buf.begin() + n);
    return all;
}

// Two frames of MPEG-1 Layer II at 128 kbit/s, 44,100 Hz stereo, without CRC: every bit
// allocation is 0, so each frame is 1,152 frames of silence.
Bytes layer2Silence()
{
    Bytes frame = {0xFF, 0xFD, 0x80, 0x04};
    frame.resize(417, 0);
    return concat({frame, frame});
}

// A short sound effect at the start of the data is played whatever follows it, as libmpg123
// alone plays it: 4 short streams, each followed by 7 kinds of trailer that are not a tag.
TEST_F(DecoderForTest, ShortSoundFollowedByAnythingIsAccepted)
{
    const std::string plainPath = gDir + "/short_plain.mp3";
    const std::string cbrPath = gDir + "/short_cbr.mp3";
    const std::string monoPath = gDir + "/short_mono.mp3";
    ASSERT_TRUE(sonara_fixtures::writeMp3(plainPath, 2, 44100, 44100, 128, {false, false}));
    ASSERT_TRUE(sonara_fixtures::writeMp3(cbrPath, 2, 44100, 44100, 128, {false, true}));
    ASSERT_TRUE(sonara_fixtures::writeMp3(monoPath, 1, 22050, 22050, 64, {false, false}));
    // The first two frames of each file: 2 x 1,152 frames of audio, or an Info frame and one
    // frame of audio; 2 x 576 frames at 22,050 Hz.
    auto firstFrames = [](const Bytes& file, int count) {
        size_t end = 0;
        for (int i = 0; i < count; ++i)
            end += layer3FrameBytes(file, end);
        return Bytes(file.begin(), file.begin() + static_cast<long>(end));
    };
    struct Stream {
        const char* name;
        Bytes bytes;
    };
    const Stream streams[] = {
        {"TwoFrames", firstFrames(sonaratest::readFile(plainPath), 2)},
        {"CbrInfoFrameAndOne", firstFrames(sonaratest::readFile(cbrPath), 2)},
        {"MonoTwoFrames", firstFrames(sonaratest::readFile(monoPath), 2)},
        {"Layer2", layer2Silence()},
    };
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "hello world\n";
    const struct {
        const char* name;
        Bytes bytes;
    } trailers[] = {
        {"ZeroByte", {0}},
        {"ZeroBytes", Bytes(100, 0)},
        {"RandomBytes", randomBytes(3000, 12)},
        {"Text", Bytes(text.begin(), text.end())},
        {"FfBytes", Bytes(10, 0xFF)},
        {"HalfATag", {'T', 'A'}},
        {"RiffChunk", {'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'A', 'V', 'E', 'j', 'u', 'n', 'k'}},
    };
    for (const Stream& stream : streams) {
        for (const auto& trailer : trailers) {
            SCOPED_TRACE(std::string(stream.name) + " + " + trailer.name);
            const Bytes bytes = concat({stream.bytes, trailer.bytes});
            int channels = 0;
            std::vector<float> want;
            ASSERT_TRUE(sonara_fixtures::decodeWithLibmpg123(bytes, channels, want));
            RwPtr rw(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
            std::unique_ptr<Sonara::Decoder> dec = Sonara::Decoder::decoderFor(rw.get());
            ASSERT_EQ(kindOf(dec.get()), Kind::Mp3) << SDL_GetError();
            ASSERT_TRUE(dec->open(rw.get()));
            ASSERT_EQ(dec->getChannels(), channels);
            std::vector<float> got = decodeAll(*dec);
            if (channels == 1) { // widened on the stereo output
                for (size_t i = 0; i < got.size() / 2; ++i)
                    got[i] = got[2 * i];
                got.resize(got.size() / 2);
            }
            EXPECT_EQ(got, want);
            const int64_t frames = static_cast<int64_t>(got.size()) / channels;
            EXPECT_GT(frames, 0);
            EXPECT_EQ(dec->duration().count(), frames * 1000000 / dec->getRate());
        }
    }
}

// One Layer III frame at the start, followed by anything but a tag: libmpg123 alone waits for
// a second frame to confirm it, so the frame is compared with the first frame of two copies
// of it, as libmpg123 alone decodes them.
TEST_F(DecoderForTest, OneLayer3FrameFollowedByAnythingIsAccepted)
{
    const std::string path = gDir + "/short_plain.mp3";
    ASSERT_TRUE(sonara_fixtures::writeMp3(path, 2, 44100, 44100, 128, {false, false}));
    const Bytes file = sonaratest::readFile(path);
    const Bytes frame(file.begin(), file.begin() + static_cast<long>(mpeg1Layer3FrameBytes(file, 0)));
    int channels = 0;
    std::vector<float> want;
    ASSERT_TRUE(sonara_fixtures::decodeWithLibmpg123(concat({frame, frame}), channels, want));
    ASSERT_GE(want.size(), 2u * 1152);
    want.resize(2 * 1152);
    for (const Bytes& trailer : {Bytes{0}, randomBytes(3000, 14), Bytes(10, 0xFF)}) {
        SCOPED_TRACE(trailer.size());
        const Bytes bytes = concat({frame, trailer});
        RwPtr rw(SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size())));
        std::unique_ptr<Sonara::Decoder> dec = Sonara::Decoder::decoderFor(rw.get());
        ASSERT_EQ(kindOf(dec.get()), Kind::Mp3) << SDL_GetError();
        ASSERT_TRUE(dec->open(rw.get()));
        EXPECT_EQ(decodeAll(*dec), want);
        EXPECT_EQ(dec->duration().count(), 1152 * 1000000 / 44100);
    }
}

TEST_F(DecoderForTest, ByFileName)
{
    EXPECT_EQ(kindOf(Sonara::Decoder::decoderFor(gDir + "/a.wav").get()), Kind::Wav);
    EXPECT_EQ(kindOf(Sonara::Decoder::decoderFor(gDir + "/a.mp3").get()), Kind::Mp3);
    EXPECT_EQ(Sonara::Decoder::decoderFor(gDir + "/missing.wav"), nullptr);
    EXPECT_EQ(Sonara::Decoder::decoderFor(std::string()), nullptr);
    EXPECT_EQ(Sonara::Decoder::decoderFor(static_cast<SDL_RWops*>(nullptr)), nullptr);
}

} // namespace
