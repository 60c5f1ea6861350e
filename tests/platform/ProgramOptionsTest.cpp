/*
 * Runs vesper::parseLeadingOption over a table of argument lists and compares the result with the
 * action, option text and arguments each row expects. The rows share no state, so a new one can go
 * anywhere in the table.
 */
#include "ProgramOptions.h"

#include <gtest/gtest.h>

namespace {

using vesper::LeadingOption;
using Args = std::vector<std::string>;

TEST(ProgramOptionsTest, OnlyTheFirstArgumentCanBeAnOption)
{
    const struct {
        Args given;
        LeadingOption::Action action;
        Args arguments;
        // Empty unless the action is Unknown; then it is the refused argument exactly as typed,
        // dashes included.
        std::string option;
    } cases[] = {
        { {}, LeadingOption::Action::Run, {}, {} },
        { { "--help" }, LeadingOption::Action::Help, { "--help" }, {} },
        { { "-h", "x" }, LeadingOption::Action::Help, { "-h", "x" }, {} },
        { { "--version" }, LeadingOption::Action::Version, { "--version" }, {} },
        { { "--verbose", "5" }, LeadingOption::Action::Unknown, { "--verbose", "5" }, "--verbose" },
        { { "-reverse" }, LeadingOption::Action::Unknown, { "-reverse" }, "-reverse" },
        // A delay of -5 is an argument (and refused as a delay, not as an option).
        { { "-5", "ls" }, LeadingOption::Action::Run, { "-5", "ls" }, {} },
        // After the first argument everything is the program's.
        { { "5", "ls", "--help" }, LeadingOption::Action::Run, { "5", "ls", "--help" }, {} },
        { { "--", "--help" }, LeadingOption::Action::Run, { "--help" }, {} },
        { { "--", "--" }, LeadingOption::Action::Run, { "--" }, {} },
        { { "-" }, LeadingOption::Action::Run, { "-" }, {} },
        { { "a line", "-x" }, LeadingOption::Action::Run, { "a line", "-x" }, {} },
    };
    for (const auto& c : cases) {
        const LeadingOption parsed = vesper::parseLeadingOption(c.given);
        // The row without arguments has no front(), so it needs a name of its own in the trace.
        SCOPED_TRACE(c.given.empty() ? std::string("(none)") : c.given.front());
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.option, c.option);
        // Arguments are compared for Run rows alone. There a leading "--" is taken off once: {
        // "--", "--" } leaves { "--" }.
        if (c.action == LeadingOption::Action::Run) {
            EXPECT_EQ(parsed.arguments, c.arguments);
        }
    }
}

} // namespace
