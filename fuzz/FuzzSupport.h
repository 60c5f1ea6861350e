#pragma once
// What every fuzzing target shares. A target's source defines
// LLVMFuzzerTestOneInput, which hands the input to runUnit, and
// LLVMFuzzerInitialize when it needs a set-up. The same source becomes a
// libFuzzer program in the fuzzing build (scripts/fuzz) and a replay program
// in every build (ReplayMain.cpp), which the test suite runs over the inputs
// kept in fuzz/corpus and fuzz/regressions.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace vesper::fuzz {

// Ends the process with a message on standard error. libFuzzer keeps the
// input that got there as a crash; the replay program fails.
[[noreturn]] void fail(const char* what);

inline void require(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

// One input through a target, which must do the same work every time it is
// given the same input (it may be run again, see runUnit).
using Target = void (*)(const std::uint8_t* data, std::size_t size);

// Runs target on the input, held to a budget of CPU time when
// VESPER_FUZZ_UNIT_BUDGET_MS is set (scripts/fuzz sets it, the test suite
// does not): an input over budget ends the process, so libFuzzer keeps it.
// libFuzzer's own -timeout and slow-unit report count whole seconds, too
// coarse to catch an input whose cost grows with its size squared while it
// still takes milliseconds.
//
// The thread's CPU time, not the clock on the wall, so that other processes
// do not make a unit slow. On a shared virtual machine even that jumps now
// and then by 100 ms and more (time the host gave to others is counted to the
// running thread), so an input a little over budget is run again, up to three
// times, and fails only when every run was over; one far over budget fails at
// once. Returns 0, as libFuzzer expects.
int runUnit(const std::uint8_t* data, std::size_t size, Target target);

} // namespace vesper::fuzz
