// Decoder::decoderFor: the first decoder type that accepts the input, WAV before MP3, with the
// input's position restored.
#include <Sonara/Decoder.h>
#include <Sonara/DecoderDrmp3.h>
#include <Sonara/DecoderDrwav.h>

#include "RwopsFixtures.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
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

std::string gDir;
std::vector<uint8_t> gWav;
std::vector<uint8_t> gMp3;

class DecoderForTest : public ::testing::Test {
protected:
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

TEST_F(DecoderForTest, ByFileName)
{
    EXPECT_EQ(kindOf(Sonara::Decoder::decoderFor(gDir + "/a.wav").get()), Kind::Wav);
    EXPECT_EQ(kindOf(Sonara::Decoder::decoderFor(gDir + "/a.mp3").get()), Kind::Mp3);
    EXPECT_EQ(Sonara::Decoder::decoderFor(gDir + "/missing.wav"), nullptr);
    EXPECT_EQ(Sonara::Decoder::decoderFor(std::string()), nullptr);
    EXPECT_EQ(Sonara::Decoder::decoderFor(static_cast<SDL_RWops*>(nullptr)), nullptr);
}

} // namespace
