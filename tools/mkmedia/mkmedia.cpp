// mkmedia: writes the bundled sample media into a folder.
//
//   sample.smk  the sample video (SMK4, 160 x 120, 45 frames at 15 fps, 16-bit stereo sound)
//   chime.wav   a short bell, 22,050 Hz mono, 16-bit
//   pad.mp3     a soft chord, 48,000 Hz stereo, MP3
//
// Everything is computed from SampleMedia, so the repository carries no third-party media. The
// video is encoded with reelenc's library, the sounds with libsndfile.
#include "Encoder.h"
#include "SampleMedia.h"
#include "SoundFile.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace samplemedia;

// The sample's pictures through their palettes, as the RGB pictures an encoder takes in.
class SamplePictures : public reelenc::FrameSource {
public:
    size_t count() const override { return kVideoFrames; }
    bool read(size_t index, reelenc::RgbPicture& picture, std::string&) override
    {
        const std::vector<uint8_t> pixels = videoPicture(uint32_t(index));
        const std::vector<uint8_t> palette = videoPalette(uint32_t(index));
        picture.width = kVideoWidth;
        picture.height = kVideoHeight;
        picture.rgb.resize(pixels.size() * 3);
        for (size_t i = 0; i < pixels.size(); ++i)
            for (size_t c = 0; c < 3; ++c)
                picture.rgb[i * 3 + c] = palette[pixels[i] * 3u + c];
        return true;
    }
};

// Encodes the sample video with reelenc. Its pictures use fewer than 256 colours, all on the
// format's 6-bit grid, so at quality 100 the encoder keeps every pixel.
bool sampleVideo(std::vector<uint8_t>& bytes)
{
    reelenc::Pcm sound;
    sound.format = {kAudioRate, kAudioChannels, 16};
    for (uint32_t i = 0; i < kVideoFrames; ++i)
        for (const int16_t s : videoSound(i)) {
            sound.bytes.push_back(static_cast<uint8_t>(s & 0xFF));
            sound.bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
    reelenc::EncodeOptions options;
    options.fps = kVideoFps;
    options.frameTimeField = 1000 / kVideoFps; // 66 ms per frame: 15 whole frames per second
    options.mode = reelenc::RateMode::Quality;
    options.quality = 100;
    SamplePictures pictures;
    reelenc::EncodeResult result;
    std::string error;
    if (!reelenc::encode(pictures, &sound, options, result, error)) {
        std::fprintf(stderr, "mkmedia: cannot encode the sample video: %s\n", error.c_str());
        return false;
    }
    if (!std::isinf(result.psnr)) {
        std::fprintf(stderr, "mkmedia: the sample video lost detail (PSNR %.2f dB)\n", result.psnr);
        return false;
    }
    bytes = std::move(result.file);
    return true;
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

    std::vector<uint8_t> video;
    if (!sampleVideo(video))
        return 1;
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
