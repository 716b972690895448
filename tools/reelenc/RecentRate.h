// The speed that reelenc's progress line shows: frames per second over about the last second
// of the current pass. An average over the whole run would count the earlier passes' time
// against the frames of this one (a second pass at 20 frames per second would show 1.5).
#pragma once

#include <cstddef>
#include <deque>

namespace reelenc {

class RecentRate {
public:
    explicit RecentRate(double span = 1.0)
        : fSpan(span)
    {
    }

    // Records that `frame` frames of pass `pass` were done at `seconds` (from any fixed start).
    // A new pass starts the measurement again.
    void add(unsigned pass, size_t frame, double seconds)
    {
        if (pass != fPass)
            fSamples.clear();
        fPass = pass;
        fSamples.push_back({seconds, frame});
        // Keep the newest samples that still reach `span` back.
        while (fSamples.size() > 2 && seconds - fSamples[1].seconds >= fSpan)
            fSamples.pop_front();
    }

    // Frames per second between the oldest and the newest sample kept; 0 before two samples
    // of the pass, or when no time has passed between them.
    double perSecond() const
    {
        if (fSamples.size() < 2)
            return 0.0;
        const Sample& first = fSamples.front();
        const Sample& last = fSamples.back();
        const double elapsed = last.seconds - first.seconds;
        return elapsed > 0 ? double(last.frame - first.frame) / elapsed : 0.0;
    }

private:
    struct Sample {
        double seconds;
        size_t frame;
    };
    double fSpan;
    unsigned fPass = 0;
    std::deque<Sample> fSamples;
};

} // namespace reelenc
