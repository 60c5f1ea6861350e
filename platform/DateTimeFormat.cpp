#include "DateTimeFormat.h"

#include <cctype>
#include <ctime>

namespace vesper {
namespace {

void appendNumber(std::string& out, long value, int minDigits)
{
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < minDigits)
        out.append(static_cast<std::size_t>(minDigits) - digits.size(), '0');
    out += digits;
}

std::size_t runLength(std::string_view s, std::size_t i)
{
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
    std::size_t n = 0;
    while (i + n < s.size() && std::tolower(static_cast<unsigned char>(s[i + n])) == c)
        ++n;
    return n;
}

} // namespace

std::string formatDateTime(std::string_view pattern, DateTime t)
{
    if (pattern.empty())
        pattern = "yyyy-mm-dd hh:nn:ss";

    const auto ms = t.time_since_epoch().count();
    time_t secs = static_cast<time_t>(ms / 1000);
    long millis = static_cast<long>(ms % 1000);
    if (millis < 0) {
        millis += 1000;
        --secs;
    }
    std::tm tm {};
    localtime_r(&secs, &tm);

    std::string out;
    out.reserve(pattern.size() + 8);
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char raw = pattern[i];
        if (raw == '"' || raw == '\'') {
            const auto close = pattern.find(raw, i + 1);
            const auto stop = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, stop - i - 1));
            i = close == std::string_view::npos ? pattern.size() : close + 1;
            continue;
        }
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(raw)));
        const std::size_t run = runLength(pattern, i);
        switch (c) {
        case 'y':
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
