// Pictures and sounds for the encoder's tests and benchmark, made in code, and a decoder run
// over an encoded file.
#pragma once

#include "Encoder.h"

#include <SmackerDecoder.h>

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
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

// Photograph-like pictures: value noise summed over octaves gives the soft gradients, textures
// and grain of a photograph, and hard-edged shapes give it edges. `photograph` paints a scene
// (sky with clouds, a shaded mountain ridge, a meadow with trees, a few houses); `PhotoClip`
// moves a camera over such scenes, panning and zooming, with a cut to a new scene every
// `sceneFrames` frames.
inline double latticeValue(int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = uint32_t(x) * 0x8DA6B343u ^ uint32_t(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return double(h & 0xFFFFFF) / double(0x1000000);
}

inline double valueNoise(double x, double y, uint32_t seed)
{
    const double fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = int32_t(fx), iy = int32_t(fy);
    const double tx = x - fx, ty = y - fy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double a = latticeValue(ix, iy, seed), b = latticeValue(ix + 1, iy, seed);
    const double c = latticeValue(ix, iy + 1, seed), d = latticeValue(ix + 1, iy + 1, seed);
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Octaves of value noise, each twice the frequency and `gain` times the weight of the last;
// about 0 to 1.
inline double fbm(double x, double y, int octaves, uint32_t seed, double gain = 0.5)
{
    double sum = 0, weight = 1, total = 0;
    for (int k = 0; k < octaves; ++k) {
        sum += weight * valueNoise(x, y, seed + uint32_t(k) * 7919u);
        total += weight;
        weight *= gain;
        x *= 2.03;
        y *= 2.03;
    }
    return sum / total;
}

inline void photograph(uint32_t seed, reelenc::RgbPicture& p)
{
    const double w = p.width, h = p.height;
    // Scene colours that vary with the seed: the time of day (noon, evening or overcast: the
    // sky's colours and the light's tint), the ground's and the houses' hues.
    struct Look {
        double top[3], horizon[3], tint[3];
    };
    static const Look looks[3] = {
        {{60, 110, 200}, {200, 210, 240}, {1.0, 1.0, 1.0}},    // noon
        {{70, 60, 140}, {250, 170, 90}, {1.15, 0.85, 0.65}},   // evening
        {{110, 118, 130}, {195, 195, 200}, {0.85, 0.9, 0.95}}, // overcast
    };
    const Look& look = looks[seed % 3];
    const double warm = latticeValue(1, 2, seed), lush = latticeValue(3, 4, seed);
    struct House {
        double x0, x1, y0, y1, roof;
        int wall[3], top[3];
    };
    std::vector<House> houses;
    for (int k = 0; k < 4; ++k) {
        const double x0 = latticeValue(k, 10, seed) * 0.9,
                     hw = 0.03 + 0.05 * latticeValue(k, 11, seed);
        const double y1 = 0.7 + 0.25 * latticeValue(k, 12, seed),
                     hh = 0.04 + 0.05 * latticeValue(k, 13, seed);
        const int shade = int(150 + 100 * latticeValue(k, 14, seed));
        houses.push_back({x0, x0 + hw, y1 - hh, y1, hh * 0.8,
            {shade, int(shade * (0.75 + 0.2 * warm)), int(shade * 0.6)},
            {int(120 + 60 * warm), 40, int(30 + 40 * lush)}});
    }
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const double u = x / w, v = y / h;
            const double ridge = 0.28 + 0.22 * fbm(u * 3.0, 0.5, 6, seed + 1, 0.55);
            const double meadowTop = 0.55 + 0.04 * fbm(u * 6.0, 2.5, 4, seed + 2);
            double r, g, b;
            if (v < ridge) {
                // Sky: deep blue overhead to a pale haze at the horizon, with soft clouds.
                const double t = v / ridge;
                r = look.top[0] + (look.horizon[0] - look.top[0]) * t;
                g = look.top[1] + (look.horizon[1] - look.top[1]) * t;
                b = look.top[2] + (look.horizon[2] - look.top[2]) * t;
                const double cloud
                    = std::clamp((fbm(u * 5, v * 10, 6, seed + 3) - 0.45) * 3.0, 0.0, 1.0);
                const double lit = 0.75 + 0.25 * fbm(u * 9 + 3, v * 18, 4, seed + 4);
                r += (245 * lit - r) * cloud;
                g += (245 * lit - g) * cloud;
                b += (250 * lit - b) * cloud;
                r /= look.tint[0]; // the sky is its own light
                g /= look.tint[1];
                b /= look.tint[2];
            } else if (v < meadowTop) {
                // Rock: textured, lit from the upper left by the slope of its relief, snow near
                // the top.
                const double relief = fbm(u * 10, v * 10, 6, seed + 1, 0.6);
                const double slope = relief - fbm(u * 10 + 0.02, v * 10 + 0.02, 6, seed + 1, 0.6);
                const double light = std::clamp(0.8 + slope * 12.0, 0.35, 1.2);
                const double tex = fbm(u * 40, v * 40, 5, seed + 5);
                const double fine = valueNoise(u * 300, v * 300, seed + 6);
                r = (95 + 70 * tex + 15 * fine) * light;
                g = (85 + 60 * tex + 12 * fine) * light;
                b = (80 + 55 * tex + 10 * fine) * light;
                const double snow = (ridge + 0.06 - v) * 20 + (tex - 0.5) * 2;
                if (snow > 0) {
                    const double s = std::min(snow, 1.0);
                    r += (235 * light - r) * s;
                    g += (238 * light - g) * s;
                    b += (248 * light - b) * s;
                }
            } else {
                // Meadow: grass texture, darker with depth, and trees as dark leafy blobs.
                const double grass = fbm(u * 160, v * 50, 4, seed + 7);
                const double patch = fbm(u * 8, v * 8, 4, seed + 8);
                const double depth = (v - meadowTop) / (1 - meadowTop);
                r = (70 + 80 * patch + 40 * grass) * (0.7 + 0.4 * depth) * (0.8 + 0.4 * warm);
                g = (110 + 70 * patch + 50 * grass) * (0.7 + 0.4 * depth) * (0.8 + 0.3 * lush);
                b = (35 + 30 * patch + 20 * grass) * (0.7 + 0.4 * depth);
                const double tree = fbm(u * 14, v * 10, 5, seed + 9);
                if (tree > 0.62) {
                    const double leaf = fbm(u * 120, v * 120, 3, seed + 10);
                    const double lit = std::clamp((0.72 - tree) * 6 + 0.6, 0.2, 1.0);
                    r = (20 + 40 * leaf) * lit;
                    g = (50 + 70 * leaf) * lit;
                    b = (20 + 25 * leaf) * lit;
                }
            }
            for (const House& hs : houses) {
                const double mid = (hs.x0 + hs.x1) / 2, half = (hs.x1 - hs.x0) / 2;
                if (u >= hs.x0 && u < hs.x1 && v >= hs.y0 && v < hs.y1) {
                    const double lit = u < mid ? 1.0 : 0.7;
                    const bool window = std::fmod((u - hs.x0) * 90, 1.0) < 0.35
                        && std::fmod((v - hs.y0) * 60, 1.0) < 0.4 && v < hs.y1 - 0.01;
                    r = window ? 40 : hs.wall[0] * lit;
                    g = window ? 45 : hs.wall[1] * lit;
                    b = window ? 60 : hs.wall[2] * lit;
                } else if (v < hs.y0 && v >= hs.y0 - hs.roof
                    && std::fabs(u - mid) < half * (v - (hs.y0 - hs.roof)) / hs.roof + 0.005) {
                    const double lit = u < mid ? 1.0 : 0.65;
                    r = hs.top[0] * lit;
                    g = hs.top[1] * lit;
                    b = hs.top[2] * lit;
                }
            }
            // The light's tint, and grain.
            const double grain = (latticeValue(int32_t(x), int32_t(y), seed + 11) - 0.5) * 6;
            put(p, x, y, int(r * look.tint[0] + grain), int(g * look.tint[1] + grain),
                int(b * look.tint[2] + grain));
        }
}

// A camera moving over photographs: each scene pans across its picture while zooming in.
class PhotoClip {
public:
    PhotoClip(uint32_t width, uint32_t height, size_t sceneFrames, uint32_t seed = 1)
        : fWidth(width)
        , fHeight(height)
        , fSceneFrames(sceneFrames)
        , fSeed(seed)
    {
    }

    void operator()(size_t frame, reelenc::RgbPicture& p)
    {
        const size_t scene = frame / fSceneFrames;
        if (scene != fScene || fPicture.rgb.empty()) {
            fPicture.width = fWidth * 3 / 2;
            fPicture.height = fHeight * 3 / 2;
            fPicture.rgb.assign(size_t(fPicture.width) * fPicture.height * 3, 0);
            photograph(fSeed + uint32_t(scene) * 101u, fPicture);
            fScene = scene;
        }
        p.width = fWidth;
        p.height = fHeight;
        p.rgb.resize(size_t(fWidth) * fHeight * 3);
        // The view: 2/3 of the picture's width at the start of the scene, 1/2 at its end,
        // moving from left to right (alternate scenes move up instead of down).
        const double t = double(frame % fSceneFrames) / double(fSceneFrames);
        const double zoom = 0.66 - 0.16 * t;
        const double viewW = fPicture.width * zoom, viewH = fPicture.height * zoom;
        const double x0 = (fPicture.width - viewW) * (0.1 + 0.8 * t);
        const double y0 = (fPicture.height - viewH) * (scene % 2 ? 0.8 - 0.6 * t : 0.2 + 0.6 * t);
        for (uint32_t y = 0; y < fHeight; ++y)
            for (uint32_t x = 0; x < fWidth; ++x) {
                const double sx = x0 + (x + 0.5) * viewW / fWidth - 0.5;
                const double sy = y0 + (y + 0.5) * viewH / fHeight - 0.5;
                const uint32_t ix = std::min(uint32_t(std::max(sx, 0.0)), fPicture.width - 2);
                const uint32_t iy = std::min(uint32_t(std::max(sy, 0.0)), fPicture.height - 2);
                const double fx = std::clamp(sx - ix, 0.0, 1.0), fy = std::clamp(sy - iy, 0.0, 1.0);
                const uint8_t* a = &fPicture.rgb[(size_t(iy) * fPicture.width + ix) * 3];
                const uint8_t* c = a + size_t(fPicture.width) * 3;
                for (int k = 0; k < 3; ++k) {
                    const double top = a[k] + (a[k + 3] - a[k]) * fx;
                    const double bottom = c[k] + (c[k + 3] - c[k]) * fx;
                    p.rgb[(size_t(y) * fWidth + x) * 3 + size_t(k)]
                        = uint8_t(std::lround(top + (bottom - top) * fy));
                }
            }
    }

private:
    uint32_t fWidth, fHeight;
    size_t fSceneFrames;
    uint32_t fSeed;
    size_t fScene = 0;
    reelenc::RgbPicture fPicture;
};

// A zone plate in colour: rings whose frequency grows with the distance from the centre, each
// component with its own phase, the phase moving with the frame.
inline void zonePlate(size_t frame, reelenc::RgbPicture& p)
{
    const double cx = p.width / 2.0, cy = p.height / 2.0;
    const double k = 3.14159265358979 / (2.0 * std::max(p.width, p.height));
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            const double phase = k * d2 + 0.3 * double(frame);
            put(p, x, y, int(128 + 110 * std::cos(phase)),
                int(128 + 110 * std::cos(phase * 1.1 + 2.0)),
                int(128 + 110 * std::cos(phase * 0.9 + 4.0)));
        }
}

// A reference for the encoder's palettes: a plain k-means palette, and the error of pictures
// mapped to it. The format's expansion of 6-bit components is written out here, not taken from
// the encoder.
inline uint8_t shown6(int c)
{
    return uint8_t((c << 2) | (c >> 4));
}

// The 6-bit component whose 8-bit expansion is nearest to v.
inline int snap6(double v)
{
    int best = 0;
    for (int c = 1; c < 64; ++c)
        if (std::fabs(shown6(c) - v) < std::fabs(shown6(best) - v))
            best = c;
    return best;
}

using Colours = std::vector<std::array<int, 3>>;

inline size_t nearestColour(const Colours& palette, const uint8_t* px)
{
    size_t best = 0;
    int bestD = std::numeric_limits<int>::max();
    for (size_t j = 0; j < palette.size(); ++j) {
        const int d0 = palette[j][0] - px[0], d1 = palette[j][1] - px[1],
                  d2 = palette[j][2] - px[2];
        const int d = d0 * d0 + d1 * d1 + d2 * d2;
        if (d < bestD) {
            bestD = d;
            best = j;
        }
    }
    return best;
}

// Lloyd's algorithm over every `step`-th pixel of every `step`-th row of the scene's pictures in
// 8-bit RGB, 20 rounds from 256 sample pixels spread over the sample; the centres are then
// snapped to the colours the format shows.
inline Colours kmeansPalette(
    const std::vector<reelenc::RgbPicture>& frames, size_t begin, size_t end, uint32_t step)
{
    std::vector<std::array<uint8_t, 3>> sample;
    for (size_t f = begin; f < end; ++f)
        for (uint32_t y = 0; y < frames[f].height; y += step)
            for (uint32_t x = 0; x < frames[f].width; x += step) {
                const uint8_t* p = &frames[f].rgb[(size_t(y) * frames[f].width + x) * 3];
                sample.push_back({p[0], p[1], p[2]});
            }
    std::vector<std::array<double, 3>> centre(256);
    for (size_t j = 0; j < 256; ++j) {
        const auto& s = sample[(j * 2654435761u + sample.size() / 512) % sample.size()];
        centre[j] = {double(s[0]), double(s[1]), double(s[2])};
    }
    for (int round = 0; round < 20; ++round) {
        std::vector<std::array<double, 4>> sum(256, {0, 0, 0, 0});
        for (const auto& s : sample) {
            size_t best = 0;
            double bestD = std::numeric_limits<double>::max();
            for (size_t j = 0; j < 256; ++j) {
                const double d0 = s[0] - centre[j][0], d1 = s[1] - centre[j][1],
                             d2 = s[2] - centre[j][2];
                const double d = d0 * d0 + d1 * d1 + d2 * d2;
                if (d < bestD) {
                    bestD = d;
                    best = j;
                }
            }
            for (int c = 0; c < 3; ++c)
                sum[best][size_t(c)] += s[size_t(c)];
            sum[best][3] += 1;
        }
        for (size_t j = 0; j < 256; ++j)
            if (sum[j][3] > 0)
                for (int c = 0; c < 3; ++c)
                    centre[j][size_t(c)] = sum[j][size_t(c)] / sum[j][3];
    }
    Colours palette(256);
    for (size_t j = 0; j < 256; ++j)
        for (int c = 0; c < 3; ++c)
            palette[j][size_t(c)] = shown6(snap6(centre[j][size_t(c)]));
    return palette;
}

// Squared error of every pixel of the scene mapped to its nearest colour of the scene's k-means
// palette.
inline double kmeansError(
    const std::vector<reelenc::RgbPicture>& frames, size_t begin, size_t end, uint32_t step)
{
    const Colours palette = kmeansPalette(frames, begin, end, step);
    // Colour -> squared error, for the many pixels of long scenes.
    size_t pixels = 0;
    for (size_t f = begin; f < end; ++f)
        pixels += frames[f].rgb.size() / 3;
    std::vector<uint32_t> cache(pixels > (1u << 22) ? 1u << 24 : 0, 0xFFFFFFFFu);
    uint32_t uncached = 0xFFFFFFFFu;
    double sse = 0;
    for (size_t f = begin; f < end; ++f)
        for (size_t i = 0; i < frames[f].rgb.size(); i += 3) {
            const uint8_t* p = &frames[f].rgb[i];
            uncached = 0xFFFFFFFFu;
            uint32_t& e = cache.empty() ? uncached
                                        : cache[uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]];
            if (e == 0xFFFFFFFFu) {
                const auto& c = palette[nearestColour(palette, p)];
                e = uint32_t((c[0] - p[0]) * (c[0] - p[0]) + (c[1] - p[1]) * (c[1] - p[1])
                    + (c[2] - p[2]) * (c[2] - p[2]));
            }
            sse += e;
        }
    return sse;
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
