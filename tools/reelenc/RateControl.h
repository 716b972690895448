// Rate control: the encoder weighs distortion against bits with one factor, lambda (squared
// error per bit). These pure functions choose it.
#pragma once

#include <algorithm>
#include <cmath>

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

} // namespace reelenc
