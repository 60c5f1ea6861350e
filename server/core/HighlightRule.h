#pragma once
// The colour rules of the console windows: VesperServer.Highlight[n] =
// REGEX;COLOR colours the lines that the regular expression matches, letter
// case ignored. They are read and checked here, with the rest of the
// configuration, so that a rule that cannot work is reported at start like
// any other mistake in the file and every face gets the same list; the
// faces only apply them.
//
// A regular expression may hold ";", and the property file's ";" would begin
// a comment: these values are read with the rest of their line, so a
// Highlight line carries no comment of its own.
#include <QRegularExpression>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TPropList;

namespace vesper {

struct HighlightRule {
    // As the file gives it (the locale's 8-bit text); it compiles.
    std::string pattern;
    // "#rgb", "#rrggbb" or a colour name of letters only, as written.
    std::string color;

    bool operator==(const HighlightRule&) const = default;
};

// The rule of one value, split at its last ";" (blanks around the colour are
// no part of it), or why there is none: "no colour after ;", "invalid regular
// expression at offset 3: missing closing parenthesis", ...
struct HighlightParse {
    std::optional<HighlightRule> rule;
    std::string problem;
};
HighlightParse parseHighlightRule(std::string_view value);

// The expression of a rule's pattern as the faces match it.
QRegularExpression highlightExpression(std::string_view pattern);

// Names that begin "VesperServer.Highlight[": their values are rules, whose
// ";" is no comment.
bool isHighlightKey(std::string_view name);
// The index n of "VesperServer.Highlight[n]", written as the file's other
// indexes are (decimal, no sign, no leading zero); nullopt for any other name.
std::optional<std::int32_t> highlightIndex(std::string_view name);

// Every rule of the file in the order of its index. A rule that cannot work,
// or a Highlight key that is no rule, is left out, and a line naming the
// key and why is added to problems.
std::vector<HighlightRule> readHighlightRules(const TPropList& props, std::vector<std::string>& problems);

} // namespace vesper
