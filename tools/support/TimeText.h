// Durations as the tools read and print them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tools {

// Reads a non-negative duration: a decimal number with an optional unit "us", "ms" or "s";
// a bare number is seconds ("1.5", "250ms", "2s"). Empty on anything else, including negative
// values and values above one day.
std::optional<std::chrono::microseconds> parseDuration(const std::string& text);

// "m:ss.t" (tenths), for example 0:03.5 or 12:00.0; negative times print as 0:00.0.
std::string formatClock(std::chrono::microseconds time);

} // namespace tools
