#pragma once
// A stricter integer text for command-line numbers: an optional sign and
// decimal digits, nothing before or after them, within the signed 32-bit
// range. Blanks and the "$" / "0x" forms of the general rule do not count,
// so an argument such as "0x10" or " 5" stays text.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesper {

std::optional<std::int32_t> parseDecimalInt32(std::string_view text);

} // namespace vesper
