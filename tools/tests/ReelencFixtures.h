// Pictures and sounds for the encoder's tests and benchmark, made in code, and a decoder run
// over an encoded file.
#pragma once

#include "Encoder.h"

#include <SmackerDecoder.h>

#include <SDL.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace reelenctest {

// Pictures computed on demand by a function of the frame index.
class GeneratedFrames : public reelenc::FrameSource {
public:
    using Painter = std::function<void(size_t frame, reelenc::RgbPicture&)>;
    GeneratedFrames(size_t count, uint32_t width, uint32_t height, Painter paint)
        : fCount(count)
        , fWidth(width)
        , fHeight(height)
        , fPaint(std::move(paint))
    {
    }
    size_t count() const override { return fCount; }
    bool read(size_t index, reelenc::RgbPicture& picture, std::string&) override
    {
        picture.width = fWidth;
        picture.height = fHeight;
        picture.rgb.assign(size_t(fWidth) * fHeight * 3, 0);
        fPaint(index, picture);
        return true;
    }

private:
    size_t fCount;
    uint32_t fWidth, fHeight;
    Painter fPaint;
};

inline void put(reelenc::RgbPicture& p, uint32_t x, uint32_t y, int r, int g, int b)
{
    uint8_t* px = &p.rgb[(size_t(y) * p.width + x) * 3];
    px[0] = uint8_t(std::clamp(r, 0, 255));
    px[1] = uint8_t(std::clamp(g, 0, 255));
    px[2] = uint8_t(std::clamp(b, 0, 255));
}

// A natural-looking moving picture: a soft sky-to-ground gradient with rolling hills that pan
// slowly, a textured ground, and a shaded ball that crosses the frame.
inline void landscape(size_t frame, reelenc::RgbPicture& p)
{
    const double t = double(frame);
    const double w = p.width, h = p.height;
    const double ballX = std::fmod(t * 0.01, 1.0) * (w + h * 0.3) - h * 0.15;
    const double ballY = h * (0.45 + 0.2 * std::sin(t * 0.15));
    const double radius = h * 0.12;
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const double u = (x + t * 1.5) / w, v = y / h;
            const double hill = 0.55 + 0.08 * std::sin(u * 9.0) + 0.05 * std::sin(u * 23.0 + 1.0);
            int r, g, b;
            if (v < hill) {
                r = int(90 + 80 * v);
                g = int(140 + 60 * v);
                b = int(230 - 40 * v);
            } else {
                const double tex = std::sin(u * 180.0) * std::sin(v * 140.0 + u * 30.0);
                r = int(70 + 40 * v + 18 * tex);
                g = int(120 + 30 * v + 22 * tex);
                b = int(50 + 10 * v + 10 * tex);
            }
            const double dx = x - ballX, dy = y - ballY;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < radius) {
                const double shade = 1.0 - 0.6 * ((dx + dy) / radius + 1.0) / 2.0;
                r = int(230 * shade);
                g = int(60 * shade);
                b = int(40 * shade);
            }
            put(p, x, y, r, g, b);
        }
}

// What a decoder shows, frame by frame.
struct Decoded {
    bool opened = false;
    uint32_t width = 0, height = 0, frames = 0;
    float frameRate = 0;
    SmackerAudioDetails audio{};
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<std::array<uint8_t, 768>> palettes;
    std::vector<std::vector<uint8_t>> sound; // track 0, frame by frame
    // Every track: its details, and all its PCM, frame after frame.
    std::array<SmackerAudioDetails, 7> tracks{};
    std::array<std::vector<uint8_t>, 7> played;
};

inline Decoded decodeAll(const std::vector<uint8_t>& file)
{
    Decoded d;
    // An allocation of exactly the file's size, so that a read past its end shows.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[file.size()]);
    std::memcpy(bytes.get(), file.data(), file.size());
    SmackerDecoder decoder;
    if (!decoder.Open(SDL_RWFromConstMem(bytes.get(), int(file.size()))))
        return d;
    d.opened = true;
    decoder.GetFrameSize(d.width, d.height);
    d.frames = decoder.GetNumFrames();
    d.frameRate = decoder.GetFrameRate();
    d.audio = decoder.GetAudioTrackDetails(0);
    for (uint32_t k = 0; k < 7; ++k)
        d.tracks[k] = decoder.GetAudioTrackDetails(k);
    std::array<uint8_t, 768> palette{};
    std::vector<uint8_t> buffer(std::max<uint32_t>(d.audio.bufferSize, 1));
    for (uint32_t i = 0; i < d.frames; ++i) {
        decoder.GetNextFrame();
        if (decoder.DidPaletteChange())
            decoder.GetPalette(palette.data());
        std::vector<uint8_t> picture(size_t(d.width) * d.height);
        decoder.GetFrame(picture.data());
        d.pictures.push_back(std::move(picture));
        d.palettes.push_back(palette);
        const uint32_t n = decoder.GetAudioData(0, reinterpret_cast<int16_t*>(buffer.data()));
        d.sound.emplace_back(
            buffer.begin(), buffer.begin() + std::min<uint32_t>(n, uint32_t(buffer.size())));
        for (uint32_t k = 0; k < 7; ++k) {
            std::vector<uint8_t> pcm(std::max<uint32_t>(d.tracks[k].bufferSize, 1));
            const uint32_t got = decoder.GetAudioData(k, reinterpret_cast<int16_t*>(pcm.data()));
            d.played[k].insert(d.played[k].end(), pcm.begin(),
                pcm.begin() + std::min<uint32_t>(got, d.tracks[k].bufferSize));
        }
    }
    return d;
}

// Pseudo-random pixels, a new picture every frame: content that no block kind predicts.
inline void noise(size_t frame, reelenc::RgbPicture& p)
{
    uint32_t state = uint32_t(frame * 7919 + 1);
    for (uint8_t& c : p.rgb) {
        state = state * 1664525u + 1013904223u;
        c = uint8_t(state >> 24);
    }
}

// Eight still vertical bars of the saturated colours.
inline void colourBars(size_t, reelenc::RgbPicture& p)
{
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint32_t k = x * 8 / p.width;
            put(p, x, y, k & 1 ? 255 : 0, k & 2 ? 255 : 0, k & 4 ? 255 : 0);
        }
}

// Squared error of a decoded frame against its source picture, over all three components.
inline double squaredError(const Decoded& d, size_t frame, const reelenc::RgbPicture& source)
{
    double sse = 0;
    const auto& pal = d.palettes[frame];
    for (size_t i = 0; i < size_t(d.width) * d.height; ++i)
        for (size_t c = 0; c < 3; ++c) {
            const double e = double(pal[d.pictures[frame][i] * 3 + c]) - source.rgb[i * 3 + c];
            sse += e * e;
        }
    return sse;
}

inline double psnrOf(double sse, double samples)
{
    return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / sse);
}

// PSNR of every decoded frame against the source (frames past the pictures hold the last one),
// and of the whole video.
struct Quality {
    std::vector<double> frames;
    double overall = 0;
};
inline Quality qualityAgainst(const Decoded& d, reelenc::FrameSource& source)
{
    Quality q;
    reelenc::RgbPicture pic;
    std::string error;
    double total = 0;
    const double samples = 3.0 * d.width * d.height;
    for (size_t i = 0; i < d.frames; ++i) {
        if (i < source.count())
            source.read(i, pic, error);
        const double sse = squaredError(d, i, pic);
        total += sse;
        q.frames.push_back(psnrOf(sse, samples));
    }
    q.overall = psnrOf(total, samples * d.frames);
    return q;
}

// Packet sizes from a file's frame table, flags cleared.
inline std::vector<double> packetSizes(const std::vector<uint8_t>& f)
{
    const uint32_t n = f[12] | f[13] << 8 | f[14] << 16 | uint32_t(f[15]) << 24;
    std::vector<double> sizes(n);
    for (size_t i = 0; i < n; ++i)
        sizes[i] = double((f[104 + 4 * i] | f[105 + 4 * i] << 8 | f[106 + 4 * i] << 16
                              | uint32_t(f[107 + 4 * i]) << 24)
            & ~3u);
    return sizes;
}

// The bytes of the busiest run of `window` consecutive packets.
inline double busiestWindow(const std::vector<double>& sizes, size_t window)
{
    double worst = 0;
    for (size_t i = 0; i + window <= sizes.size(); ++i) {
        double sum = 0;
        for (size_t k = i; k < i + window; ++k)
            sum += sizes[k];
        worst = std::max(worst, sum);
    }
    return worst;
}

} // namespace reelenctest
