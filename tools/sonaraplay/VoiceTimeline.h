// VoiceTimeline: when each sound of a sonaraplay run starts, when its fade-out begins and when
// it ends, worked out from its settings, its duration and --limit before anything plays.
//
// A sound starts at its delay. Played a number of times with a known duration, it ends with its
// last repetition; endless, or of unknown duration, it plays until it is stopped. --limit cuts
// every sound that would end later (or never) at the limit, but no sound ends before it starts.
// The stop call fades the sound out, so it comes one fade-out before the end, and never before
// the start: a fade-out longer than the sound begins as the sound starts. A sound that ends by
// itself without a fade-out gets no stop call; the mixer ends it with its last sample.
#pragma once

#include "SoundArgument.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

struct VoiceTimeline {
    std::chrono::microseconds start{0};
    std::optional<std::chrono::microseconds> end;    // empty: plays until stopped
    std::optional<std::chrono::microseconds> stopAt; // stop with the fade-out; empty: ends itself
};

inline VoiceTimeline planVoice(const SoundSettings& s, std::chrono::microseconds duration,
    const std::optional<std::chrono::microseconds>& limit)
{
    VoiceTimeline t;
    t.start = s.delay;
    std::optional<std::chrono::microseconds> lastPlayEnds;
    if (s.plays > 0 && duration.count() > 0)
        lastPlayEnds = s.delay + duration * s.plays;
    t.end = lastPlayEnds;
    if (limit && (!t.end || *t.end > *limit))
        t.end = std::max(*limit, s.delay);
    if (t.end && (s.fadeOut.count() > 0 || !lastPlayEnds || *t.end < *lastPlayEnds))
        t.stopAt = std::max(s.delay, *t.end - s.fadeOut);
    return t;
}

// The end of the whole run, the latest end of any sound; empty when a sound plays until stopped.
inline std::optional<std::chrono::microseconds> planEnd(const std::vector<VoiceTimeline>& voices)
{
    std::chrono::microseconds end{0};
    for (const VoiceTimeline& v : voices) {
        if (!v.end)
            return std::nullopt;
        end = std::max(end, *v.end);
    }
    return end;
}
