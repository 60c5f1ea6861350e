#pragma once
// The options a small program takes before its own arguments: --help (-h)
// and --version, and "--", which ends the options so that what follows is
// taken as it stands. Only the first argument can be one of them: the
// arguments after it belong to the program (a command line to start, lines
// to show), where "--help" may well mean something else. A negative number
// ("-5") is an argument, not an option.
#include <optional>
#include <string>
#include <vector>

namespace vesper {

struct LeadingOption {
    enum class Action { Run, Help, Version, Unknown };
    Action action = Action::Run;
    // For Unknown: the option as given.
    std::string option;
    // For Run: the program's own arguments ("--" taken off).
    std::vector<std::string> arguments;
};

LeadingOption parseLeadingOption(const std::vector<std::string>& arguments);

// Answers what is not Run as every small program does, and gives its exit
// status: the help, or "<program> <version>", on standard output (0); the
// unknown option and "Try '<program> --help'" followed by tryAlso on
// standard error (2). nullopt for Run: the program goes on.
std::optional<int> answerLeadingOption(const LeadingOption& option, const char* program, const char* help,
    const char* version, const std::string& tryAlso = {});

} // namespace vesper
