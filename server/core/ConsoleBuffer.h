#pragma once
// The lines of one console (a client's, or the server's own), kept by the
// server core whether a window shows them or not, each with the time it
// arrived. A face shows them by sequence number: it remembers the number
// after the last line it took and asks for the lines from there on.
//
// Bounded: past lineLimit lines, or past byteLimit bytes (texts and what
// each line costs besides), the oldest go first, so a client that writes to
// its console all day, or in lines of megabytes, costs at most that much
// memory; the newest line always stays. Numbers
// are never reused, also across clear(): a face that asks from a number
// whose lines are gone gets the oldest lines still kept.
//
// A line is the text a client (or the server, into its own console) wrote,
// or a mark the server itself writes into a client's console about the
// client's connection. Only the server makes marks: nothing a client sends
// becomes one, so a face may draw them in a style of their own and a
// client cannot pass its text off as the server's word.
#include "Clock.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vesper {

enum class ConsoleLineKind : std::uint8_t {
    Text,
    // Written by the server about the client's connection.
    Mark,
};

struct ConsoleLine {
    std::string text;
    DateTime received;
    ConsoleLineKind kind = ConsoleLineKind::Text;
};

class ConsoleBuffer final {
public:
    static constexpr std::size_t defaultLineLimit = 100'000;
    // 100,000 lines of some 100 characters fit.
    static constexpr std::size_t defaultByteLimit = std::size_t { 16 } << 20;
    // What a line costs besides its text: the string, the time, the deque.
    static constexpr std::size_t lineOverhead = sizeof(ConsoleLine) + 16;
    // The bytes a configured line limit brings with it: that many lines of
    // some 160 characters still fit, and never fewer bytes than the default.
    // (Line limits come from 32-bit settings: the product cannot overflow.)
    static constexpr std::size_t bytesPerConfiguredLine = 168;
    static constexpr std::size_t byteLimitFor(std::size_t lineLimit)
    {
        return std::max(defaultByteLimit, lineLimit * bytesPerConfiguredLine);
    }

    explicit ConsoleBuffer(
        std::size_t lineLimit = defaultLineLimit, std::size_t byteLimit = defaultByteLimit);
    ConsoleBuffer(const ConsoleBuffer&) = delete;
    ConsoleBuffer& operator=(const ConsoleBuffer&) = delete;

    // Appends one line stamped with the clock's time.
    void append(std::string text);
    void append(std::string text, DateTime received, ConsoleLineKind kind = ConsoleLineKind::Text);
    // Lets every line kept go; the numbers go on from where they were.
    void clear();

    std::size_t lineLimit() const { return lineLimit_; }
    // At least 1: a console keeps its newest line.
    void setLineLimit(std::size_t lines);

    std::size_t byteLimit() const { return byteLimit_; }
    void setByteLimit(std::size_t bytes);
    // The bytes the lines kept cost, by the measure of byteLimit.
    std::size_t bytes() const { return bytes_; }

    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    // The number of the oldest line kept, and the number the next line gets.
    std::uint64_t firstNumber() const { return end_ - lines_.size(); }
    std::uint64_t endNumber() const { return end_; }
    // The line numbered n; n must lie in [firstNumber(), endNumber()).
    const ConsoleLine& at(std::uint64_t n) const;

    // The texts of the lines from number `from` on (from the oldest kept
    // when those are gone), at most `maxLines` of the newest of them.
    std::vector<std::string> textsFrom(std::uint64_t from, std::size_t maxLines = SIZE_MAX) const;

private:
    void trim();

    std::deque<ConsoleLine> lines_;
    std::uint64_t end_ = 0;
    std::size_t lineLimit_;
    std::size_t byteLimit_;
    std::size_t bytes_ = 0;
};

} // namespace vesper
