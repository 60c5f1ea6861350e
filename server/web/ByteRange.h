#pragma once
// A request's "Range: bytes=..." against a file of `size` bytes, one range
// only (what browsers and download tools send). Several ranges, other units
// or nonsense are answered with the whole file, as a server may.
#include <cstdint>
#include <string_view>

namespace vesper::web {

struct ByteRange {
    enum class Kind { Whole, Part, Unsatisfiable };
    Kind kind = Kind::Whole;
    // For Part: the first and the last byte sent, both within the file.
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

ByteRange parseByteRange(std::string_view header, std::uint64_t size);

} // namespace vesper::web
