#pragma once
// The identity of an accepted connection: given at accept, never 0, never
// given twice in a run. Unlike a connection's index in the list, it stays
// the same while earlier connections come and go.
#include <cstdint>

namespace vesper {

using ConnectionId = std::uint64_t;
inline constexpr ConnectionId noConnection = 0;

} // namespace vesper
