// reelenc: encodes PNG pictures or a YUV4MPEG2 stream, and up to seven sound tracks, into a
// Smacker video; or writes an existing video again with new sound tracks.
//
//   reelenc [options] FRAMES... -o OUT.smk
//   some-video-tool ... | reelenc [options] - -o OUT.smk
//   reelenc --remux IN.smk --audio voice.wav [--audio music.wav] [--keep-audio] -o OUT.smk
//   reelenc --frames 'shots/frame_%04d.png' --fps 15 --audio voice.wav -o intro.smk
#include "Arguments.h"
#include "Edges.h"
#include "Encoder.h"
#include "FileNames.h"
#include "Input.h"
#include "OutputFile.h"
#include "RecentRate.h"
#include "Remux.h"
#include "Terminal.h"
#include "Yuv4mpeg.h"

#include <CLI/CLI.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Prints the message to stderr with the program's name and returns 1, so a caller can report an
// error and leave with the failing exit status in one `return fail(...)`.
int fail(const std::string& message)
{
    std::fprintf(stderr, "reelenc: %s\n", message.c_str());
    return 1;
}

// Groups digits in threes from the right. Working backwards means an inserted comma never shifts
// the positions still to be visited: for 1234567 the commas go in at 4 and then at 1, giving
// 1,234,567. Numbers of three digits or fewer never enter the loop.
std::string withCommas(uint64_t v)
{
    std::string s = std::to_string(v);
    for (size_t i = s.size(); i > 3; i -= 3)
        s.insert(i - 3, ",");
    return s;
}

bool readWhole(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    std::ifstream in(tools::pathFromUtf8(path), std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Stream buffer iterators copy the bytes unformatted; formatted extraction would skip those
    // that look like white space.
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

void printTrack(unsigned track, const reelenc::PcmFormat& format, const char* how)
{
    std::printf("  sound track %u: %u Hz, %u-bit %s%s\n", track, format.rate, format.bits,
        format.channels == 2 ? "stereo" : "mono", how);
}

// The remux: the pictures of an existing file, new sound tracks.
int remux(const std::string& inputPath, const std::vector<reelenc::Pcm>& sounds,
    const std::vector<std::string>& names, bool keepTracks, const std::string& output, bool quiet)
{
    std::string error;
    std::vector<uint8_t> input;
    if (!readWhole(inputPath, input, error))
        return fail(error);
    reelenc::RemuxResult result;
    if (!reelenc::remux(input, sounds, keepTracks, result, error)) {
        // A failure that leaves both the width and the frame count at zero is reported as an
        // unreadable input; with either one filled in, the message blames the remux instead.
        if (result.width == 0 && result.frames == 0)
            return fail(inputPath + " is not a Smacker file reelenc can read: " + error);
        return fail("cannot remux " + inputPath + ": " + error);
    }
    // secondsCut is indexed like `sounds`. The notice goes to stderr before the quiet check, so
    // --quiet does not hide sound that was cut.
    for (size_t s = 0; s < sounds.size(); ++s)
        if (result.secondsCut[s] > 0)
            std::fprintf(stderr,
                "reelenc: the sound %s is %.2f s longer than the video; its end is left out\n",
                names[s].c_str(), result.secondsCut[s]);
    if (!reelenc::writeAtomically(output, result.file, error))
        return fail(error);
    if (quiet)
        return 0;
    std::printf("reelenc: wrote %s: the pictures of %s (%u x %u, %zu frames at %g fps), %s bytes\n",
        output.c_str(), inputPath.c_str(), result.width, result.height, result.frames, result.fps,
        withCommas(result.file.size()).c_str());
    for (unsigned k : result.keptTracks)
        std::printf("  sound track %u: kept\n", k);
    // newTracks gives the track number each new sound received, which need not be its place on the
    // command line when tracks of the input were kept.
    for (size_t s = 0; s < sounds.size(); ++s)
        printTrack(result.newTracks[s], sounds[s].format, (", from " + names[s]).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    tools::Arguments arguments(argc, argv);
    CLI::App app{"Encodes PNG pictures or a YUV4MPEG2 stream, and up to seven sound tracks, "
                 "into a Smacker video; or gives a Smacker video new sound tracks (--remux)."};
    std::vector<std::string> frameFiles;
    std::string pattern;
    // -1 stands for "not given" and goes to expandPattern as it is.
    long start = -1;
    std::string output;
    double fps = 15.0;
    int32_t frameTime = 0;
    int version = 4;
    std::vector<std::string> audioArgs;
    std::string remuxPath;
    bool keepAudio = false;
    // Zero for the rate or the channels means the sound file's own value; the bit depth has a real
    // default instead.
    uint32_t rate = 0;
    unsigned bits = 16;
    unsigned channels = 0;
    double dataRate = 250000;
    double percent = 0;
    int quality = -1;
    double peak = 3.0;
    bool dither = false;
    bool onePalette = false;
    bool pad = false;
    bool crop = false;
    bool quiet = false;

    app.add_option("FRAMES", frameFiles,
        "PNG pictures, in order, or one YUV4MPEG2 stream (- for standard input)");
    auto* patternOpt = app.add_option("--frames", pattern,
        "a printf-style pattern of numbered PNG pictures, such as shot_%04d.png");
    app.add_option("--start", start, "first number of --frames (default: 0 or 1, whichever exists)")
        ->needs(patternOpt);
    app.add_option("-o,--output", output, "the Smacker file to write")->required();
    auto* fpsOpt = app.add_option("--fps", fps, "frames per second (default 15)");
    auto* frameTimeOpt = app.add_option("--frame-time", frameTime,
        "the header's frame-rate field as stored: ms per frame, or negative 10-microsecond units");
    app.add_option("--version", version, "2 for SMK2, 4 for SMK4 (default)")
        ->check(CLI::IsMember({2, 4}));
    auto* audioOpt = app.add_option("--audio", audioArgs,
        "a sound track, once per track (up to 7): a WAV or MP3 file, and its own settings as "
        "FILE,rate=HZ,channels=N,bits=N");
    app.add_option("--rate", rate, "sample rate of the tracks (default: each file's)")
        ->check(CLI::Range(4000u, 192000u))
        ->needs(audioOpt);
    app.add_option("--bits", bits, "8 or 16 bits per sample of the tracks (default 16)")
        ->check(CLI::IsMember({8u, 16u}))
        ->needs(audioOpt);
    app.add_option("--channels", channels, "1 or 2 channels of the tracks (default: each file's)")
        ->check(CLI::IsMember({1u, 2u}))
        ->needs(audioOpt);
    auto* rateOpt = app.add_option(
        "--data-rate", dataRate, "target bytes per second over the whole file (default 250,000)");
    auto* percentOpt = app.add_option(
        "--percent", percent, "target size as a percentage of the uncompressed source");
    auto* qualityOpt = app.add_option("--quality", quality, "constant quality, 0 to 100")
                           ->check(CLI::Range(0, 100));
    // Quality, percentage and data rate are three ways to set the same thing, so each pair is
    // ruled out. An exclusion works in both directions, so the last pair needs stating only once.
    rateOpt->excludes(percentOpt)->excludes(qualityOpt);
    percentOpt->excludes(qualityOpt);
    app.add_option("--peak-multiple", peak,
        "no second of the file above this multiple of the data rate (default 3)");
    app.add_flag("--dither", dither, "dither the pictures to the palette (costs compression)");
    app.add_flag("--one-palette", onePalette,
        "one palette for the whole video, no new palette at scene cuts");
    auto* padOpt = app.add_flag("--pad", pad,
        "pad pictures whose size is not a multiple of 4, repeating the last column and row");
    app.add_flag("--crop", crop, "crop pictures whose size is not a multiple of 4")
        ->excludes(padOpt);
    app.add_flag("-q,--quiet", quiet, "no progress line and no summary");
    auto* remuxOpt = app.add_option("--remux", remuxPath,
        "write the pictures of this Smacker file, bit for bit, with the --audio tracks");
    app.add_flag("--keep-audio", keepAudio,
           "with --remux: keep the file's sound tracks and add the --audio tracks beside them")
        ->needs(remuxOpt);
    // A remux takes its pictures from the existing file, so options that shape pictures or timing
    // are refused instead of being silently ignored. --start needs no entry, as it requires
    // --frames, which is excluded here. The sound options stay allowed.
    for (CLI::Option* o : {patternOpt, fpsOpt, frameTimeOpt, rateOpt, percentOpt, qualityOpt})
        remuxOpt->excludes(o);
    // These options have no pointer kept, so they are looked up by name. get_option throws for an
    // unregistered name, and this runs outside the try block below: an option renamed above must
    // be renamed here too.
    for (const char* name : {"FRAMES", "--version", "--peak-multiple", "--dither", "--one-palette",
             "--pad", "--crop"})
        remuxOpt->excludes(app.get_option(name));
    try {
        app.parse(arguments.count(), arguments.values());
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help text or the error. Asking for help gives 0, and the parser's
        // various error codes all become 1, the same status that fail() returns.
        return app.exit(e) == 0 ? 0 : 1;
    }

    std::string error;
    // Checked before loading, so that a surplus track costs no decoding.
    if (audioArgs.size() > 7)
        return fail(
            "the format holds at most 7 sound tracks, not " + std::to_string(audioArgs.size()));
    std::vector<reelenc::Pcm> sounds(audioArgs.size());
    // The shared --rate, --channels and --bits values go in with every track, beside the argument
    // that may carry settings of its own. Loading happens ahead of the branch below because
    // remuxing and encoding both use the result.
    for (size_t k = 0; k < audioArgs.size(); ++k)
        if (!reelenc::loadTrack(audioArgs[k], {rate, channels, bits}, sounds[k], error))
            return fail(error);
    if (remuxOpt->count()) {
        // Encoding works without sound, but a remux needs at least one new track, even with
        // --keep-audio.
        if (audioArgs.empty())
            return fail("--remux needs the new sound tracks, one --audio each");
        return remux(remuxPath, sounds, audioArgs, keepAudio, output, quiet);
    }

    if (!pattern.empty()) {
        if (!frameFiles.empty())
            return fail("give either picture files or --frames, not both");
        // The expanded names land in the same list as the positional ones, so the code below does
        // not care which way the pictures were given.
        if (!reelenc::expandPattern(pattern, start, frameFiles, error))
            return fail(error);
    }
    if (frameFiles.empty())
        return fail("no pictures given (a list of PNG files, --frames PATTERN, or a YUV4MPEG2 "
                    "stream)");

    // A YUV4MPEG2 stream is read and checked whole before anything is encoded; its frame rate
    // is the default one. Only a single input is looked into for the stream's signature.
    std::unique_ptr<reelenc::FrameSource> frames;
    if (std::any_of(frameFiles.begin(), frameFiles.end(), [&](const std::string& f) {
            // With several inputs the names alone are tested, so a long list of PNG files is not
            // opened here, yet a "-" or a .y4m name among them is still noticed and refused below.
            return reelenc::isYuv4mpegInput(f, frameFiles.size() == 1);
        })) {
        if (frameFiles.size() != 1)
            return fail("a YUV4MPEG2 stream is the only input: give it alone");
        auto stream = reelenc::Yuv4mpegFrames::open(frameFiles[0], error);
        if (!stream)
            return fail(error);
        // An explicit --fps or --frame-time wins over the stream. A header without a rate gives 0,
        // which leaves the default of 15 in place.
        if (!fpsOpt->count() && !frameTimeOpt->count() && stream->fps() > 0)
            fps = stream->fps();
        // The rate has to be read before this move, since `stream` is null afterwards.
        frames = std::move(stream);
    } else {
        frames = std::make_unique<reelenc::PngFrames>(frameFiles);
    }

    reelenc::EncodeOptions options;
    options.smk4 = version == 4;
    if (frameTimeOpt->count()) {
        // Zero is refused before the division below. Positive values are milliseconds, so 40 gives
        // 25 fps; negative ones are units of 10 microseconds, so -4000 also gives 25 fps. The
        // negation is done on a double, because the lowest int32_t has no positive counterpart.
        // With --fps given too, the field is stored as asked and the stated rate stays in
        // options.fps.
        if (frameTime == 0)
            return fail("the frame-time field must not be 0");
        options.frameTimeField = frameTime;
        if (!fpsOpt->count())
            fps = frameTime > 0 ? 1000.0 / frameTime : 100000.0 / -double(frameTime);
    }
    options.fps = fps;
    // The parser lets at most one of these options through, so the order of the tests does not
    // matter. With none given, the default data rate applies and the mode keeps its initial value.
    if (qualityOpt->count()) {
        options.mode = reelenc::RateMode::Quality;
        options.quality = quality;
    } else if (percentOpt->count()) {
        options.mode = reelenc::RateMode::Percent;
        options.percent = percent;
    } else {
        options.dataRate = dataRate;
    }
    options.peakMultiple = peak;
    options.dither = dither;
    options.sceneCuts = !onePalette;

    const bool terminal = !quiet && tools::stderrIsTerminal();
    // Started after the sounds are loaded and the input is opened, so the time printed at the end
    // leaves those steps out.
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // Length of the progress line on screen. Zero also means that none was printed, which decides
    // about the closing newline after encoding.
    size_t lastLength = 0;
    reelenc::RecentRate speed;
    auto progress = [&](const reelenc::Progress& p) {
        if (!terminal)
            return;
        // Every frame feeds the speed estimate, though only every fourth frame and the last one
        // are printed.
        speed.add(p.attempt, p.frame, elapsed());
        if (p.frame % 4 != 0 && p.frame != p.frames)
            return;
        char line[160];
        const int n = std::snprintf(line, sizeof line, "\rframe %zu of %zu%s, %.1f fps, %s bytes",
            p.frame, p.frames,
            p.attempt > 1 ? (" (pass " + std::to_string(p.attempt) + ")").c_str() : "",
            speed.perSecond(), withCommas(p.bytes).c_str());
        // The carriage return overwrites the old line without erasing it, so a shorter line is
        // padded with spaces: after 60 characters, a line of 55 gets 5 more. Otherwise the old
        // tail would remain visible.
        std::fprintf(
            stderr, "%s%*s", line, lastLength > size_t(n) ? int(lastLength - size_t(n)) : 0, "");
        lastLength = size_t(n);
    };

    // The wrapper is built in any case but used only with --pad or --crop; without them its Crop
    // mode has no effect, because `source` then refers to the frames themselves.
    reelenc::EdgeFrames edged(*frames, pad ? reelenc::EdgeMode::Pad : reelenc::EdgeMode::Crop);
    reelenc::FrameSource& source = pad || crop ? static_cast<reelenc::FrameSource&>(edged) : *frames;
    reelenc::EncodeResult result;
    const bool ok = reelenc::encode(source, sounds, options, result, error, progress);
    // Ends the progress line, so that an error or the summary starts on a line of its own.
    if (terminal && lastLength)
        std::fprintf(stderr, "\n");
    if (!ok)
        return fail(error);
    if (!reelenc::writeAtomically(output, result.file, error))
        return fail(error);
    // Comes before the quiet check, so the warning appears even with --quiet.
    if (result.uncodedColumns || result.uncodedRows) {
        // The format paints 4 x 4 blocks only: say which lines it leaves to palette entry 0.
        auto lines = [](uint32_t n, const char* what) {
            return n == 0 ? std::string()
                : n == 1  ? std::string("the last ") + what
                          : "the last " + std::to_string(n) + " " + what + "s";
        };
        // Two columns and one row left over read "the last 2 columns and the last row"; a
        // direction with nothing left over adds no text.
        std::string outside = lines(result.uncodedColumns, "column");
        if (result.uncodedRows)
            outside += (outside.empty() ? "" : " and ") + lines(result.uncodedRows, "row");
        std::fprintf(stderr,
            "reelenc: warning: %u x %u is not a multiple of 4 each way: outside the format's "
            "4 x 4 blocks (%s), every decoder shows one colour per palette; --pad or --crop "
            "make a multiple of 4\n",
            result.width, result.height, outside.c_str());
    }
    if (quiet)
        return 0;

    const uint64_t total
        = result.blocks[0] + result.blocks[1] + result.blocks[2] + result.blocks[3];
    auto share = [&](unsigned kind) {
        // The test for zero avoids a division by zero when no blocks were counted.
        return total ? 100.0 * double(result.blocks[kind]) / double(total) : 0.0;
    };
    std::printf("reelenc: wrote %s: %u x %u, %zu frames at %g fps, %s bytes (%s bytes/s)\n",
        output.c_str(), result.width, result.height, result.frames, options.fps,
        withCommas(result.file.size()).c_str(),
        withCommas(uint64_t(std::llround(result.bytesPerSecond))).c_str());
    // The comparison also guards the unsigned subtraction, which would wrap round if the source
    // had more frames.
    if (result.frames > result.sourceFrames)
        std::printf(
            "  the sound is longer than the pictures: the last picture holds for %zu more frames\n",
            result.frames - result.sourceFrames);
    char psnr[32];
    // PSNR is infinite when the pictures match exactly, as the error it divides by is then zero.
    if (std::isinf(result.psnr))
        std::snprintf(psnr, sizeof psnr, "lossless");
    else
        std::snprintf(psnr, sizeof psnr, "%.2f dB", result.psnr);
    std::printf("  %.3f bits per pixel, PSNR %s, %u palette%s, %u pass%s\n", result.bitsPerPixel,
        psnr, result.palettes, result.palettes == 1 ? "" : "s", result.attempts,
        result.attempts == 1 ? "" : "es");
    std::printf("  blocks: %.1f %% skip, %.1f %% fill, %.1f %% mono, %.1f %% full\n",
        share(reelenc::kSkip), share(reelenc::kFill), share(reelenc::kMono), share(reelenc::kFull));
    // Tracks are numbered from 0 in the order of the --audio options.
    for (size_t k = 0; k < sounds.size(); ++k)
        printTrack(unsigned(k), sounds[k].format, "");
    if (!sounds.empty())
        std::printf("  sound: %s bytes\n", withCommas(result.audioBytes).c_str());
    std::printf("  %.1f s\n", elapsed());
    return 0;
}
