/*
 * Classifies the first command-line argument and answers the standard options. Parsing only
 * records what was found and prints nothing; answering then writes the text and yields an exit
 * status, or nothing when the program should go on.
 */
#include "ProgramOptions.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vesper {

namespace {

// "-5": a negative number, as a delay may be written.
bool negativeNumber(const std::string& text)
{
    // Requires a digit after the sign, so a lone "-" is no number; "-5" is one and "-5x" is not.
    return text.size() > 1 && text.front() == '-' && std::all_of(text.begin() + 1, text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

} // namespace

LeadingOption parseLeadingOption(const std::vector<std::string>& arguments)
{
    LeadingOption result;
    result.arguments = arguments;
    if (arguments.empty())
        return result;
    const std::string& first = arguments.front();
    if (first == "--") {
        // Only this first "--" goes: "-- --help" leaves "--help" as a plain argument.
        result.arguments.erase(result.arguments.begin());
    } else if (first == "--help" || first == "-h") {
        result.action = LeadingOption::Action::Help;
    } else if (first == "--version") {
        result.action = LeadingOption::Action::Version;
    } else if (first.size() > 1 && first.front() == '-' && !negativeNumber(first)) {
        result.action = LeadingOption::Action::Unknown;
        result.option = first;
    }
    return result;
}

std::optional<int> answerLeadingOption(const LeadingOption& option, const char* program, const char* help,
    const char* version, const std::string& tryAlso)
{
    switch (option.action) {
    case LeadingOption::Action::Help:
        std::fputs(help, stdout);
        return 0;
    case LeadingOption::Action::Version:
        std::printf("%s %s\n", program, version);
        return 0;
    case LeadingOption::Action::Unknown:
        std::fprintf(stderr, "%s: unknown option %s\nTry '%s --help'%s.\n", program, option.option.c_str(),
            program, tryAlso.c_str());
        return 2;
    case LeadingOption::Action::Run:
        break;
    }
    return std::nullopt;
}

} // namespace vesper
