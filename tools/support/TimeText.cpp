/*
 * Converts between text and microseconds, rounding to the nearest microsecond when reading and
 * cutting to tenths of a second when printing.
 */
#include "TimeText.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tools {

std::optional<std::chrono::microseconds> parseDuration(const std::string& text)
{
    // A digit or a point must come first: no signs, blanks, or words such as "inf".
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
        return std::nullopt;
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // A lone "." parses nothing and leaves end at begin; "1e999" overflows to infinity.
    if (end == begin || !std::isfinite(value))
        return std::nullopt;
    // All the text after the number must be the unit, so "5 s" and "5sec" are refused.
    const std::string unit(end);
    double scale;
    if (unit.empty() || unit == "s")
        scale = 1e6;
    else if (unit == "ms")
        scale = 1e3;
    else if (unit == "us")
        scale = 1.0;
    else
        return std::nullopt;
    const double micros = value * scale;
    // Checked before rounding, so the value fits llround's result.
    if (micros < 0.0 || micros > 86400e6)
        return std::nullopt;
    return std::chrono::microseconds(std::llround(micros));
}

std::string formatClock(std::chrono::microseconds time)
{
    // Tenths are cut, not rounded: 3590000 us gives 35, printed as 0:03.5. Minutes run on past 59,
    // so an hour is 60:00.0.
    const long long tenths = time.count() > 0 ? time.count() / 100000 : 0;
    char text[32];
    std::snprintf(
        text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

} // namespace tools
