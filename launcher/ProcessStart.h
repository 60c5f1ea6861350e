#pragma once
// When this process began, on the tick counter's scale, so that a countdown
// can run from the moment the user's command started the program rather than
// from the moment its window was ready: library loading, the platform plugin
// and the font set-up are then part of the delay instead of added to it.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vesper {

// CLOCK_MONOTONIC in nanoseconds.
std::int64_t monotonicNowNs();

// Field 22 of a /proc/<pid>/stat line: the clock ticks between boot and the
// process's start. The command name (field 2) is read around, whatever blanks
// or parentheses it holds. Nothing when the line has no such field.
std::optional<std::uint64_t> startTicksFromStat(std::string_view statLine);

// The tick counter reading (CLOCK_MONOTONIC milliseconds modulo 2^32) at
// which this process began, never earlier than its real start: a countdown
// from it ends at or after the same span from the process's start, and at
// most a little after. Two sources bound the start: the kernel's start time
// (clock ticks, rounded up to the next tick) and loadedNs, a CLOCK_MONOTONIC
// reading taken as early as the program could take one; the earlier wins.
// The kernel's time is that of the fork, though: when it lies more than
// execGapNs before loadedNs, something ran in the process before it became
// this program (a wrapper that waited, then exec'd), and loadedNs counts
// instead. loadedNs 0 means no early reading: the kernel's time counts.
inline constexpr std::int64_t defaultExecGapNs = 1'000'000'000;
std::uint32_t processStartTick(std::int64_t loadedNs, std::int64_t execGapNs = defaultExecGapNs);

} // namespace vesper
