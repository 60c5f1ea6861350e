#include "DecimalText.h"

#include "IntText.h"

#include <algorithm>

namespace vesper {

std::optional<std::int32_t> parseDecimalInt32(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    const bool allDigits = !digits.empty()
        && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!allDigits)
        return std::nullopt;
    // The form is plain decimal now; the general rule does the range check.
    return parseInt32(text);
}

} // namespace vesper
