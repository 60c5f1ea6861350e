#include "CrLfCounter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VESPER_SIMD_X86 1
#endif

namespace vesper {
namespace {

// Every kernel gives the number of pairs in data[0, n), where a pair may
// start at data[-1] when prevCr, and sets lastLf to the index of the LF of
// the last one (left alone when there is none).

// Pairs that start at data[from, n - 1), found through the LF bytes.
std::uint64_t countPairsFrom(const char* data, std::size_t from, std::size_t n)
{
    std::uint64_t found = 0;
    const char* p = data + from + 1; // an LF at p pairs with a CR at p - 1
    const char* const end = data + n;
    while (p < end) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!lf)
            break;
        found += lf[-1] == '\r';
        p = lf + 1;
    }
    return found;
}

// Index of the LF of the last pair inside data, which holds one: found from
// the end, so it costs the distance from there.
std::int64_t lastPairLf(const char* data, std::size_t n)
{
    for (std::size_t end = n; end > 1;) {
        const auto* lf = static_cast<const char*>(memrchr(data + 1, '\n', end - 1));
        if (!lf)
            break;
        if (lf[-1] == '\r')
            return lf - data;
        end = static_cast<std::size_t>(lf - data);
    }
    return -1;
}

// The parts every kernel shares: the pair across the chunk start and the
// position of the last pair.
template <typename CountInside>
std::uint64_t countPairs(
    const char* data, std::size_t n, bool prevCr, std::int64_t& lastLf, CountInside inside)
{
    std::uint64_t found = 0;
    if (prevCr && n > 0 && data[0] == '\n') {
        found = 1;
        lastLf = 0;
    }
    if (n < 2)
        return found;
    const std::uint64_t within = inside(data, n);
    if (within > 0)
        lastLf = lastPairLf(data, n);
    return found + within;
}

std::uint64_t portableKernel(const char* data, std::size_t n, bool prevCr, std::int64_t& lastLf)
{
    return countPairs(
        data, n, prevCr, lastLf, [](const char* d, std::size_t size) { return countPairsFrom(d, 0, size); });
}

#ifdef VESPER_SIMD_X86
// Both vector kernels compare the bytes at j with CR and those at j + 1 with
// LF, and count the lanes where both hold in byte counters that are summed
// before they can overflow (255 rounds).

#pragma GCC push_options
#pragma GCC target("avx2")
std::uint64_t avx2Inside(const char* d, std::size_t n)
{
    const __m256i crs = _mm256_set1_epi8('\r');
    const __m256i lfs = _mm256_set1_epi8('\n');
    const __m256i zero = _mm256_setzero_si256();
    const auto pairsAt = [&](std::size_t i) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i + 1));
        return _mm256_and_si256(_mm256_cmpeq_epi8(a, crs), _mm256_cmpeq_epi8(b, lfs));
    };
    __m256i total = zero;
    std::size_t i = 0;
    while (i + 64 < n) { // the last load reads d[i + 64]
        __m256i acc1 = zero;
        __m256i acc2 = zero;
        for (const std::size_t stop = std::min(n - 64, i + 255 * 64); i < stop; i += 64) {
            acc1 = _mm256_sub_epi8(acc1, pairsAt(i));
            acc2 = _mm256_sub_epi8(acc2, pairsAt(i + 32));
        }
        total = _mm256_add_epi64(
            total, _mm256_add_epi64(_mm256_sad_epu8(acc1, zero), _mm256_sad_epu8(acc2, zero)));
    }
    const auto sum = static_cast<std::uint64_t>(_mm256_extract_epi64(total, 0)
        + _mm256_extract_epi64(total, 1) + _mm256_extract_epi64(total, 2) + _mm256_extract_epi64(total, 3));
    return sum + countPairsFrom(d, i, n);
}
#pragma GCC pop_options

std::uint64_t avx2Kernel(const char* data, std::size_t n, bool prevCr, std::int64_t& lastLf)
{
    return countPairs(data, n, prevCr, lastLf, avx2Inside);
}

std::uint64_t sse2Inside(const char* d, std::size_t n)
{
    const __m128i crs = _mm_set1_epi8('\r');
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    const auto pairsAt = [&](std::size_t i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 1));
        return _mm_and_si128(_mm_cmpeq_epi8(a, crs), _mm_cmpeq_epi8(b, lfs));
    };
    __m128i total = zero;
    std::size_t i = 0;
    while (i + 32 < n) { // the last load reads d[i + 32]
        __m128i acc1 = zero;
        __m128i acc2 = zero;
        for (const std::size_t stop = std::min(n - 32, i + 255 * 32); i < stop; i += 32) {
            acc1 = _mm_sub_epi8(acc1, pairsAt(i));
            acc2 = _mm_sub_epi8(acc2, pairsAt(i + 16));
        }
        total = _mm_add_epi64(total, _mm_add_epi64(_mm_sad_epu8(acc1, zero), _mm_sad_epu8(acc2, zero)));
    }
    const auto sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(total))
        + static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
    return sum + countPairsFrom(d, i, n);
}

std::uint64_t sse2Kernel(const char* data, std::size_t n, bool prevCr, std::int64_t& lastLf)
{
    return countPairs(data, n, prevCr, lastLf, sse2Inside);
}

bool hasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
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
