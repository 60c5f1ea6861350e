#pragma once
#include <cstdint>
#include <span>

namespace vesper {

// The version block linked into the running program by the build
// (vesper_embed_version_info in CMake), or an empty span when the program has
// none; the stand-in for finding, loading and locking the version resource.
// The bytes live as long as the program.
std::span<const std::uint8_t> programVersionBlock();

// For tests: while alive, programVersionBlock() gives `block` instead (an
// empty span plays a program without a block). The bytes must outlive the
// object. Scopes nest.
class ScopedVersionBlock final {
public:
    explicit ScopedVersionBlock(std::span<const std::uint8_t> block);
    ~ScopedVersionBlock();
    ScopedVersionBlock(const ScopedVersionBlock&) = delete;
    ScopedVersionBlock& operator=(const ScopedVersionBlock&) = delete;

private:
    const ScopedVersionBlock* previous_;
    std::span<const std::uint8_t> block_;

    friend std::span<const std::uint8_t> programVersionBlock();
};

} // namespace vesper
