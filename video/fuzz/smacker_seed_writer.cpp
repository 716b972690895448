// Writes the seed corpus of the Smacker fuzzer: small SMK2 and SMK4 videos with every block
// kind, palette changes, a ring frame and audio in each of the four sample formats.
// Usage: smacker_seed_writer OUTDIR
#include <SmackerWriter.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One video to generate. A sampleRate of 0 leaves every frame without PCM, whatever stereo and
// sixteenBit say.
struct Variant {
    const char* name;
    bool smk4;
    bool ringFrame;
    uint32_t sampleRate;
    bool stereo;
    bool sixteenBit;
    uint32_t width, height;
};

// Paints each frame as four horizontal bands, one per block kind. Integer division places the
// edges: height 16 gives rows 4, 8 and 12, while height 18 gives 4, 9 and 13, so some 4x4 blocks
// there straddle two bands.
std::vector<uint8_t> makeVideo(const Variant& v)
{
    smkwriter::PictureSequence seq;
    seq.width = v.width;
    seq.height = v.height;
    seq.smk4 = v.smk4;
    seq.ringFrame = v.ringFrame;
    seq.sampleRate = v.sampleRate;
    seq.stereo = v.stereo;
    seq.sixteenBit = v.sixteenBit;
    // The fixed start value makes every run write the same pixels. It lives outside the frame
    // loop, so the noise band differs from frame to frame.
    uint32_t noise = 7;
    const int frames = 4;
    // Each frame carries 64 samples per channel: 64 bytes for 8-bit mono, 256 for 16-bit stereo.
    const size_t bytesPerFrame = (v.sixteenBit ? 2u : 1u) * (v.stereo ? 2u : 1u) * 64u;
    for (int f = 0; f < frames; ++f) {
        smkwriter::PictureFrame frame;
        frame.pixels.resize(static_cast<size_t>(v.width) * v.height);
        for (uint32_t y = 0; y < v.height; ++y)
            for (uint32_t x = 0; x < v.width; ++x) {
                uint8_t p;
                if (y < v.height / 4)
                    p = static_cast<uint8_t>(3 + f); // fill
                else if (y < v.height / 2)
                    p = ((x + y + static_cast<uint32_t>(f)) % 3) ? 9 : 10; // mono
                else if (y < 3 * v.height / 4) {
                    // The product wraps modulo 2^32; the top byte is taken because the low bits of
                    // such a generator repeat quickly.
                    noise = noise * 1103515245u + 12345u;
                    p = static_cast<uint8_t>(noise >> 24); // full
                } else
                    p = static_cast<uint8_t>(((x / 2) * 7 + (y / 2) * 3) & 0xFF); // doubled
                frame.pixels[static_cast<size_t>(y) * v.width + x] = p;
            }
        // Frames 1 and 3 keep an empty palette. Adding f to green makes the second palette differ:
        // entry 200 has green 144 in frame 0 and 146 in frame 2.
        if (f == 0 || f == 2) {
            frame.palette.resize(256);
            for (int i = 0; i < 256; ++i)
                frame.palette[static_cast<size_t>(i)] = {static_cast<uint8_t>(i),
                    static_cast<uint8_t>(i * 2 + f), static_cast<uint8_t>(255 - i)};
        }
        if (v.sampleRate) {
            frame.pcm.resize(bytesPerFrame);
            for (size_t i = 0; i < frame.pcm.size(); ++i)
                frame.pcm[i] = static_cast<uint8_t>((i * 5 + static_cast<size_t>(f) * 11) & 0xFF);
        }
        seq.frames.push_back(std::move(frame));
    }
    return smkwriter::encodeSequence(seq);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    // The last size, 34 x 18, is a multiple of four in neither direction.
    const Variant variants[] = {
        {"smk4-silent", true, false, 0, false, false, 32, 24},
        {"smk2-mono8", false, false, 11025, false, false, 16, 16},
        {"smk4-stereo8", true, false, 22050, true, false, 24, 16},
        {"smk4-mono16", true, true, 22050, false, true, 16, 20},
        {"smk4-stereo16", true, false, 44100, true, true, 34, 18},
    };
    for (const Variant& v : variants) {
        const std::vector<uint8_t> bytes = makeVideo(v);
        const std::string path = std::string(argv[1]) + "/" + v.name + ".smk";
        std::FILE* out = std::fopen(path.c_str(), "wb");
        // OUTDIR must already exist, since fopen creates no directories. A short write also ends
        // the run, leaving earlier files in place.
        if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            if (out)
                std::fclose(out);
            return 1;
        }
        std::fclose(out);
    }
    return 0;
}
