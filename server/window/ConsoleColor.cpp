/*
 * Looks a colour name up through consoleColorRgb and returns it opaque, or nothing when the lookup
 * fails.
 */
#include "ConsoleColor.h"

#include "ConsoleColorName.h"

namespace vesper {

std::optional<QColor> consoleColor(std::string_view name)
{
    if (const auto rgb = consoleColorRgb(name))
        return QColor::fromRgb(static_cast<QRgb>(*rgb));
    return std::nullopt;
}

} // namespace vesper
