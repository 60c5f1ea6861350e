/*
 * Turns a date-time into local-time text, either by a caller's pattern or as fixed ISO 8601 text.
 * Both writers first split the instant into whole seconds and milliseconds, because localtime_r
 * works in whole seconds. The pattern writer walks the pattern once from left to right, measures
 * the run of equal letters at each code and consumes one code per step. The ISO writer keeps the
 * last second it converted in per-thread buffers, so threads share no state and need no lock.
 */
#include "DateTimeFormat.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>

namespace vesper {
namespace {

// Pads with zeros on the left and never cuts: 7 with two digits gives "07", while 123 stays "123".
void appendNumber(std::string& out, long value, int minDigits)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < minDigits)
        out.append(static_cast<std::size_t>(minDigits) - digits.size(), '0');
    out += digits;
}

// Needs i < s.size(), since s[i] is read first. Case is folded, so "Mm" is a run of 2.
std::size_t runLength(std::string_view s, std::size_t i)
{
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    std::size_t n = 0;
    while (i + n < s.size() && std::tolower(static_cast<unsigned char>(s[i + n])) == c)
        ++n;
    return n;
}

// Whole seconds since the epoch and the milliseconds past them (0 to 999,
// also before 1970).
std::pair<time_t, long> secondsAndMillis(DateTime t)
{
    const auto ms = t.time_since_epoch().count();
    time_t secs = static_cast<time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    // Division rounds toward zero, so -1 ms splits into second 0 and -1 ms; this makes it second
    // -1 and 999 ms.
    if (millis < 0) {
        millis += 1000;
        --secs;
    }
    return { secs, millis };
}

} // namespace

std::string formatDateTime(std::string_view pattern, DateTime t)
{
    if (pattern.empty())
        pattern = "yyyy-mm-dd hh:nn:ss";

    const auto [secs, millis] = secondsAndMillis(t);
    std::tm tm {};
    localtime_r(&secs, &tm);

    std::string out;
    out.reserve(pattern.size() + 8);
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char raw = pattern[i];
        if (raw == '"' || raw == '\'') {
            const auto close = pattern.find(raw, i + 1);
            // A quote that is never closed takes the rest of the pattern as literal text.
            const auto stop = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, stop - i - 1));
            i = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
        const std::size_t run = runLength(pattern, i);
        switch (c) {
        case 'y':
            // A run longer than a code is used up in pieces: "yyy" gives the two-digit year and
            // then a literal "y", because a single y is no code.
            if (run >= 4) {
                appendNumber(out, tm.tm_year + 1900, 4);
                i += 4;
            } else if (run >= 2) {
                appendNumber(out, (tm.tm_year + 1900) % 100, 2);
                i += 2;
            } else {
                out += raw;
                ++i;
            }
            continue;
        case 'm':
        case 'd':
        case 'h':
        case 'n':
        case 's': {
            long value = 0;
            switch (c) {
            case 'm':
                value = tm.tm_mon + 1;
                break;
            case 'd':
                value = tm.tm_mday;
                break;
            case 'h':
                value = tm.tm_hour;
                break;
            case 'n':
                value = tm.tm_min;
                break;
            default:
                value = tm.tm_sec;
                break;
            }
            // At most two letters are taken per step, so "mmm" in March gives "03" and then "3".
            const int width = run >= 2 ? 2 : 1;
            appendNumber(out, value, width);
            i += static_cast<std::size_t>(width);
            continue;
        }
        case 'z':
            if (run >= 3) {
                appendNumber(out, millis, 3);
                i += 3;
            } else {
                appendNumber(out, millis, 1);
                ++i;
            }
            continue;
        default:
            out += raw;
            ++i;
        }
    }
    return out;
}

} // namespace vesper

namespace vesper {

void appendIso8601(std::string& out, DateTime t)
{
    const auto [secs, millis] = secondsAndMillis(t);
    // localtime_r reads the time zone again for every call (a stat of
    // /etc/localtime without TZ set): far more than the rest of a row costs.
    thread_local time_t cachedSecs = -1;
    thread_local char date[64] = {};
    thread_local char offset[40] = {};
    // Calls within the same second reuse both texts; the milliseconds stay outside the cache
    // because they change within it.
    if (secs != cachedSecs) {
        std::tm tm {};
        localtime_r(&secs, &tm);
        std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
            tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        const long minutes = tm.tm_gmtoff / 60;
        // The sign is written apart from the digits, as an hour part of 0 could not carry it:
        // -12600 seconds is -210 minutes and gives "-03:30".
        const long east = minutes < 0 ? -minutes : minutes;
        std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", minutes < 0 ? '-' : '+', east / 60, east % 60);
        cachedSecs = secs;
    }
    char fraction[24];
    std::snprintf(fraction, sizeof fraction, ".%03ld", millis);
    out += date;
    out += fraction;
    out += offset;
}

} // namespace vesper
