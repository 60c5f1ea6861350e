#include "CrLfCounter.h"

#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VESPER_SIMD_X86 1
#endif

namespace vesper {
namespace {

// Every kernel gives the number of pairs in data[0, n), where a pair may
// start at data[-1] when prevCr, and the index of the LF of the last one
// (left alone when there is none).

// data[from, n): the bytes left over by the block kernels, or all of them.
std::uint64_t countTail(const char* data, std::size_t from, std::size_t n, bool prevCr, std::int64_t& lastLf)
{
    std::uint64_t found = 0;
    const char* p = data + from;
    const char* const end = data + n;
    if (prevCr && p < end && *p == '\n') {
        ++found;
        lastLf = static_cast<std::int64_t>(from);
    }
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf)
            break;
        if (lf > data + from && lf[-1] == '\r') {
            ++found;
            lastLf = lf - data;
        }
        p = lf + 1;
    }
    return found;
}

#ifdef VESPER_SIMD_X86
// Both kernels take 64 bytes at a time as two bit masks, one for CR and one
// for LF: lf & (cr << 1 | carry) marks every LF right behind a CR, the carry
// being the last CR bit of the block before.

#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
std::uint64_t avx2Kernel(const char* data, std::size_t n, bool prevCr, std::int64_t& lastLf)
{
    const __m256i crs = _mm256_set1_epi8('\r');
    const __m256i lfs = _mm256_set1_epi8('\n');
    const auto mask = [](__m256i v, __m256i c) {
        return static_cast<std::uint64_t>(
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c))));
    };
    std::uint64_t carry = prevCr ? 1 : 0;
    std::uint64_t found = 0;
    std::int64_t lastBlock = -1;
    std::uint64_t lastPairs = 0;
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
        const std::uint64_t cr = mask(a, crs) | mask(b, crs) << 32;
        const std::uint64_t lf = mask(a, lfs) | mask(b, lfs) << 32;
        const std::uint64_t pairs = lf & ((cr << 1) | carry);
        carry = cr >> 63;
        found += static_cast<std::uint64_t>(__builtin_popcountll(pairs));
        // No branch here: most blocks of a log hold a line end.
        lastBlock = pairs ? static_cast<std::int64_t>(i) : lastBlock;
        lastPairs = pairs ? pairs : lastPairs;
    }
    if (lastBlock >= 0)
        lastLf = lastBlock + 63 - __builtin_clzll(lastPairs);
    return found + countTail(data, i, n, carry != 0, lastLf);
}
#pragma GCC pop_options

std::uint64_t sse2Kernel(const char* data, std::size_t n, bool prevCr, std::int64_t& lastLf)
{
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i lfs = _mm_set1_epi8('\n');
    std::uint64_t carry = prevCr ? 1 : 0;
    std::uint64_t found = 0;
    std::int64_t lastBlock = -1;
    std::uint64_t lastPairs = 0;
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        std::uint64_t cr = 0;
        std::uint64_t lf = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16 * k));
            cr |= static_cast<std::uint64_t>(
                      static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, crs))))
                << (16 * k);
            lf |= static_cast<std::uint64_t>(
                      static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lfs))))
                << (16 * k);
        }
        const std::uint64_t pairs = lf & ((cr << 1) | carry);
        carry = cr >> 63;
        found += static_cast<std::uint64_t>(__builtin_popcountll(pairs));
        lastBlock = pairs ? static_cast<std::int64_t>(i) : lastBlock;
        lastPairs = pairs ? pairs : lastPairs;
    }
    if (lastBlock >= 0)
        lastLf = lastBlock + 63 - __builtin_clzll(lastPairs);
    return found + countTail(data, i, n, carry != 0, lastLf);
}
#endif

std::uint64_t portableKernel(const char* data, std::size_t n, bool prevCr, std::int64_t& lastLf)
{
    return countTail(data, 0, n, prevCr, lastLf);
}

#ifdef VESPER_SIMD_X86
bool hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}
#endif

} // namespace

CrLfCounter::CrLfCounter(Method method)
    : kernel_(portableKernel)
{
#ifdef VESPER_SIMD_X86
    static const bool avx2 = hasAvx2();
    if (method == Method::Sse2 || (method == Method::Best && !avx2))
        kernel_ = sse2Kernel;
    else if (method == Method::Best)
        kernel_ = avx2Kernel;
#else
    (void)method;
#endif
}

void CrLfCounter::feed(const char* data, std::size_t size)
{
    if (size == 0)
        return;
    std::int64_t lastLf = -1;
    count_ += kernel_(data, size, prevCr_, lastLf);
    if (lastLf >= 0)
        last_ = fed_ + static_cast<std::uint64_t>(lastLf) - 1; // the CR, possibly the last byte fed before
    prevCr_ = data[size - 1] == '\r';
    fed_ += size;
}

} // namespace vesper
