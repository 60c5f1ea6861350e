#pragma once
// Finds every occurrence of a separator in a byte stream fed in chunks, in
// stream order, never overlapping, those that span two chunks included.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vesper {

class SeparatorFinder final {
public:
    // separator must not be empty.
    explicit SeparatorFinder(std::string separator);

    // The bytes that follow those fed before; found gets the offset of the
    // first byte of each occurrence completed by them.
    void feed(std::string_view chunk, const std::function<void(std::uint64_t)>& found);

private:
    std::string separator_;
    // The last separator-length - 1 bytes fed: an occurrence may start there.
    std::string tail_;
    std::uint64_t fed_ = 0;
    // An occurrence may not start before the end of the one found last.
    std::uint64_t nextAllowed_ = 0;
};

} // namespace vesper
