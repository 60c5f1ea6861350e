#include "ProgramVersionBlock.h"

#include <cstddef>

// Written by the generated source of vesper_embed_version_info. Weak, so that
// a program built without a block links too and sees null here.
extern "C" {
[[gnu::weak]] extern const unsigned char vesper_version_block[];
[[gnu::weak]] extern const std::size_t vesper_version_block_size;
}

namespace vesper {

namespace {
const ScopedVersionBlock* currentOverride = nullptr;
} // namespace

std::span<const std::uint8_t> programVersionBlock()
{
    if (currentOverride)
        return currentOverride->block_;
    if (vesper_version_block == nullptr || &vesper_version_block_size == nullptr)
        return {};
    return { reinterpret_cast<const std::uint8_t*>(vesper_version_block), vesper_version_block_size };
}

ScopedVersionBlock::ScopedVersionBlock(std::span<const std::uint8_t> block)
    : previous_(currentOverride)
    , block_(block)
{
    currentOverride = this;
}

ScopedVersionBlock::~ScopedVersionBlock()
{
    currentOverride = previous_;
}

} // namespace vesper
