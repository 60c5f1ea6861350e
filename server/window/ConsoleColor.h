#pragma once
// A client's PresentOnColor as the window paints it (the table is the
// core's: ConsoleColorName.h).
#include <QColor>

#include <optional>
#include <string_view>

namespace vesper {

// The console background for a colour name, or nothing for a name outside
// the table (the console then keeps its default background).
std::optional<QColor> consoleColor(std::string_view name);

} // namespace vesper
