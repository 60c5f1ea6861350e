#pragma once
// Starts a command line as a new process and does not wait for it.
#include "ReportSink.h"

#include <cstdint>
#include <string>
#include <vector>

class TOsWrp final {
public:
    TOsWrp() = default;
    TOsWrp(const TOsWrp&) = delete;
    TOsWrp& operator=(const TOsWrp&) = delete;

    // Splits commandLine into words at blanks outside double quotes (the
    // quotes are dropped) and starts them as the argument form below does.
    bool RunProgram(const std::string& commandLine, std::uint32_t& processId);

    // The same, and on failure a one-line account in failure: the program and
    // the reason the system gave, as in "nosuch: No such file or directory".
    bool RunProgram(const std::string& commandLine, std::uint32_t& processId, std::string& failure);

    // Starts arguments[0] with arguments[1...] as they stand. A program name
    // without "/" is looked up in PATH. It is started detached, with the
    // caller's environment and current folder: no shell is involved (; | $(...)
    // > and the like reach the program as plain text), it is re-parented to
    // init so no zombie is left behind, and it holds the caller's standard
    // input, output and error and no other descriptor of the caller. True and
    // the process id when it started; false and 0 otherwise, at once for a
    // program that cannot be found.
    bool RunProgram(
        const std::vector<std::string>& arguments, std::uint32_t& processId, std::string& failure);

    // Where a failure to start is reported besides the answer.
    vesper::ReportSink* reports = &vesper::standardErrorReports();
};
