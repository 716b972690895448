// reelenc: encodes PNG pictures and an optional sound into a Smacker video.
//
//   reelenc [options] FRAMES... -o OUT.smk
//   reelenc --frames 'shots/frame_%04d.png' --fps 15 --audio voice.wav -o intro.smk
#include "Encoder.h"
#include "Input.h"
#include "RecentRate.h"
#include "Terminal.h"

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
#include <string>
#include <vector>

namespace {

int fail(const std::string& message)
{
    std::fprintf(stderr, "reelenc: %s\n", message.c_str());
    return 1;
}

// Writes the file under a temporary name beside the target and renames it into place, so that
// a failed run leaves nothing half-written at the target.
bool writeAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        // At most 1 GiB a call: Windows' write() counts in 32 bits.
        const size_t chunk = std::min<size_t>(bytes.size() - done, size_t(1) << 30);
        const auto n = ::write(fd, bytes.data() + done, static_cast<unsigned>(chunk));
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                errno = EIO; // no progress: stop rather than retry forever
            break;
        }
        done += size_t(n);
    }
#ifdef _WIN32
    const bool written = done == bytes.size(); // Windows files have no mode bits to widen
#else
    const bool written = done == bytes.size() && fchmod(fd, 0644) == 0;
#endif
    const int savedErrno = errno;
    if (::close(fd) != 0 || !written) {
        error = "cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
        std::remove(temp.c_str());
        return false;
    }
    // std::filesystem replaces an existing file on Windows too, where std::rename refuses to.
    std::error_code renameError;
    std::filesystem::rename(temp, path, renameError);
    if (renameError) {
        error = "cannot write " + path + ": " + renameError.message();
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

std::string withCommas(uint64_t v)
{
    std::string s = std::to_string(v);
    for (size_t i = s.size(); i > 3; i -= 3)
        s.insert(i - 3, ",");
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Encodes PNG pictures and an optional sound into a Smacker video."};
    std::vector<std::string> frameFiles;
    std::string pattern;
    long start = -1;
    std::string output;
    double fps = 15.0;
    int32_t frameTime = 0;
    int version = 4;
    std::string audioPath;
    uint32_t rate = 0;
    unsigned bits = 16;
    unsigned channels = 0;
    double dataRate = 250000;
    double percent = 0;
    int quality = -1;
    double peak = 3.0;
    bool dither = false;
    bool onePalette = false;
    bool quiet = false;

    app.add_option("FRAMES", frameFiles, "PNG pictures, in order");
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
    auto* audioOpt = app.add_option("--audio", audioPath, "a WAV or MP3 file for the sound track");
    app.add_option("--rate", rate, "sample rate of the track (default: the file's)")
        ->check(CLI::Range(4000u, 192000u))
        ->needs(audioOpt);
    app.add_option("--bits", bits, "8 or 16 bits per sample (default 16)")
        ->check(CLI::IsMember({8u, 16u}))
        ->needs(audioOpt);
    app.add_option("--channels", channels, "1 or 2 (default: the file's)")
        ->check(CLI::IsMember({1u, 2u}))
        ->needs(audioOpt);
    auto* rateOpt = app.add_option(
        "--data-rate", dataRate, "target bytes per second over the whole file (default 250,000)");
    auto* percentOpt = app.add_option(
        "--percent", percent, "target size as a percentage of the uncompressed source");
    auto* qualityOpt = app.add_option("--quality", quality, "constant quality, 0 to 100")
                           ->check(CLI::Range(0, 100));
    rateOpt->excludes(percentOpt)->excludes(qualityOpt);
    percentOpt->excludes(qualityOpt);
    app.add_option("--peak-multiple", peak,
        "no second of the file above this multiple of the data rate (default 3)");
    app.add_flag("--dither", dither, "dither the pictures to the palette (costs compression)");
    app.add_flag("--one-palette", onePalette,
        "one palette for the whole video, no new palette at scene cuts");
    app.add_flag("-q,--quiet", quiet, "no progress line and no summary");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 1;
    }

    std::string error;
    if (!pattern.empty()) {
        if (!frameFiles.empty())
            return fail("give either picture files or --frames, not both");
        if (!reelenc::expandPattern(pattern, start, frameFiles, error))
            return fail(error);
    }
    if (frameFiles.empty())
        return fail("no pictures given (a list of PNG files, or --frames PATTERN)");

    reelenc::EncodeOptions options;
    options.smk4 = version == 4;
    if (frameTimeOpt->count()) {
        if (frameTime == 0)
            return fail("the frame-time field must not be 0");
        options.frameTimeField = frameTime;
        if (!fpsOpt->count())
            fps = frameTime > 0 ? 1000.0 / frameTime : 100000.0 / -double(frameTime);
    }
    options.fps = fps;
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

    reelenc::Pcm sound;
    if (!audioPath.empty() && !reelenc::loadSound(audioPath, rate, channels, bits, sound, error))
        return fail(error);

    const bool terminal = !quiet && tools::stderrIsTerminal();
    const auto started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    size_t lastLength = 0;
    reelenc::RecentRate speed;
    auto progress = [&](const reelenc::Progress& p) {
        if (!terminal)
            return;
        speed.add(p.attempt, p.frame, elapsed());
        if (p.frame % 4 != 0 && p.frame != p.frames)
            return;
        char line[160];
        const int n = std::snprintf(line, sizeof line, "\rframe %zu of %zu%s, %.1f fps, %s bytes",
            p.frame, p.frames,
            p.attempt > 1 ? (" (pass " + std::to_string(p.attempt) + ")").c_str() : "",
            speed.perSecond(), withCommas(p.bytes).c_str());
        std::fprintf(
            stderr, "%s%*s", line, lastLength > size_t(n) ? int(lastLength - size_t(n)) : 0, "");
        lastLength = size_t(n);
    };

    reelenc::PngFrames frames(frameFiles);
    reelenc::EncodeResult result;
    const bool ok = reelenc::encode(
        frames, audioPath.empty() ? nullptr : &sound, options, result, error, progress);
    if (terminal && lastLength)
        std::fprintf(stderr, "\n");
    if (!ok)
        return fail(error);
    if (!writeAtomically(output, result.file, error))
        return fail(error);
    if (quiet)
        return 0;

    const uint64_t total
        = result.blocks[0] + result.blocks[1] + result.blocks[2] + result.blocks[3];
    auto share = [&](unsigned kind) {
        return total ? 100.0 * double(result.blocks[kind]) / double(total) : 0.0;
    };
    std::printf("reelenc: wrote %s: %u x %u, %zu frames at %g fps, %s bytes (%s bytes/s)\n",
        output.c_str(), result.width, result.height, result.frames, options.fps,
        withCommas(result.file.size()).c_str(),
        withCommas(uint64_t(std::llround(result.bytesPerSecond))).c_str());
    if (result.frames > result.sourceFrames)
        std::printf(
            "  the sound is longer than the pictures: the last picture holds for %zu more frames\n",
            result.frames - result.sourceFrames);
    char psnr[32];
    if (std::isinf(result.psnr))
        std::snprintf(psnr, sizeof psnr, "lossless");
    else
        std::snprintf(psnr, sizeof psnr, "%.2f dB", result.psnr);
    std::printf("  %.3f bits per pixel, PSNR %s, %u palette%s, %u pass%s\n", result.bitsPerPixel,
        psnr, result.palettes, result.palettes == 1 ? "" : "s", result.attempts,
        result.attempts == 1 ? "" : "es");
    std::printf("  blocks: %.1f %% skip, %.1f %% fill, %.1f %% mono, %.1f %% full\n",
        share(reelenc::kSkip), share(reelenc::kFill), share(reelenc::kMono), share(reelenc::kFull));
    if (!audioPath.empty())
        std::printf("  sound: %u Hz, %u-bit %s, %s bytes\n", sound.format.rate, sound.format.bits,
            sound.format.channels == 2 ? "stereo" : "mono", withCommas(result.audioBytes).c_str());
    std::printf("  %.1f s\n", elapsed());
    return 0;
}
