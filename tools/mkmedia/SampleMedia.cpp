#include "SampleMedia.h"

#include <algorithm>
#include <cmath>

namespace samplemedia {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBandColours = 256 - kFixedColours;
constexpr int kBallRadius = 14;

// A triangle wave from 0 up to `top` and back, period 2 * top.
int bounce(int t, int top)
{
    const int p = t % (2 * top);
    return p <= top ? p : 2 * top - p;
}

// A smooth-ish hue wheel in 6-bit components, integer only so that every machine computes
// the same palette.
void hue6(int h, uint8_t* rgb)
{
    // h in 0..kBandColours-1, split into six ramps.
    const int sector = h * 6 / kBandColours;
    const int within = (h * 6 % kBandColours) * 63 / kBandColours;
    int r = 0, g = 0, b = 0;
    switch (sector) {
    case 0:
        r = 63, g = within, b = 8;
        break;
    case 1:
        r = 63 - within, g = 63, b = 8;
        break;
    case 2:
        r = 8, g = 63, b = within;
        break;
    case 3:
        r = 8, g = 63 - within, b = 63;
        break;
    case 4:
        r = within, g = 8, b = 63;
        break;
    default:
        r = 63, g = 8, b = 63 - within;
        break;
    }
    // Soften towards a mid grey so the backdrop stays calm behind the ball.
    rgb[0] = static_cast<uint8_t>(std::max(8, r * 3 / 4 + 8));
    rgb[1] = static_cast<uint8_t>(std::max(8, g * 3 / 4 + 8));
    rgb[2] = static_cast<uint8_t>(std::max(8, b * 3 / 4 + 8));
}

void ballCentre(uint32_t frame, int& cx, int& cy)
{
    const int margin = kBallRadius + 2;
    cx = margin + bounce(static_cast<int>(frame) * 7, static_cast<int>(kVideoWidth) - 2 * margin);
    cy = margin
        + bounce(static_cast<int>(frame) * 5 + 20, static_cast<int>(kVideoHeight) - 2 * margin);
}

} // namespace

std::vector<uint8_t> videoPalette6(uint32_t frame)
{
    std::vector<uint8_t> pal(768, 0);
    // Ball shades: dark to bright warm yellow, index 1 darkest.
    for (int i = 1; i < kFixedColours; ++i) {
        pal[i * 3 + 0] = static_cast<uint8_t>(20 + i * 43 / 15);
        pal[i * 3 + 1] = static_cast<uint8_t>(10 + i * 45 / 15);
        pal[i * 3 + 2] = static_cast<uint8_t>(i * 20 / 15);
    }
    // Band i shows hue 3i, shifted by six hues a frame: the whole wheel spans the picture and
    // drifts across it as the palette turns.
    const int shift = static_cast<int>(frame) * 6;
    for (int i = 0; i < kBandColours; ++i)
        hue6((i * 3 + shift) % kBandColours, &pal[(kFixedColours + i) * 3]);
    return pal;
}

std::vector<uint8_t> videoPalette(uint32_t frame)
{
    std::vector<uint8_t> pal = videoPalette6(frame);
    for (uint8_t& c : pal)
        c = expand6(c);
    return pal;
}

std::vector<uint8_t> videoPicture(uint32_t frame)
{
    std::vector<uint8_t> pixels(size_t(kVideoWidth) * kVideoHeight);
    int cx, cy;
    ballCentre(frame, cx, cy);
    for (int y = 0; y < static_cast<int>(kVideoHeight); ++y) {
        for (int x = 0; x < static_cast<int>(kVideoWidth); ++x) {
            // Diagonal bands, five pixels wide, each its own palette entry.
            const int band = ((x + 2 * y) / 5) % (kBandColours / 3);
            int index = kFixedColours + band;
            const int dx = x - cx, dy = y - cy;
            const int d2 = dx * dx + dy * dy;
            if (d2 <= kBallRadius * kBallRadius) {
                // Lit from the upper left: brighter towards (cx - r/2, cy - r/2).
                const int lx = x - (cx - kBallRadius / 2), ly = y - (cy - kBallRadius / 2);
                const int l2 = lx * lx + ly * ly;
                const int maxL2 = (kBallRadius * 3 / 2) * (kBallRadius * 3 / 2) * 2;
                index = 15 - std::min(14, l2 * 14 / maxL2);
            }
            pixels[size_t(y) * kVideoWidth + x] = static_cast<uint8_t>(index);
        }
    }
    return pixels;
}

std::vector<int16_t> videoSound(uint32_t frame)
{
    // A pentatonic tune, one note every three frames (0.2 s); the right channel plays a fifth
    // below the left.
    static const double notes[] = {523.25, 587.33, 659.25, 783.99, 880.00, 783.99, 659.25, 587.33};
    std::vector<int16_t> out(size_t(kAudioFramesPerVideoFrame) * kAudioChannels);
    for (uint32_t i = 0; i < kAudioFramesPerVideoFrame; ++i) {
        const uint32_t n = frame * kAudioFramesPerVideoFrame + i; // sample frame number
        const uint32_t noteLength = kAudioFramesPerVideoFrame * 3;
        const double f = notes[(n / noteLength) % 8];
        const double t = double(n % noteLength) / kAudioRate; // time within the note
        const double envelope = std::min(1.0, t * 200.0) * std::exp(-t * 6.0);
        const double tAll = double(n) / kAudioRate;
        const double left = std::sin(2 * kPi * f * tAll) * envelope * 5000.0;
        const double right = std::sin(2 * kPi * f * 2.0 / 3.0 * tAll) * envelope * 4000.0;
        out[i * 2] = static_cast<int16_t>(std::lround(left));
        out[i * 2 + 1] = static_cast<int16_t>(std::lround(right));
    }
    return out;
}

Sound chime()
{
    Sound s{22050, 1, {}};
    const int n = s.rate * 12 / 10;
    s.samples.resize(n);
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / s.rate;
        const double attack = std::min(1.0, t * 400.0);
        const double v = 0.5 * std::sin(2 * kPi * 880.0 * t) * std::exp(-t * 3.0)
            + 0.25 * std::sin(2 * kPi * 2217.0 * t) * std::exp(-t * 6.0)
            + 0.12 * std::sin(2 * kPi * 3520.0 * t) * std::exp(-t * 9.0);
        s.samples[i] = static_cast<float>(v * attack * 0.8);
    }
    return s;
}

Sound pad()
{
    Sound s{48000, 2, {}};
    const int n = s.rate * 2;
    s.samples.resize(size_t(n) * 2);
    static const double chord[] = {220.0, 277.18, 329.63};
    for (int i = 0; i < n; ++i) {
        const double t = double(i) / s.rate;
        const double envelope = std::sin(kPi * t / 2.0); // rises and falls over the 2 s
        double l = 0, r = 0;
        for (double f : chord) {
            l += std::sin(2 * kPi * f * t);
            r += std::sin(2 * kPi * f * 1.004 * t);
        }
        s.samples[size_t(i) * 2] = static_cast<float>(l / 3.0 * envelope * 0.35);
        s.samples[size_t(i) * 2 + 1] = static_cast<float>(r / 3.0 * envelope * 0.35);
    }
    return s;
}

} // namespace samplemedia
