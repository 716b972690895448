// FrameTimeline: the display time of each frame, taken from the sound the frames carry.
//
// Frame k is due when the sound has played up to the point where frame k's own sound begins.
// The stated frame rate is not used for this: files state it in whole frames per second, and a
// 15 fps video stated as 14 fps would drift from its sound by a second every fifteen seconds.
//
// Encoders often put a lead-in of extra sound into the first frame, so the sound runs ahead of
// the pictures by that much. The lead is measured once, as the amount by which the first frame's
// sound exceeds the second's, and taken off the times of all later frames, which keeps them at
// their intended distance from the start.
#pragma once

#include <algorithm>
#include <cstdint>

class FrameTimeline {
public:
    // Adds the next frame, whose sound lasts `soundSeconds`, and returns its display time.
    double add(double soundSeconds)
    {
        double time = 0.0;
        if (fFrames == 1)
            fLead = std::max(0.0, fFirst - soundSeconds);
        if (fFrames == 0)
            fFirst = soundSeconds;
        else
            time = std::max(0.0, fPosition - fLead);
        fPosition += soundSeconds;
        ++fFrames;
        return time;
    }

    // Seconds of lead-in found in the first frame.
    double lead() const { return fLead; }

private:
    uint64_t fFrames = 0;
    double fFirst = 0.0;
    double fLead = 0.0;
    double fPosition = 0.0;
};
