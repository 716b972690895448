/*
 * Checks how one sound argument, a file name followed by comma-separated key=value settings, is
 * turned into a SoundArgument or refused with a reason. Each test passes defaults to
 * parseSoundArgument, then looks at the file and settings it filled in or at the error text.
 * Accepted arguments have tests of their own, while the refused ones form a table that runs
 * through a single parameterised test.
 */
#include "SoundArgument.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using std::chrono::microseconds;

TEST(SoundArgument, FileAloneTakesTheDefaults)
{
    SoundSettings defaults;
    defaults.volume = 0.5f;
    defaults.plays = 3;
    SoundArgument sound;
    std::string error;
    ASSERT_TRUE(parseSoundArgument("music.mp3", defaults, sound, error)) << error;
    EXPECT_EQ(sound.file, "music.mp3");
    EXPECT_EQ(sound.settings.volume, 0.5f);
    EXPECT_EQ(sound.settings.plays, 3);
}

TEST(SoundArgument, EveryKeyOverridesItsDefault)
{
    SoundArgument sound;
    std::string error;
    // Durations are compared in microseconds: 200ms is 200000, 1s is 1000000, and a bare 2.5
    // counts as seconds, 2500000. repeat=0 is accepted and stored as 0 plays.
    ASSERT_TRUE(parseSoundArgument("a.wav,volume=1.5,pan=-0.25,fade-in=200ms,fade-out=1s,repeat=0,"
                                   "delay=2.5,resampler=speex:9",
        SoundSettings{}, sound, error))
        << error;
    const SoundSettings& s = sound.settings;
    EXPECT_EQ(sound.file, "a.wav");
    EXPECT_FLOAT_EQ(s.volume, 1.5f);
    EXPECT_FLOAT_EQ(s.pan, -0.25f);
    EXPECT_EQ(s.fadeIn, microseconds(200000));
    EXPECT_EQ(s.fadeOut, microseconds(1000000));
    EXPECT_EQ(s.plays, 0);
    EXPECT_EQ(s.delay, microseconds(2500000));
    EXPECT_EQ(s.resampler, ResamplerKind::Speex);
    EXPECT_EQ(s.quality, 9);

    ASSERT_TRUE(parseSoundArgument("a.wav,resampler=sdl", SoundSettings{}, sound, error));
    EXPECT_EQ(sound.settings.resampler, ResamplerKind::Sdl);
}

TEST(SoundArgument, AnExistingFileNameWithACommaIsTakenWhole)
{
    // The file has to exist for this test. Otherwise the text after the comma would be an item
    // without an equals sign, which is refused like NotKeyValue below.
    const auto path = std::filesystem::temp_directory_path() / "sound,with comma.wav";
    std::ofstream(path).put('x');
    SoundArgument sound;
    std::string error;
    EXPECT_TRUE(parseSoundArgument(path.string(), SoundSettings{}, sound, error)) << error;
    EXPECT_EQ(sound.file, path.string());
    std::filesystem::remove(path);
}

struct BadArgument {
    const char* name;
    const char* argument;
    const char* message; // a part of the error text
};

class SoundArgumentErrors : public testing::TestWithParam<BadArgument> { };

TEST_P(SoundArgumentErrors, AreRefusedWithAReason)
{
    SoundArgument sound;
    std::string error;
    EXPECT_FALSE(parseSoundArgument(GetParam().argument, SoundSettings{}, sound, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// These names must not exist as files in the working directory, or the whole text could be taken
// as a file name. PanNotFinite has its own row because comparisons with NaN are false, so a plain
// test for below -1 or above 1 would let it through. EmptyItem shows that a doubled comma is
// refused and not skipped.
INSTANTIATE_TEST_SUITE_P(Arguments, SoundArgumentErrors,
    testing::Values(BadArgument{"NoFile", ",volume=1", "names no file"},
        BadArgument{"NotKeyValue", "a.wav,loud", "not key=value"},
        BadArgument{"UnknownKey", "a.wav,speed=2", "unknown setting 'speed'"},
        BadArgument{"NegativeVolume", "a.wav,volume=-1", "volume must be"},
        BadArgument{"VolumeNotANumber", "a.wav,volume=loud", "volume must be"},
        BadArgument{"PanBeyondRight", "a.wav,pan=1.5", "pan must be a number from -1 to 1"},
        BadArgument{"PanNotFinite", "a.wav,pan=nan", "pan must be"},
        BadArgument{"NegativeDelay", "a.wav,delay=-2", "delay must be a duration"},
        BadArgument{"FadeUnit", "a.wav,fade-in=3min", "fade-in must be a duration"},
        BadArgument{"FractionalRepeat", "a.wav,repeat=1.5", "repeat must be"},
        BadArgument{"NegativeRepeat", "a.wav,repeat=-1", "repeat must be"},
        BadArgument{"SpeexQualityAbove10", "a.wav,resampler=speex:11", "speex:0 to"},
        BadArgument{"SpeexQualityEmpty", "a.wav,resampler=speex:", "speex:0 to"},
        BadArgument{"UnknownResampler", "a.wav,resampler=sinc", "resampler must be"},
        BadArgument{"EmptyItem", "a.wav,,volume=1", "not key=value"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
