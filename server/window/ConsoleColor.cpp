#include "ConsoleColor.h"

#include <array>
#include <utility>

namespace vesper {

std::optional<QColor> consoleColor(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, QRgb>, 9> table { {
        { "white", qRgb(255, 255, 255) },
        { "brown", qRgb(128, 0, 0) },
        { "red", qRgb(255, 0, 0) },
        { "teal", qRgb(0, 128, 128) },
        { "yellow", qRgb(255, 255, 0) },
        { "green", qRgb(0, 128, 0) },
        { "blue", qRgb(0, 0, 255) },
        { "pink", qRgb(128, 0, 128) },
        { "grey", qRgb(128, 128, 128) },
    } };
    for (const auto& [key, rgb] : table)
        if (key == name)
            return QColor::fromRgb(rgb);
    return std::nullopt;
}

} // namespace vesper
