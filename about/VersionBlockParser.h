#pragma once
#include "TVersionInfo.h"

#include <cstdint>
#include <optional>
#include <span>

namespace vesper {

// Reads a version block in the VS_VERSIONINFO layout into a version record.
//
// Every read is checked against the block and against the length of the
// entry that holds it; nothing outside `block` is ever touched. A block that
// breaks the layout anywhere on the way (truncated, lengths that overrun
// their parent or the block, an odd length, a key or value without its
// ending NUL, a wrong signature) gives nullopt and nothing of it is kept.
// A well-formed block without strings, or with fewer than ten, gives a record
// whose missing strings are empty. Entries after the tenth are not read.
std::optional<TVersionInfo> parseVersionBlock(std::span<const std::uint8_t> block);

} // namespace vesper
