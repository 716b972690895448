// mkmedia: writes the bundled sample media into a folder.
//
//   sample.smk  the sample video (SMK4, 160 x 120, 45 frames at 15 fps, 16-bit stereo sound)
//   chime.wav   a short bell, 22,050 Hz mono, 16-bit
//   pad.mp3     a soft chord, 48,000 Hz stereo, MP3
//
// Everything is computed from SampleMedia, so the repository carries no third-party media.
#include "SampleMedia.h"
#include "SoundFile.h"

#include <SmackerWriter.h>

#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace samplemedia;

std::vector<uint8_t> sampleVideo()
{
    smkwriter::PictureSequence seq;
    seq.width = kVideoWidth;
    seq.height = kVideoHeight;
    seq.frameRate = 1000 / kVideoFps; // 66 ms per frame: 15 whole frames per second
    seq.smk4 = true;
    seq.sampleRate = kAudioRate;
    seq.stereo = true;
    seq.sixteenBit = true;
    for (uint32_t i = 0; i < kVideoFrames; ++i) {
        smkwriter::PictureFrame frame;
        frame.pixels = videoPicture(i);
        const std::vector<uint8_t> pal = videoPalette(i);
        frame.palette.resize(256);
        for (size_t c = 0; c < 256; ++c)
            frame.palette[c] = {pal[c * 3], pal[c * 3 + 1], pal[c * 3 + 2]};
        const std::vector<int16_t> pcm = videoSound(i);
        frame.pcm.resize(pcm.size() * 2);
        for (size_t s = 0; s < pcm.size(); ++s) {
            frame.pcm[s * 2] = static_cast<uint8_t>(pcm[s] & 0xFF);
            frame.pcm[s * 2 + 1] = static_cast<uint8_t>((pcm[s] >> 8) & 0xFF);
        }
        seq.frames.push_back(std::move(frame));
    }
    return smkwriter::encodeSequence(seq);
}

bool writeSound(const std::string& path, const Sound& sound, int format)
{
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "mkmedia: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    if (format & SF_FORMAT_MPEG) {
        double quality = 0.6; // a small file is all a sample needs
        sf_command(file, SFC_SET_COMPRESSION_LEVEL, &quality, sizeof quality);
    }
    const auto count = static_cast<sf_count_t>(sound.samples.size());
    const bool ok = sf_write_float(file, sound.samples.data(), count) == count;
    sf_close(file);
    if (!ok)
        std::fprintf(stderr, "mkmedia: cannot write %s\n", path.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkmedia DIR\n");
        return 1;
    }
    namespace fs = std::filesystem;
    const fs::path dir = argv[1];
    std::error_code ec;
    fs::create_directories(dir, ec);

    const std::vector<uint8_t> video = sampleVideo();
    const std::string videoPath = (dir / "sample.smk").string();
    std::ofstream out(videoPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(video.data()), std::streamsize(video.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "mkmedia: cannot write %s\n", videoPath.c_str());
        return 1;
    }
    if (!writeSound((dir / "chime.wav").string(), chime(), SF_FORMAT_WAV | SF_FORMAT_PCM_16)
        || !writeSound(
            (dir / "pad.mp3").string(), pad(), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III))
        return 1;
    std::printf("mkmedia: wrote sample.smk (%zu bytes), chime.wav and pad.mp3 to %s\n",
        video.size(), dir.string().c_str());
    return 0;
}
