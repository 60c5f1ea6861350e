/*
 * Looks a colour name up in a small constant table, comparing entry by entry, and gives its
 * 0xRRGGBB value.
 */
#include "ConsoleColorName.h"

#include <array>
#include <utility>

namespace vesper {

std::optional<std::uint32_t> consoleColorRgb(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 9> table { {
        { "white", 0xffffff },
        { "brown", 0x800000 },
        { "red", 0xff0000 },
        { "teal", 0x008080 },
        { "yellow", 0xffff00 },
        { "green", 0x008000 },
        { "blue", 0x0000ff },
        { "pink", 0x800080 },
        { "grey", 0x808080 },
    } };
    // Red with a capital R equals no key and falls through to nullopt.
    for (const auto& [key, rgb] : table)
        if (key == name)
            return rgb;
    return std::nullopt;
}

} // namespace vesper
