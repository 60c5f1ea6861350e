/*
 * Turns a Range header into the bytes to send. Unit and shape are checked first, then number()
 * reads the bounds and they are clipped to the size. Text that does not parse yields Whole; a
 * well-formed range that selects no byte yields Unsatisfiable.
 */
#include "ByteRange.h"

#include <charconv>
#include <optional>

namespace vesper::web {
namespace {

// The whole text must be digits that fit 64 bits: "5x", "+5" and an overflow all give nullopt.
std::optional<std::uint64_t> number(std::string_view text)
{
    std::uint64_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

ByteRange parseByteRange(std::string_view header, std::uint64_t size)
{
    static constexpr std::string_view unit = "bytes=";
    if (header.substr(0, unit.size()) != unit)
        return {};
    const std::string_view ranges = header.substr(unit.size());
    const std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos || ranges.find(',') != std::string_view::npos)
        return {};
    const std::string_view from = ranges.substr(0, dash);
    const std::string_view to = ranges.substr(dash + 1);
    ByteRange range;
    range.kind = ByteRange::Kind::Part;
    if (from.empty()) {
        // The last n bytes.
        const auto n = number(to);
        if (!n)
            return {};
        if (*n == 0 || size == 0)
            return { ByteRange::Kind::Unsatisfiable, 0, 0 };
        // Of 1000 bytes, "-300" gives 700 to 999 and "-5000" gives 0 to 999.
        range.first = *n >= size ? 0 : size - *n;
        range.last = size - 1;
        return range;
    }
    const auto first = number(from);
    const auto last = to.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(to);
    if (!first || !last || *last < *first)
        return {};
    // This also catches size 0, so size - 1 below cannot wrap.
    if (*first >= size)
        return { ByteRange::Kind::Unsatisfiable, 0, 0 };
    range.first = *first;
    range.last = *last >= size ? size - 1 : *last;
    return range;
}

} // namespace vesper::web
