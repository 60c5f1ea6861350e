#pragma once
// The colour names a client's PresentOnColor may give its console. The names
// are matched exactly (letter case counts); the values are the old sixteen
// colour palette's, so "pink" is purple and "brown" is maroon. Every face
// shows the same colour for a name.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesper {

// 0xRRGGBB for a name in the table, else nothing (the console then keeps
// its default background).
std::optional<std::uint32_t> consoleColorRgb(std::string_view name);

} // namespace vesper
