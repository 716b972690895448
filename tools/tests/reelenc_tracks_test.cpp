// reelenc's sound tracks: one track per --audio, and the remux that gives an existing video new
// tracks. libreeldec must show exactly the pictures of the original file and play exactly the
// new sounds, as libsndfile reads them from the source WAV files (the format's audio coding is
// lossless); the remuxed file must carry the original's trees, palette chunks and video data bit
// for bit.
#include "ImageFile.h"
#include "ReelencFixtures.h"
#include "RunTool.h"
#include "SmkFile.h"
#include "SoundFile.h"

#include <SmackerWriter.h>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace {

namespace fs = std::filesystem;
using reelenctest::decodeAll;
using reelenctest::Decoded;

// The encoder runs as a separate process through runTool, so the tests see only what a user would:
// the exit status, the two output streams and the files it writes.
const std::string kExe = REELENC_EXE;

// A file that cannot be opened gives an empty vector and no failure here, so callers notice a
// missing output only when they decode or parse the bytes.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A WAV of a sine-like tone with some texture, `seconds` long.
void writeWav(const std::string& path, int rate, int channels, int bits, double seconds)
{
    // The fraction is dropped: 0.55 s at 11,025 Hz is 6063.75, so 6063 sample frames are written.
    // expectPlays allows for this by accepting silence after the last source sample.
    const size_t frames = size_t(rate * seconds);
    // Both sample formats are filled on each call and `bits` picks the one to write. Any value
    // other than 16 writes the 8-bit samples.
    std::vector<int16_t> s16;
    std::vector<uint8_t> u8;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            // The value stays between -0.6 and about 0.65, so neither format overflows: at most
            // about 19,400 in 16 bits, and 56 to 205 in 8 bits. The channel number changes the
            // frequency, so left and right differ and swapped channels would show up.
            const double v = std::sin(double(i) * (0.02 + 0.013 * c)) * 0.6
                + 0.05 * double(int(i * 7 + size_t(c)) % 11) / 11.0;
            s16.push_back(int16_t(v * 30000));
            u8.push_back(uint8_t(128 + int(v * 120)));
        }
    tools::WavWriter wav;
    // ASSERT_TRUE leaves only this function. The calling test records the failure but goes on, and
    // later checks there run against whatever was written.
    ASSERT_TRUE(wav.open(path, rate, channels, bits)) << wav.error();
    ASSERT_TRUE(
        bits == 16 ? wav.writeS16(s16.data(), s16.size()) : wav.writeU8(u8.data(), u8.size()));
    ASSERT_TRUE(wav.close());
}

// The samples of a WAV as libsndfile reads them, in the PCM layout of a Smacker track of `bits`.
std::vector<uint8_t> pcmOf(const std::string& path, unsigned bits)
{
    // libsndfile requires the format field to be zero when a file is opened for reading, which the
    // braces provide.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    // An unreadable file gives an empty result, which expectPlays rejects as its first step.
    if (!f)
        return {};
    // info.frames counts one sample per channel, and sf_readf_short takes its length in the same
    // unit, so the interleaved buffer needs frames times channels entries.
    std::vector<short> s(size_t(info.frames) * size_t(info.channels));
    sf_readf_short(f, s.data(), info.frames);
    sf_close(f);
    std::vector<uint8_t> out;
    for (short v : s) {
        if (bits == 16) {
            // Samples go out low byte first: 0x1234 becomes 0x34, 0x12.
            out.push_back(uint8_t(v & 0xFF));
            out.push_back(uint8_t((v >> 8) & 0xFF));
        } else {
            // libsndfile delivers 8-bit samples in the high byte of a short, centred on zero.
            // Shifting down and adding 128 restores the unsigned byte: 0x90 in the file is read as
            // 0x1000 and comes back as 0x90.
            out.push_back(uint8_t((v >> 8) + 128));
        }
    }
    return out;
}

// Expects a track to play `source` and then silence, `total` bytes in all (the source cut there
// when it is longer).
void expectPlays(const std::vector<uint8_t>& played, const std::vector<uint8_t>& source,
    size_t total, unsigned bits, const char* what)
{
    // Without this check an unreadable source WAV would leave nothing to compare, and a track that
    // is silent throughout would pass.
    ASSERT_FALSE(source.empty()) << what;
    // The size must be fixed before the comparisons, because std::equal reads `heard` bytes from
    // `played` without checking its end.
    ASSERT_EQ(played.size(), total) << what;
    const size_t heard = std::min(source.size(), total);
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + long(heard), played.begin())) << what;
    // Unsigned 8-bit sound rests at 0x80, signed 16-bit sound at zero in both bytes.
    const uint8_t silence = bits == 8 ? 0x80 : 0x00;
    EXPECT_TRUE(std::all_of(
        played.begin() + long(heard), played.end(), [&](uint8_t b) { return b == silence; }))
        << what << ": silence after the sound";
}

// Numbered pictures that change from frame to frame: a bar moving over a gradient.
std::vector<std::string> writePictures(const TempDir& dir, int count)
{
    // The paths are returned in frame order, ready to be the first arguments of an encode command.
    std::vector<std::string> paths;
    const uint32_t w = 32, h = 24;
    std::vector<uint8_t> palette(768);
    for (int i = 0; i < 256; ++i) {
        // Red alone differs in all 256 entries, so no two palette indices share a colour in the
        // PNG.
        palette[3 * size_t(i)] = uint8_t(i);
        palette[3 * size_t(i) + 1] = uint8_t(255 - i);
        palette[3 * size_t(i) + 2] = uint8_t((i * 5) & 0xFF);
    }
    for (int f = 0; f < count; ++f) {
        std::vector<uint8_t> px(w * h);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                px[y * w + x] = uint8_t(uint32_t(f * 3 + 1) > x && x + 6 > uint32_t(f * 3 + 1)
                        ? 250
                        : (x * 7 + y * 3 + uint32_t(f)) & 0x7F);
        paths.push_back(dir.file("p" + std::to_string(f) + ".png"));
        std::string error;
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_TRUE(tools::writeIndexedPng(paths.back(), px.data(), w, h, palette.data(), error))
            << error;
    }
    return paths;
}

// The remuxed file must hold the original's pictures bit for bit.
void expectSamePictureData(
    const std::vector<uint8_t>& original, const std::vector<uint8_t>& remuxed)
{
    smkcontainer::SmkContents a, b;
    std::string error;
    ASSERT_TRUE(smkcontainer::readSmk(original, a, error)) << error;
    ASSERT_TRUE(smkcontainer::readSmk(remuxed, b, error)) << error;
    EXPECT_EQ(a.header.smk4, b.header.smk4);
    EXPECT_EQ(a.header.width, b.header.width);
    EXPECT_EQ(a.header.height, b.header.height);
    EXPECT_EQ(a.header.frames, b.header.frames);
    EXPECT_EQ(a.header.frameTime, b.header.frameTime);
    EXPECT_EQ(a.header.flags, b.header.flags);
    EXPECT_EQ(a.header.treeSizes, b.header.treeSizes);
    EXPECT_EQ(a.trees, b.trees);
    // The loop below indexes both packet lists with one counter, so unequal counts must stop here.
    ASSERT_EQ(a.packets.size(), b.packets.size());
    // Pieces are a pointer and a size. Copying them to vectors compares their contents and lets
    // gtest print the bytes that differ.
    auto bytes = [](const smkcontainer::SmkContents::Piece& p) {
        return std::vector<uint8_t>(p.data, p.data + p.size);
    };
    for (size_t i = 0; i < a.packets.size(); ++i) {
        EXPECT_EQ(bytes(a.packets[i].palette), bytes(b.packets[i].palette)) << "frame " << i;
        EXPECT_EQ(bytes(a.packets[i].video), bytes(b.packets[i].video)) << "frame " << i;
        EXPECT_EQ(a.packets[i].sizeBits, b.packets[i].sizeBits) << "frame " << i;
        // Only the lowest bit is compared. In a Smacker frame's type byte it marks a palette
        // chunk, while the higher bits mark the sound tracks with data in that frame, and those
        // change with the new sound.
        EXPECT_EQ(a.packets[i].flags & 1, b.packets[i].flags & 1) << "frame " << i;
    }
}

void expectSamePictures(const Decoded& original, const Decoded& remuxed)
{
    ASSERT_TRUE(remuxed.opened);
    EXPECT_EQ(remuxed.width, original.width);
    EXPECT_EQ(remuxed.height, original.height);
    EXPECT_EQ(remuxed.frameRate, original.frameRate);
    // Equal frame counts are needed before both picture lists are indexed below.
    ASSERT_EQ(remuxed.frames, original.frames);
    for (size_t i = 0; i < original.frames; ++i) {
        EXPECT_EQ(remuxed.pictures[i], original.pictures[i]) << "frame " << i;
        EXPECT_EQ(remuxed.palettes[i], original.palettes[i]) << "frame " << i;
    }
}

TEST(ReelencTracks, OneTrackPerAudioOption)
{
    TempDir dir;
    std::vector<std::string> args = writePictures(dir, 3);
    writeWav(dir.file("voice.wav"), 22050, 2, 16, 0.3);
    writeWav(dir.file("music.wav"), 11025, 1, 8, 0.55); // longer than the pictures
    const std::string mp3 = std::string(MEDIA_DIR) + "/pad.mp3";
    args.insert(args.end(),
        {"--fps", "10", "--audio", dir.file("voice.wav"), "--audio",
            dir.file("music.wav") + ",bits=8", "--audio", mp3 + ",rate=16000,channels=1", "-o",
            dir.file("out.smk")});
    const ToolResult r = runTool(kExe, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Decoded d = decodeAll(readFile(dir.file("out.smk")));
    ASSERT_TRUE(d.opened);
    // pad.mp3 lasts 2 s: 20 frames at 10 fps, the last picture held.
    ASSERT_EQ(d.frames, 20u);
    // The expected formats stand in the order of the --audio options. The voice has no settings
    // and keeps the rate and channels of its WAV; the MP3 takes those it is given and comes out as
    // 16-bit.
    const struct {
        uint32_t rate, channels, bits;
    } formats[] = {{22050, 2, 16}, {11025, 1, 8}, {16000, 1, 16}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(d.tracks[k].sampleRate, formats[k].rate) << "track " << k;
        EXPECT_EQ(d.tracks[k].channelCount, formats[k].channels) << "track " << k;
        EXPECT_EQ(d.tracks[k].bitsPerSample, formats[k].bits) << "track " << k;
    }
    // Smacker has seven track slots; an unused one has a sample rate of zero.
    for (size_t k = 3; k < 7; ++k)
        EXPECT_EQ(d.tracks[k].sampleRate, 0u) << "track " << k;
    // Two seconds of 22,050 Hz stereo are 2 * 44,100 samples of 2 bytes, 176,400 in all. Only the
    // first 0.3 s hold the voice, the rest must be silence.
    expectPlays(d.played[0], pcmOf(dir.file("voice.wav"), 16), 2 * 44100 * 2, 16, "track 0");
    expectPlays(d.played[1], pcmOf(dir.file("music.wav"), 8), 2 * 11025, 8, "track 1");
    // Only the length is checked, 64,000 bytes, since the resampled sound has no source samples to
    // be compared with byte for byte.
    EXPECT_EQ(d.played[2].size(), 2u * 16000 * 2) << "track 2: 2 s resampled to 16,000 Hz mono";
}

// One input file for the remux test, given as a function because the temporary directory exists
// only once the test runs.
struct RemuxInput {
    // Also becomes the suffix of the test's name, so it must be unique in the suite and hold only
    // letters, digits and underscores.
    const char* name;
    // Writes the file to remux into `path`.
    std::function<void(const TempDir&, const std::string& path)> make;
};

// gtest finds this overload by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const RemuxInput& c, std::ostream* os)
{
    *os << c.name;
}

class ReelencRemux : public testing::TestWithParam<RemuxInput> { };

TEST_P(ReelencRemux, ReplacesTheSoundAndKeepsThePicturesBitForBit)
{
    TempDir dir;
    // A failed assertion inside `make` returns only from that function. If it left no file,
    // `original` is empty and the check on `before.opened` ends the test.
    GetParam().make(dir, dir.file("in.smk"));
    const std::vector<uint8_t> original = readFile(dir.file("in.smk"));
    const Decoded before = decodeAll(original);
    ASSERT_TRUE(before.opened);
    ASSERT_GT(before.frames, 2u);
    const double fps = double(before.frameRate); // whole frames a second in these files

    // A voice shorter than the video, 8-bit music longer than it.
    const double seconds = double(before.frames) / fps;
    // The two lengths cover both ways a sound can miss the end of the video: for 8 frames at 10
    // fps the voice lasts 0.4 s and must be padded, while the music lasts 1.2 s and must be cut.
    writeWav(dir.file("voice.wav"), 22050, 1, 16, seconds * 0.5);
    writeWav(dir.file("music.wav"), 11025, 2, 8, seconds + 0.4);
    const ToolResult r = runTool(kExe,
        {"--remux", dir.file("in.smk"), "--audio", dir.file("voice.wav"), "--audio",
            dir.file("music.wav") + ",bits=8", "-o", dir.file("out.smk")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Cutting the music is a warning, not an error: the exit status above is 0 and the message
    // goes to the error stream.
    EXPECT_NE(r.err.find("longer than the video"), std::string::npos) << r.err;

    const std::vector<uint8_t> remuxed = readFile(dir.file("out.smk"));
    expectSamePictureData(original, remuxed);
    const Decoded after = decodeAll(remuxed);
    expectSamePictures(before, after);
    EXPECT_EQ(after.tracks[0].sampleRate, 22050u);
    // The encoded input has a 22,050 Hz stereo track 0, so there it is the channel count, not the
    // rate, that proves the old track was replaced.
    EXPECT_EQ(after.tracks[0].channelCount, 1u);
    EXPECT_EQ(after.tracks[1].sampleRate, 11025u);
    EXPECT_EQ(after.tracks[1].channelCount, 2u);
    EXPECT_EQ(after.tracks[1].bitsPerSample, 8u);
    for (size_t k = 2; k < 7; ++k)
        EXPECT_EQ(after.tracks[k].sampleRate, 0u) << "track " << k;
    const size_t frames = after.frames;
    // Rounds up to whole sample frames: 5 video frames at 10 fps and 11,025 Hz are 5512.5, so 5513
    // frames or 11,026 bytes. Subtracting 1e-6 keeps floating-point noise from pushing an exact
    // result up by one. A sample frame is 2 bytes for both tracks, 16-bit mono and 8-bit stereo.
    auto bytesOver = [&](double rate, size_t frameBytes) {
        return size_t(std::ceil(double(frames) * rate / fps - 1e-6)) * frameBytes;
    };
    expectPlays(
        after.played[0], pcmOf(dir.file("voice.wav"), 16), bytesOver(22050, 2), 16, "the voice");
    expectPlays(after.played[1], pcmOf(dir.file("music.wav"), 8), bytesOver(11025, 2), 8,
        "the music, cut at the end of the video");
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReelencRemux,
    testing::Values(RemuxInput{"EncodedByReelenc",
                        [](const TempDir& dir, const std::string& path) {
                            std::vector<std::string> args = writePictures(dir, 8);
                            // The sound is shorter than the 0.8 s of pictures, so it does not
                            // lengthen the video.
                            writeWav(dir.file("original.wav"), 22050, 2, 16, 0.7);
                            args.insert(args.end(),
                                {"--fps", "10", "--quality", "60", "--audio",
                                    dir.file("original.wav"), "-o", path});
                            const ToolResult r = runTool(kExe, args);
                            ASSERT_EQ(r.exitCode, 0) << r.err;
                        }},
        // Another writer's layout: SMK2, a ring frame, flag bits other decoders read, audio on
        // track 0 and padding at the end of the video data.
        RemuxInput{"Smk2WithARingFrame",
            [](const TempDir&, const std::string& path) {
                smkwriter::PictureSequence seq;
                seq.width = 16;
                seq.height = 12;
                seq.frameRate = 100;
                seq.smk4 = false;
                seq.ringFrame = true;
                seq.sampleRate = 8000;
                for (int f = 0; f < 5; ++f) {
                    smkwriter::PictureFrame frame;
                    // Each frame shifts the pattern by 5 modulo 7, so successive pictures differ
                    // in every pixel.
                    for (uint32_t p = 0; p < 16 * 12; ++p)
                        frame.pixels.push_back(uint8_t((p + uint32_t(f) * 5) % 7));
                    // Only frames 0 and 3 bring a palette. The remux must therefore also preserve
                    // which frames have none.
                    if (f == 0 || f == 3)
                        for (int i = 0; i < 256; ++i)
                            frame.palette.push_back(
                                {uint8_t(i), uint8_t(40 * f), uint8_t(255 - i)});
                    // The first frame carries 10 bytes more than the others, so the sound is not
                    // split evenly over the frames.
                    frame.pcm.assign(f == 0 ? 810 : 800, uint8_t(0x70 + f));
                    seq.frames.push_back(frame);
                }
                // The copy brings along the palette and sound of frame 0; the next line replaces
                // the sound.
                seq.frames.push_back(seq.frames[0]); // the ring frame
                seq.frames.back().pcm.assign(800, 0x80);
                smkwriter::File file = smkwriter::describeSequence(seq);
                // expectSamePictureData compares the header flags as a whole, so a remux that
                // dropped these bits would fail there.
                file.extraFlags = 6;
                const std::vector<uint8_t> bytes = smkwriter::write(file);
                // The temporary stream is destroyed at the end of this statement, which flushes
                // and closes the file before the test reads it.
                std::ofstream(path, std::ios::binary)
                    .write(
                        reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            }}),
    [](const testing::TestParamInfo<RemuxInput>& row) { return std::string(row.param.name); });

TEST(ReelencTracks, RemuxKeepsTheTracksItIsToldTo)
{
    TempDir dir;
    std::vector<std::string> args = writePictures(dir, 6);
    writeWav(dir.file("original.wav"), 22050, 2, 16, 0.6);
    args.insert(
        args.end(), {"--fps", "10", "--audio", dir.file("original.wav"), "-o", dir.file("in.smk")});
    ASSERT_EQ(runTool(kExe, args).exitCode, 0);
    // A rate unlike the original's 22,050 Hz makes it plain which track landed in which slot: the
    // kept one stays at 0 and the new one takes 1.
    writeWav(dir.file("voice.wav"), 16000, 1, 16, 0.6);
    const ToolResult r = runTool(kExe,
        {"--remux", dir.file("in.smk"), "--keep-audio", "--audio", dir.file("voice.wav"), "-o",
            dir.file("out.smk")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("sound track 0: kept"), std::string::npos) << r.out;
    const Decoded before = decodeAll(readFile(dir.file("in.smk")));
    const Decoded after = decodeAll(readFile(dir.file("out.smk")));
    expectSamePictures(before, after);
    EXPECT_EQ(after.tracks[0].sampleRate, 22050u);
    // The comparison is with the decoded sound of the input file, not with the WAV, so it covers
    // the padding as well.
    EXPECT_EQ(after.played[0], before.played[0]) << "the original track, as it was";
    EXPECT_EQ(after.tracks[1].sampleRate, 16000u);
    // Six frames at 10 fps are 0.6 s, or 9600 samples of 2 bytes at 16,000 Hz.
    expectPlays(after.played[1], pcmOf(dir.file("voice.wav"), 16), 9600u * 2, 16, "the voice");
}

// One command line that must fail. `args` is a function because the paths depend on the test's own
// temporary directory.
struct TrackFailure {
    const char* name;
    std::function<std::vector<std::string>(const TempDir&)> args;
    // Looked up as a substring of the error output. Messages that name a file start at the file
    // name, since the directory before it differs from run to run.
    const char* message;
};

void PrintTo(const TrackFailure& c, std::ostream* os)
{
    *os << c.name;
}

class ReelencTracksFail : public testing::TestWithParam<TrackFailure> { };

// All input files are made for every case, whether it uses them or not, so a case is no more than
// its arguments and the expected message.
TEST_P(ReelencTracksFail, WithExitStatus1AndNoFile)
{
    TempDir dir;
    std::vector<std::string> args = writePictures(dir, 3);
    writeWav(dir.file("a.wav"), 8000, 1, 16, 0.3);
    args.insert(
        args.end(), {"--fps", "10", "--audio", dir.file("a.wav"), "-o", dir.file("in.smk")});
    ASSERT_EQ(runTool(kExe, args).exitCode, 0);
    const std::vector<uint8_t> whole = readFile(dir.file("in.smk"));
    // Half of a valid file keeps the signature at its start but lacks later frame data, so the
    // reader gets past the check that stops notes.txt and fails on a frame.
    std::ofstream(dir.file("cut.smk"), std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size() / 2));
    std::ofstream(dir.file("notes.txt")) << "not a video at all, just some words in a file";

    const ToolResult r = runTool(kExe, GetParam().args(dir));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // No file name may contain "out", which also catches partial output under a name derived from
    // out.smk. Input files added to this test must therefore avoid those letters in their names.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("out"), std::string::npos)
            << "left behind: " << entry.path();
}

// Builds a remux command with `tracks` copies of the same sound; zero gives a command without
// --audio. The output must keep "out" in its name for the check on files left behind to work.
std::vector<std::string> remuxOf(
    const TempDir& d, const std::string& input, int tracks, std::vector<std::string> more = {})
{
    std::vector<std::string> args{"--remux", input};
    for (int k = 0; k < tracks; ++k)
        args.insert(args.end(), {"--audio", d.file("a.wav")});
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-o", d.file("out.smk")});
    return args;
}

// In NoFreeTrack, in.smk already holds one track, so keeping it leaves six of the seven slots and
// the seven new sounds do not fit.
INSTANTIATE_TEST_SUITE_P(Cases, ReelencTracksFail,
    testing::Values(TrackFailure{"NotASmackerFile",
                        [](const TempDir& d) { return remuxOf(d, d.file("notes.txt"), 1); },
                        "notes.txt is not a Smacker file reelenc can read: it does not start with "
                        "SMK2 or SMK4"},
        TrackFailure{"CutFile", [](const TempDir& d) { return remuxOf(d, d.file("cut.smk"), 1); },
            "cut.smk is not a Smacker file reelenc can read: frame"},
        TrackFailure{"MissingFile",
            [](const TempDir& d) { return remuxOf(d, d.file("gone.smk"), 1); }, "cannot open"},
        TrackFailure{"NoSound", [](const TempDir& d) { return remuxOf(d, d.file("in.smk"), 0); },
            "--remux needs the new sound tracks"},
        TrackFailure{"NoFreeTrack",
            [](const TempDir& d) { return remuxOf(d, d.file("in.smk"), 7, {"--keep-audio"}); },
            "the video keeps 1 sound track, which leaves room for 6 more, not 7"},
        TrackFailure{"RemuxWithQuality",
            [](const TempDir& d) {
                return remuxOf(d, d.file("in.smk"), 1, {"--quality", "50"});
            },
            "excludes"},
        TrackFailure{"EightTracks",
            [](const TempDir& d) {
                // A single picture is enough here, and eight sounds are one more than the format's
                // seven slots.
                std::vector<std::string> args{d.file("p0.png")};
                for (int k = 0; k < 8; ++k)
                    args.insert(args.end(), {"--audio", d.file("a.wav")});
                args.insert(args.end(), {"-o", d.file("out.smk")});
                return args;
            },
            "at most 7 sound tracks"},
        TrackFailure{"UnknownTrackSetting",
            [](const TempDir& d) {
                // The picture and the WAV both exist, so only the setting after the comma can
                // cause the failure.
                return std::vector<std::string>{d.file("p0.png"), "--audio",
                    d.file("a.wav") + ",volume=2", "-o", d.file("out.smk")};
            },
            "unknown setting 'volume' (known: rate, channels, bits)"},
        TrackFailure{"TrackRateOutOfRange",
            [](const TempDir& d) {
                return std::vector<std::string>{d.file("p0.png"), "--audio",
                    d.file("a.wav") + ",rate=900", "-o", d.file("out.smk")};
            },
            "rate must be 4000 to 192000, not '900'"}),
    [](const testing::TestParamInfo<TrackFailure>& row) { return std::string(row.param.name); });

} // namespace
