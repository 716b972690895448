// Rate control: the encoder weighs distortion against bits with one factor, lambda (squared
// error per bit). These pure functions choose it.
//
// A rate-controlled encode is a constant-quality encode at the lambda whose file meets the
// target, so that it is never worse than a constant quality that fits the same budget: every
// pass codes the whole video at one lambda, and the next pass's lambda comes from a power law
// (bytes ~ lambda^-a) fitted through the passes so far. Where the peak limit binds, the frames
// of the windows over it get caps on their bytes, from the bytes they really took in the pass
// before, each shrunk in proportion, so the quality falls over that stretch only, and evenly.
// Within a pass a frame is decided again at higher lambdas until it keeps to its cap and to what
// its windows leave (with the frames ahead as they were in the pass before).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace reelenc {

constexpr double kMinLambda = 0.05;
constexpr double kMaxLambda = 200000.0;
// The lambda of the first trial, before anything is known about the pictures (quality 54).
constexpr double kFirstLambda = 20.0;
// A pass whose file lands this close above the target still fits it; one that fits and lands
// this close below it ends the passes.
constexpr double kTargetTolerance = 0.03;
constexpr double kShortfall = 0.05;
// The share of the peak a window may take by the estimates within a pass, and the share the
// caps aim at: margins for the estimates and the trees built after the pass.
constexpr double kPeakMargin = 0.97;
constexpr double kPeakAim = 0.93;
// Bytes ~ lambda^-a: the exponent assumed before two passes measure it, and its bounds. The
// size flattens as lambda falls, so an extrapolated step is a third longer than the power law's.
constexpr double kDefaultExponent = 0.7;
constexpr double kStepStretch = 0.75;
constexpr double kMinExponent = 0.15;
constexpr double kMaxExponent = 2.0;

// Constant quality: 100 weighs bits least (every block as close to the source as the palette
// allows), 0 most.
inline double lambdaForQuality(int quality)
{
    const int q = std::clamp(quality, 0, 100);
    return 0.1 * std::pow(2.0, (100 - q) / 6.0);
}

// The budget of a rate-controlled encode.
struct RatePlan {
    double targetBytes = 0;      // the whole file
    double videoTargetBytes = 0; // the video data of all frames
    size_t window = 1;           // frames in one second
    double peakBytes = 0;        // the most any window of frames may hold
};

// `rate` bytes a second over `frames` frames at `fps`, of which `fixedBytes` (sound, palettes)
// are not the video's to spend; the header and frame table are guessed.
inline RatePlan planRate(
    double rate, size_t frames, double fps, double fixedBytes, double peakMultiple)
{
    RatePlan plan;
    const double headerGuess = 104.0 + 5.0 * double(frames) + 4096.0;
    plan.targetBytes = rate * (double(frames) / fps);
    plan.videoTargetBytes
        = std::max(plan.targetBytes - fixedBytes - headerGuess, double(frames) * 8.0);
    plan.window = std::max<size_t>(1, size_t(std::lround(fps)));
    plan.peakBytes = peakMultiple * rate * double(plan.window) / fps;
    return plan;
}

// The bytes of the busiest window of `window` frames that holds frame `i`, when frame i takes
// `current` bytes and every other frame k takes bytes[k] (the frames decided so far in this pass,
// and for the frames ahead what they took in the pass before: nothing in a first pass).
inline double windowAround(
    const std::vector<double>& bytes, size_t i, size_t window, double current)
{
    const size_t n = bytes.size();
    const size_t span = std::min(window, n);
    const size_t first = i + 1 >= span ? i + 1 - span : 0;
    const size_t last = std::min(i, n - span); // window starts
    double busiest = 0;
    for (size_t start = first; start <= last; ++start) {
        double sum = current;
        for (size_t k = start; k < start + span; ++k)
            if (k != i)
                sum += bytes[k];
        busiest = std::max(busiest, sum);
    }
    return busiest;
}

// Within a pass: the most video bytes frame i may take when the busiest window that holds it
// has `others` bytes in its other frames and `own` of frame i's other chunks: its cap from the
// pass before, and below that the room the window leaves under kPeakMargin of the peak, but at
// least half an even share, so that the frames after a busy one still show a picture.
inline double frameCap(double cap, double others, double own, double peakBytes, size_t window)
{
    const double room = kPeakMargin * peakBytes - others - own;
    const double least = kPeakMargin * peakBytes / (2.0 * double(window));
    return std::min(cap, std::max(room, least));
}

// The search for the lowest lambda at which a frame keeps to its cap: up by the power law from
// the frame's own bytes until it fits, then halving the gap (in log) between the lowest lambda
// that fits and the highest that does not.
struct LambdaSearch {
    double over = 0;  // the highest lambda tried whose bytes passed the cap
    double under = 0; // the lowest lambda tried that kept to it (0: none yet)

    // After a decision at `lambda` that took `bytes`: the lambda to try next, or 0 to stop.
    double next(double lambda, double bytes, double cap, double exponent)
    {
        if (bytes > cap) {
            over = std::max(over, lambda);
            if (lambda >= kMaxLambda)
                return 0;
            if (under == 0)
                return std::min(
                    lambda * std::clamp(std::pow(bytes / cap, 1.0 / exponent), 1.25, 64.0),
                    kMaxLambda);
        } else {
            under = under == 0 ? lambda : std::min(under, lambda);
            if (over == 0 || bytes > 0.9 * cap)
                return 0; // never over, or close enough to the cap
        }
        if (under <= over * 1.1)
            return 0;
        return std::sqrt(over * under);
    }
};

// One pass: its lambda and the size of its file. (The file, not its video data: the trees
// grow with the values the video codes, so they too follow lambda.)
struct PassPoint {
    double lambda = 0;
    double bytes = 0;
};

// The lambda a pass coded its video at: the geometric mean of the frames' lambdas (above the
// pass's own where a cap raised them), weighted by the frames' bytes.
inline double effectiveLambda(const std::vector<double>& used, const std::vector<double>& bytes)
{
    double weight = 0, sum = 0;
    for (size_t i = 0; i < used.size(); ++i) {
        const double w = std::max(bytes[i], 1.0);
        weight += w;
        sum += w * std::log(used[i]);
    }
    return weight > 0 ? std::exp(sum / weight) : kFirstLambda;
}

// The exponent a of bytes ~ lambda^-a through the last two passes of different lambdas;
// `unmeasured` when there are no two.
inline double rateExponent(
    const std::vector<PassPoint>& passes, double unmeasured = kDefaultExponent)
{
    for (size_t k = passes.size(); k-- > 1;) {
        const PassPoint& a = passes[k];
        const PassPoint& b = passes[k - 1];
        const double dl = std::log(a.lambda / b.lambda);
        if (std::fabs(dl) < 1e-6 || a.bytes <= 0 || b.bytes <= 0)
            continue;
        return std::clamp(-std::log(a.bytes / b.bytes) / dl, kMinExponent, kMaxExponent);
    }
    return unmeasured;
}

// The lambda for the next pass, to make the file `wantBytes`: interpolated in log-log
// between the closest passes above and below it when there are both (kept a tenth of the way
// from either end, so that the bracket shrinks even where the size bends), else extrapolated
// from the closest pass with the measured exponent (`unmeasured` while one pass cannot measure
// it); a step is at most a factor of 64.
inline double nextPassLambda(
    const std::vector<PassPoint>& passes, double wantBytes, double unmeasured = kDefaultExponent)
{
    const PassPoint* above = nullptr; // too large: lambda too low
    const PassPoint* below = nullptr;
    for (const PassPoint& p : passes) {
        if (p.bytes > wantBytes) {
            if (!above || p.lambda > above->lambda)
                above = &p;
        } else if (!below || p.lambda < below->lambda) {
            below = &p;
        }
    }
    double lambda;
    if (above && below && below->lambda > above->lambda && below->bytes > 0) {
        const double t = std::log(above->bytes / wantBytes)
            / std::log(above->bytes / std::max(below->bytes, 1.0));
        lambda = above->lambda * std::pow(below->lambda / above->lambda, std::clamp(t, 0.1, 0.9));
    } else {
        const PassPoint& from = above ? *above : *below;
        const double step = std::pow(std::max(from.bytes, 1.0) / wantBytes,
            1.0 / (kStepStretch * rateExponent(passes, unmeasured)));
        lambda = from.lambda * std::clamp(step, 1.0 / 64, 64.0);
    }
    return std::clamp(lambda, kMinLambda, kMaxLambda);
}

// Trials on a sample, to choose the first pass's lambda: `bytesAt(lambda)` estimates the video's
// bytes from the sample coded at lambda. From kFirstLambda, each trial's lambda follows from the
// trials so far as a pass's does, until one lands within kTrialTolerance of `wantBytes` or
// kMaxTrials are made; the lambda returned is the next one by all of them. The trials are left
// in `trials`, so that their exponent can guide the passes.
constexpr double kTrialTolerance = 0.1;
constexpr int kMaxTrials = 5;

template <typename BytesAt>
double searchLambda(double wantBytes, BytesAt bytesAt, std::vector<PassPoint>& trials)
{
    trials.clear();
    double lambda = kFirstLambda;
    for (int k = 0; k < kMaxTrials; ++k) {
        const double bytes = bytesAt(lambda);
        trials.push_back({lambda, bytes});
        if (std::fabs(bytes / wantBytes - 1.0) < kTrialTolerance)
            break;
        const double next = nextPassLambda(trials, wantBytes);
        if (next == lambda)
            break; // at the end of the range
        lambda = next;
    }
    return nextPassLambda(trials, wantBytes);
}

// After a pass: the caps of the frames' video bytes, so that every window would hold at most
// kPeakAim of the peak. `demand` is what each frame took by the estimates at the pass's lambda
// before any cap; a window whose demand with its other chunks passes the aim shares the room it
// has among its frames in proportion to their demand, so that its quality falls evenly. A frame
// in no such window has no cap (infinity). True when some window was over the peak itself.
inline bool adjustCaps(const std::vector<double>& demand, const std::vector<double>& videoBytes,
    const std::vector<double>& otherBytes, size_t window, double peakBytes,
    std::vector<double>& caps)
{
    const size_t n = demand.size();
    std::fill(caps.begin(), caps.end(), std::numeric_limits<double>::infinity());
    bool over = false;
    const size_t span = std::min(window, n);
    for (size_t start = 0; start + span <= n; ++start) {
        double wanted = 0, video = 0, other = 0;
        for (size_t k = start; k < start + span; ++k) {
            wanted += demand[k];
            video += videoBytes[k];
            other += otherBytes[k];
        }
        if (video + other > peakBytes)
            over = true;
        const double room = kPeakAim * peakBytes - other;
        if (wanted + other <= kPeakAim * peakBytes || wanted <= 0)
            continue;
        const double share = std::max(room, 0.0) / wanted;
        for (size_t k = start; k < start + span; ++k)
            caps[k] = std::min(caps[k], demand[k] * share);
    }
    return over;
}

// What a pass made, to choose the file to keep.
struct PassSummary {
    double fileBytes = 0;
    double targetBytes = 0;
    double peakExcess = 0; // the busiest window over the peak, as a ratio (0: under it)
    double psnr = 0;       // of the decoded pictures against the source
    bool fits() const
    {
        return peakExcess <= 0 && fileBytes <= (1.0 + kTargetTolerance) * targetBytes;
    }
};

// Whether pass a made a better file than pass b: one that keeps the peak and the budget over one
// that does not; of two that do, the one with the better pictures (then the larger); of two that
// do not, the one that misses by less.
inline bool betterPass(const PassSummary& a, const PassSummary& b)
{
    if (a.fits() != b.fits())
        return a.fits();
    if (a.fits())
        return a.psnr != b.psnr ? a.psnr > b.psnr : a.fileBytes > b.fileBytes;
    const double missA = std::max(a.peakExcess, a.fileBytes / a.targetBytes - 1.0);
    const double missB = std::max(b.peakExcess, b.fileBytes / b.targetBytes - 1.0);
    return missA < missB;
}

// Whether the passes can stop at this one: its file fits and falls short of the target by at most
// kShortfall,
// or it fits below the target while the pass before, at a lambda at least 1.5 times higher,
// made nearly as large a file (more bits no longer help), or its lambda is already the lowest,
// or a pass over the budget lies so close below its lambda (kJumpLambdas) and so far above its
// size (kJumpBytes, more than any exponent up to kMaxExponent gives) that the size jumps between
// them (pictures as uniform as noise turn every block full at nearly one lambda): no pass
// between them would land in the window.
constexpr double kJumpLambdas = 1.05;
constexpr double kJumpBytes = 1.25;

inline bool passesDone(const PassSummary& last, const std::vector<PassPoint>& passes)
{
    if (!last.fits())
        return false;
    if (last.fileBytes >= (1.0 - kShortfall) * last.targetBytes)
        return true;
    const PassPoint& p = passes.back();
    if (p.lambda <= kMinLambda * 1.0001)
        return true;
    for (size_t k = 0; k + 1 < passes.size(); ++k) {
        if (passes[k].lambda >= 1.5 * p.lambda && passes[k].bytes * 1.02 >= p.bytes)
            return true;
        if (passes[k].bytes > (1.0 + kTargetTolerance) * last.targetBytes
            && passes[k].lambda < p.lambda && passes[k].lambda * kJumpLambdas >= p.lambda
            && passes[k].bytes >= kJumpBytes * p.bytes)
            return true;
    }
    return false;
}

} // namespace reelenc
