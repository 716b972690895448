/*
 * Runs the modes that need no window, each driving an already opened Video and returning the exit
 * code. Printing the facts reads only what opening collected. Dumping and timing pull frames with
 * next() until it returns false. The Video's buffers hold just the frame read last, so the dump
 * writes picture and sound out before it asks for another. Results go to standard output, progress
 * and errors to standard error.
 */
#include "Headless.h"

#include "FileNames.h"
#include "ImageFile.h"
#include "SoundFile.h"
#include "Terminal.h"
#include "Video.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// "none" also covers a track whose format fails the hasAudio test, such as one with three
// channels. Past that test the channel count is 1 or 2, so anything but mono is stereo.
void printAudio(const VideoFacts& f)
{
    if (!f.hasAudio) {
        std::printf("audio:      none\n");
        return;
    }
    std::printf("audio:      %u Hz, %s, %u-bit (track 0, %u bytes per frame at most)\n",
        f.audio.sampleRate, f.audio.channelCount == 1 ? "mono" : "stereo", f.audio.bitsPerSample,
        f.audio.bufferSize);
}

} // namespace

int printInfo(const Video& video, const std::string& path)
{
    const VideoFacts& f = video.facts();
    std::printf("file:       %s\n", path.c_str());
    std::printf("frame size: %u x %u\n", f.width, f.height);
    std::printf("frames:     %u\n", f.frames);
    std::printf("frame rate: %g fps\n", double(f.frameRate));
    // Based on the playback rate, not the stated one printed above: 10 frames at a stated 0.5 fps
    // give 10.000 s, because the rate is raised to 1.
    std::printf("duration:   %.3f s\n", f.seconds());
    printAudio(f);
    return 0;
}

int dumpVideo(Video& video, const std::string& dir, int every)
{
    namespace fs = std::filesystem;
    const fs::path folder = tools::pathFromUtf8(dir);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        std::fprintf(stderr, "reelplay: cannot create %s: %s\n", dir.c_str(),
            ec ? ec.message().c_str() : "not a folder");
        return 1;
    }
    const VideoFacts& f = video.facts();
    tools::WavWriter wav;
    const std::string wavPath = tools::utf8FromPath(folder / "audio.wav");
    // The writer is opened only for a playable track, so every later use of it is guarded by the
    // same flag.
    if (f.hasAudio
        && !wav.open(wavPath, int(f.audio.sampleRate), int(f.audio.channelCount),
            int(f.audio.bitsPerSample))) {
        std::fprintf(
            stderr, "reelplay: cannot write %s: %s\n", wavPath.c_str(), wav.error().c_str());
        return 1;
    }

    const bool progress = tools::stderrIsTerminal();
    uint32_t written = 0;
    uint32_t last = 0;
    while (video.next()) {
        const uint32_t index = video.frameIndex();
        // Counts from frame 0: with `every` at 3, ten frames give files 0, 3, 6 and 9. The divisor
        // must not be 0, which the option check ensures.
        if (index % uint32_t(every) == 0) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%05u.png", index);
            const std::string pngPath = tools::utf8FromPath(folder / name);
            std::string error;
            if (!tools::writeIndexedPng(pngPath, video.picture().data(), f.width, f.height,
                    video.palette().data(), error)) {
                // The leading line break moves the message off the progress line, which is left
                // unterminated.
                std::fprintf(
                    stderr, "\nreelplay: cannot write %s: %s\n", pngPath.c_str(), error.c_str());
                return 1;
            }
            ++written;
        }
        // Outside the `every` test, so the WAV gets the sound of skipped pictures too.
        if (f.hasAudio && video.audioBytes() > 0) {
            // hasAudio admits only 8 and 16 bits. The 16-bit call takes a count of int16 values,
            // so 4096 bytes are passed as 2048.
            const bool ok = f.audio.bitsPerSample == 16
                ? wav.writeS16(
                    reinterpret_cast<const int16_t*>(video.audio()), video.audioBytes() / 2)
                : wav.writeU8(video.audio(), video.audioBytes());
            if (!ok) {
                std::fprintf(stderr, "\nreelplay: cannot write %s: %s\n", wavPath.c_str(),
                    wav.error().c_str());
                return 1;
            }
        }
        if (progress)
            std::fprintf(stderr, "\rreelplay: frame %u of %u", index + 1, f.frames);
        last = index + 1;
    }
    // On a terminal the line counts up; elsewhere (a log, a pipe) it is written once.
    if (!progress)
        std::fprintf(stderr, "reelplay: frame %u of %u", last, f.frames);
    std::fprintf(stderr, "\n");
    // Closing can fail as well, so success is reported only after it.
    if (f.hasAudio && !wav.close()) {
        std::fprintf(
            stderr, "reelplay: cannot write %s: %s\n", wavPath.c_str(), wav.error().c_str());
        return 1;
    }

    std::printf("wrote %u of %u frames (%.3f s) as PNG to %s\n", written, f.frames, f.seconds(),
        dir.c_str());
    if (f.hasAudio)
        std::printf("wrote %lld audio frames (%.3f s, %u Hz) to %s\n",
            static_cast<long long>(wav.frames()), double(wav.frames()) / f.audio.sampleRate,
            f.audio.sampleRate, wavPath.c_str());
    else
        std::printf("no audio track\n");
    return 0;
}

int benchVideo(Video& video)
{
    using Clock = std::chrono::steady_clock;
    const VideoFacts& f = video.facts();
    const auto start = Clock::now();
    uint64_t frames = 0;
    uint64_t passes = 0;
    double seconds = 0.0;
    // The time is checked only between passes, so a long video is decoded once in full. If a pass
    // of 100 frames takes 0.2 s, three passes run and 300 frames in 0.6 s print as 500.0 frames/s.
    // A video without frames ends after one pass instead of spinning.
    do {
        video.rewind();
        while (video.next())
            ++frames;
        ++passes;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (f.frames > 0 && seconds < 0.5);
    std::printf("decoded %llu frames (%llu passes of %u) in %.3f s: %.1f frames/s\n",
        static_cast<unsigned long long>(frames), static_cast<unsigned long long>(passes), f.frames,
        seconds, seconds > 0 ? frames / seconds : 0.0);
    return 0;
}
