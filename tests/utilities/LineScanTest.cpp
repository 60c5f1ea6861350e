/*
 * Checks the CR LF counter and the separator finder against a plain std::string::find search and
 * against results worked out by hand. Texts go in chunk by chunk through feed(), so a match split
 * between two calls must still be found, at its offset from the start of the whole text. Fixed
 * inputs cover densely packed pairs and streams longer than 4 GiB.
 */
#include "CrLfCounter.h"
#include "SeparatorFinder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Bytes rich in line breaks and in the letters of the separators below.
std::string randomText(std::mt19937& rng, std::size_t size)
{
    // CR and LF are listed twice, so a given position starts a pair about one time in sixteen.
    static const char alphabet[] = { '\r', '\n', 'a', 'b', 'x', '\r', '\n', '\0' };
    std::uniform_int_distribution<int> pick(0, sizeof alphabet - 1);
    std::string text(size, ' ');
    for (char& c : text)
        c = alphabet[pick(rng)];
    return text;
}

// Cuts text into chunks of random sizes, tiny ones included.
std::vector<std::string_view> randomChunks(std::mt19937& rng, std::string_view text)
{
    std::uniform_int_distribution<std::size_t> size(0, 200);
    std::vector<std::string_view> chunks;
    while (!text.empty()) {
        // Each size(rng) is a new draw: about one chunk in ten has 0 to 2 bytes. An empty chunk
        // takes nothing off the text, so the loop simply draws again.
        const std::size_t n = std::min(text.size(), size(rng) < 20 ? size(rng) % 3 : size(rng));
        chunks.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return chunks;
}

// The search resumes behind each match, so matches never overlap: "aa" in "aaaa" gives 0 and 2,
// "aba" in "ababa" just 0. The separator must not be empty, or the loop would not end.
std::vector<std::uint64_t> naiveFind(const std::string& text, const std::string& separator)
{
    std::vector<std::uint64_t> out;
    for (std::size_t p = text.find(separator); p != std::string::npos;
         p = text.find(separator, p + separator.size()))
        out.push_back(p);
    return out;
}

TEST(CrLfCounter, EveryMethodAgreesWithANaiveCountWhateverTheChunks)
{
    std::mt19937 rng(20240601);
    for (auto method : { vesper::CrLfCounter::Method::Best, vesper::CrLfCounter::Method::Sse2,
             vesper::CrLfCounter::Method::Portable }) {
        for (int round = 0; round < 200; ++round) {
            const std::string text = randomText(rng, static_cast<std::size_t>(round) * 7);
            const auto expected = naiveFind(text, "\r\n");
            vesper::CrLfCounter counter(method);
            for (auto chunk : randomChunks(rng, text))
                counter.feed(chunk.data(), chunk.size());
            ASSERT_EQ(counter.count(), expected.size())
                << "method " << static_cast<int>(method) << " round " << round;
            // back() needs a non-empty vector, and round 0 always has an empty text.
            if (!expected.empty()) {
                ASSERT_EQ(counter.lastOffset(), expected.back());
            }
        }
    }
}

TEST(CrLfCounter, DenseLineEndsInLargeChunks)
{
    // A pair in every other byte fills the vector kernels' byte counters to
    // the brim: a count that overflowed them would come out short.
    std::string text;
    for (int i = 0; i < 50000; ++i)
        text += "\r\n";
    text += 'x';
    for (auto method : { vesper::CrLfCounter::Method::Best, vesper::CrLfCounter::Method::Sse2,
             vesper::CrLfCounter::Method::Portable }) {
        // With 16383 the first chunk ends on a CR whose LF opens the next; 16384 is even and
        // splits no pair.
        for (std::size_t chunk : { text.size(), std::size_t { 16384 }, std::size_t { 16383 } }) {
            vesper::CrLfCounter counter(method);
            for (std::size_t at = 0; at < text.size(); at += chunk)
                counter.feed(text.data() + at, std::min(chunk, text.size() - at));
            EXPECT_EQ(counter.count(), 50000u) << "chunk " << chunk;
            EXPECT_EQ(counter.lastOffset(), 99998u) << "chunk " << chunk;
        }
    }
}

TEST(CrLfCounter, OffsetsPastFourGiB)
{
    // Offsets are kept in feed(), whatever the method: the quickest will do.
    vesper::CrLfCounter counter(vesper::CrLfCounter::Method::Portable);
    const std::string filler(std::size_t { 1 } << 20, 'x');
    for (int i = 0; i < 4096; ++i)
        counter.feed(filler.data(), filler.size());
    // The 4096 fillers of 1 MiB make exactly 2^32 bytes, so the CR lands at 2^32 + 2. An offset
    // kept in 32 bits would come out as 2.
    counter.feed("ab\r", 3);
    counter.feed("\n", 1);
    EXPECT_EQ(counter.count(), 1u);
    EXPECT_EQ(counter.lastOffset(), (std::uint64_t { 1 } << 32) + 2);
}

TEST(SeparatorFinder, AgreesWithANaiveSearchWhateverTheChunks)
{
    std::mt19937 rng(7);
    // The explicit length 3 keeps the zero byte, at which a plain literal would end.
    const std::vector<std::string> separators
        = { "\r\n", "x", "aa", "aba", "\r\n\r\n", std::string("a\0b", 3) };
    for (const auto& separator : separators) {
        for (int round = 0; round < 150; ++round) {
            const std::string text = randomText(rng, static_cast<std::size_t>(round) * 5);
            std::vector<std::uint64_t> found;
            vesper::SeparatorFinder finder(separator);
            for (auto chunk : randomChunks(rng, text))
                finder.feed(chunk, [&](std::uint64_t offset) { found.push_back(offset); });
            ASSERT_EQ(found, naiveFind(text, separator)) << "round " << round;
        }
    }
}

TEST(SeparatorFinder, OffsetsPastFourGiB)
{
    vesper::SeparatorFinder finder("\r\n");
    std::vector<std::uint64_t> found;
    const auto collect = [&](std::uint64_t offset) { found.push_back(offset); };
    const std::string filler(std::size_t { 1 } << 20, 'x');
    for (int i = 0; i < 4096; ++i)
        finder.feed(filler, collect);
    finder.feed("a\r", collect);
    finder.feed("\n", collect);
    EXPECT_EQ(found, (std::vector<std::uint64_t> { (std::uint64_t { 1 } << 32) + 1 }));
}

} // namespace
