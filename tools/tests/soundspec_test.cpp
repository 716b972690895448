/*
 * Checks parseSoundSpec, which turns an argument such as a.wav,volume=1.5 into a file name and
 * settings laid over the defaults passed in. Three tests cover accepted arguments: a bare file, a
 * list of keys, and a file name that itself holds a comma. A table of bad arguments then runs
 * through one parameterised test, which wants a false result and an error text containing the
 * row's message.
 */
#include "SoundSpec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using std::chrono::microseconds;

TEST(SoundSpec, FileAloneTakesTheDefaults)
{
    SoundSettings defaults;
    defaults.volume = 0.5f;
    defaults.plays = 3;
    SoundSpec spec;
    std::string error;
    ASSERT_TRUE(parseSoundSpec("music.mp3", defaults, spec, error)) << error;
    EXPECT_EQ(spec.file, "music.mp3");
    EXPECT_EQ(spec.settings.volume, 0.5f);
    EXPECT_EQ(spec.settings.plays, 3);
}

TEST(SoundSpec, EveryKeyOverridesItsDefault)
{
    SoundSpec spec;
    std::string error;
    ASSERT_TRUE(parseSoundSpec("a.wav,volume=1.5,pan=-0.25,fade-in=200ms,fade-out=1s,repeat=0,"
                               "delay=2.5,resampler=speex:9",
        SoundSettings{}, spec, error))
        << error;
    const SoundSettings& s = spec.settings;
    EXPECT_EQ(spec.file, "a.wav");
    EXPECT_FLOAT_EQ(s.volume, 1.5f);
    EXPECT_FLOAT_EQ(s.pan, -0.25f);
    EXPECT_EQ(s.fadeIn, microseconds(200000));
    EXPECT_EQ(s.fadeOut, microseconds(1000000));
    EXPECT_EQ(s.plays, 0);
    // A time without a unit counts as seconds, so 2.5 becomes 2500000 microseconds.
    EXPECT_EQ(s.delay, microseconds(2500000));
    EXPECT_EQ(s.resampler, ResamplerKind::Speex);
    EXPECT_EQ(s.quality, 9);

    // spec still holds Speex from the first call, so the check below passes only if this call
    // writes the resampler.
    ASSERT_TRUE(parseSoundSpec("a.wav,resampler=sdl", SoundSettings{}, spec, error));
    EXPECT_EQ(spec.settings.resampler, ResamplerKind::Sdl);
}

TEST(SoundSpec, AnExistingFileNameWithACommaIsTakenWhole)
{
    const auto path = std::filesystem::temp_directory_path() / "sound,with comma.wav";
    // The temporary stream closes at the end of this statement, so the file exists when the parser
    // runs; otherwise the text after the comma would be read as a setting.
    std::ofstream(path).put('x');
    SoundSpec spec;
    std::string error;
    // EXPECT rather than ASSERT, so that a failure still reaches the removal of the file.
    EXPECT_TRUE(parseSoundSpec(path.string(), SoundSettings{}, spec, error)) << error;
    EXPECT_EQ(spec.file, path.string());
    std::filesystem::remove(path);
}

struct BadSpec {
    const char* name;
    const char* argument;
    const char* message; // a part of the error text
};

class SoundSpecErrors : public testing::TestWithParam<BadSpec> { };

TEST_P(SoundSpecErrors, AreRefusedWithAReason)
{
    SoundSpec spec;
    std::string error;
    EXPECT_FALSE(parseSoundSpec(GetParam().argument, SoundSettings{}, spec, error));
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// The names become test names, so they must be unique and alphanumeric. NaN needs its own row: it
// compares false with both bounds, so a check for below -1 or above 1 alone would accept it.
INSTANTIATE_TEST_SUITE_P(Arguments, SoundSpecErrors,
    testing::Values(BadSpec{"NoFile", ",volume=1", "names no file"},
        BadSpec{"NotKeyValue", "a.wav,loud", "not key=value"},
        BadSpec{"UnknownKey", "a.wav,speed=2", "unknown setting 'speed'"},
        BadSpec{"NegativeVolume", "a.wav,volume=-1", "volume must be"},
        BadSpec{"VolumeNotANumber", "a.wav,volume=loud", "volume must be"},
        BadSpec{"PanBeyondRight", "a.wav,pan=1.5", "pan must be a number from -1 to 1"},
        BadSpec{"PanNotFinite", "a.wav,pan=nan", "pan must be"},
        BadSpec{"NegativeDelay", "a.wav,delay=-2", "delay must be a duration"},
        BadSpec{"FadeUnit", "a.wav,fade-in=3min", "fade-in must be a duration"},
        BadSpec{"FractionalRepeat", "a.wav,repeat=1.5", "repeat must be"},
        BadSpec{"NegativeRepeat", "a.wav,repeat=-1", "repeat must be"},
        BadSpec{"SpeexQualityAbove10", "a.wav,resampler=speex:11", "speex:0 to"},
        BadSpec{"SpeexQualityEmpty", "a.wav,resampler=speex:", "speex:0 to"},
        BadSpec{"UnknownResampler", "a.wav,resampler=sinc", "resampler must be"},
        BadSpec{"EmptyItem", "a.wav,,volume=1", "not key=value"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
