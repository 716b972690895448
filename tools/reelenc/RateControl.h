// Rate control: the encoder weighs distortion against bits with one factor, lambda (squared
// error per bit). These pure functions choose it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace reelenc {

constexpr double kMinLambda = 0.05;
constexpr double kMaxLambda = 200000.0;

// Constant quality: 100 weighs bits least (every block as close to the source as the palette
// allows), 0 most.
inline double lambdaForQuality(int quality)
{
    const int q = std::clamp(quality, 0, 100);
    return 0.1 * std::pow(2.0, (100 - q) / 6.0);
}

// The factor for the next frame, from this frame's factor and how its bits compare with what it
// was meant to take. Moves at most a factor of 2 per frame, and a frame that took no bits at all
// (a still picture) lowers it only gently, so one quiet frame does not spend the next cut's share.
inline double nextLambda(double lambda, double bitsSpent, double bitsTarget)
{
    if (bitsTarget <= 0)
        return std::clamp(lambda * 2.0, kMinLambda, kMaxLambda);
    const double ratio = std::max(bitsSpent, 0.25 * bitsTarget) / bitsTarget;
    const double step = std::clamp(std::sqrt(ratio), 0.7, 2.0);
    return std::clamp(lambda * step, kMinLambda, kMaxLambda);
}

// The bits the next frame is meant to take: an even share of what is left, kept between a fifth
// and five times the nominal share so that early savings or overruns are spread out.
inline double frameTarget(double bitsLeft, double framesLeft, double nominal)
{
    if (framesLeft <= 0)
        return nominal;
    return std::clamp(bitsLeft / framesLeft, 0.2 * nominal, 5.0 * nominal);
}

// The budget of a rate-controlled encode.
struct RatePlan {
    double targetBytes = 0;     // the whole file
    double videoBudgetBits = 0; // the video data of all frames
    size_t window = 1;          // frames in one second
    double peakBytes = 0;       // the most any window of frames may hold
};

// `rate` bytes a second over `frames` frames at `fps`, of which `fixedBytes` (sound, palettes)
// are not the video's to spend; the header and frame table are guessed.
inline RatePlan planRate(
    double rate, size_t frames, double fps, double fixedBytes, double peakMultiple)
{
    RatePlan plan;
    const double headerGuess = 104.0 + 5.0 * double(frames) + 4096.0;
    plan.targetBytes = rate * (double(frames) / fps);
    const double videoBytes
        = std::max(plan.targetBytes - fixedBytes - headerGuess, double(frames) * 8.0);
    plan.videoBudgetBits = videoBytes * 8.0;
    plan.window = std::max<size_t>(1, size_t(std::lround(fps)));
    plan.peakBytes = peakMultiple * rate * double(plan.window) / fps;
    return plan;
}

// The bytes of the window of frames that ends with frame `i`, which takes `current` bytes.
inline double windowBytes(
    const std::vector<double>& frameBytes, size_t i, size_t window, double current)
{
    double sum = current;
    for (size_t k = i >= window - 1 ? i - (window - 1) : 0; k < i; ++k)
        sum += frameBytes[k];
    return sum;
}

// Whether a frame's decisions are taken again with bits weighed more: its window of frames is
// over the peak, or it took far more than its share.
inline bool decideAgain(double window, double peakBytes, double bits, double frameTargetBits)
{
    return window > peakBytes || bits > 3.0 * frameTargetBits;
}

// After an encoding attempt that wrote `fileBytes` (of which `videoBytes` video data) against
// `targetBytes`: the video budget for another attempt, or 0 when this one is kept (within 3 %,
// or below the target while more bits no longer help).
inline double nextVideoBudget(double budgetBits, double targetBytes, double fileBytes,
    double videoBytes, double previousVideoBytes, unsigned attempt, size_t frames)
{
    const double miss = fileBytes / targetBytes;
    if (std::fabs(miss - 1.0) <= 0.03)
        return 0;
    if (miss < 1.0 && attempt > 1 && videoBytes < previousVideoBytes * 1.02)
        return 0;
    const double wantVideo = std::max(targetBytes - (fileBytes - videoBytes), 8.0 * double(frames));
    return budgetBits * std::clamp(wantVideo / std::max(videoBytes, 1.0), 0.2, 5.0);
}

} // namespace reelenc
