#pragma once
// Starts a command line as a new process and does not wait for it.
#include <cstdint>
#include <string>

class TOsWrp final {
public:
    TOsWrp() = default;
    TOsWrp(const TOsWrp&) = delete;
    TOsWrp& operator=(const TOsWrp&) = delete;

    // Splits commandLine into words at blanks outside double quotes (the
    // quotes are dropped), takes the first word as the program, looks it up in
    // PATH and starts it detached with the caller's environment and current
    // folder. No shell is involved: ; | $(...) > and the like reach the
    // program as plain text. The process is re-parented to init, so no zombie
    // is left behind. True and the process id when it started; false and 0
    // otherwise, at once for a program that cannot be found.
    bool RunProgram(const std::string& commandLine, std::uint32_t& processId);

    // The same, and on failure a one-line account in failure: the program and
    // the reason the system gave, as in "nosuch: No such file or directory".
    bool RunProgram(const std::string& commandLine, std::uint32_t& processId, std::string& failure);
};
