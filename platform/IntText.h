#pragma once
// The one rule by which a text counts as a 32-bit integer: optional leading
// blanks, an optional sign, then decimal digits or hexadecimal digits after
// "$" or "0x", nothing after the digits, within the signed 32-bit range.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesper {

std::optional<std::int32_t> parseInt32(std::string_view text);

// Leaves target unchanged when text is not an integer text; true when set.
inline bool assignIfInt32(std::string_view text, std::int32_t& target)
{
    if (auto v = parseInt32(text)) {
        target = *v;
        return true;
    }
    return false;
}

} // namespace vesper
