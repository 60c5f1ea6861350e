#pragma once
// The colour names a client's PresentOnColor may give its console. The names
// are matched exactly (letter case counts); the values are the old sixteen
// colour palette's, so "pink" is purple and "brown" is maroon.
#include <QColor>

#include <optional>
#include <string_view>

namespace vesper {

// The console background for a colour name, or nothing for a name outside
// the table (the console then keeps its default background).
std::optional<QColor> consoleColor(std::string_view name);

} // namespace vesper
