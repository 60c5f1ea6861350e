#pragma once
// Counts the CR LF pairs of a byte stream fed in chunks, as fast as the bytes
// can be read: a CR at the end of one chunk pairs with an LF at the start of
// the next. Pairs never overlap (CR differs from LF), so a tally is exact.
#include <cstddef>
#include <cstdint>

namespace vesper {

class CrLfCounter final {
public:
    // Best picks the widest vector code the processor runs; the others exist
    // so that tests can check every path on any machine.
    enum class Method { Best, Sse2, Portable };
    explicit CrLfCounter(Method method = Method::Best);

    // The bytes that follow those fed before.
    void feed(const char* data, std::size_t size);

    std::uint64_t count() const { return count_; }
    // Offset of the CR of the last pair from the start of the stream;
    // meaningful when count() > 0.
    std::uint64_t lastOffset() const { return last_; }

private:
    using Kernel = std::uint64_t (*)(const char* data, std::size_t n, bool prevCr, std::int64_t& lastLf);

    Kernel kernel_;
    std::uint64_t count_ = 0;
    std::uint64_t last_ = 0;
    std::uint64_t fed_ = 0;
    bool prevCr_ = false;
};

} // namespace vesper
