/*
 * Turns the Highlight entries of the property list into colour rules in the order of their index,
 * and collects a sentence for an entry that cannot be used. readHighlightRules drives the work: a
 * key has to pass isHighlightKey and highlightIndex, then its value goes through
 * parseHighlightRule, which tests the pattern by compiling it and the colour by its form. A bad
 * entry costs only itself, as the loop goes on with the next key. No state is kept between calls.
 */
#include "HighlightRule.h"

#include "LocalText.h"
#include "ServerText.h"

#include "PropList.h"

#include <algorithm>
#include <utility>

namespace vesper {
namespace {

constexpr std::string_view highlightPrefix = "VesperServer.Highlight[";

bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Why color is no colour the windows take; empty when it is one.
std::string colorProblem(const std::string& color)
{
    // This test comes first because front() needs a character, and all_of over an empty text would
    // pass it as a name.
    if (color.empty())
        return "no colour after ;";
    if (color.front() == '#') {
        // The sizes include the #, so "#12345" fails by its length and "#12g" by its last
        // character.
        if ((color.size() == 4 || color.size() == 7)
            && std::all_of(color.begin() + 1, color.end(), isHexDigit))
            return {};
        return "colour \"" + color + "\" is not #rgb or #rrggbb";
    }
    // Only the form is checked: a word of letters passes whether or not a colour of that name
    // exists.
    if (std::all_of(color.begin(), color.end(), isAsciiLetter))
        return {};
    return "colour \"" + color + "\" is neither #rgb, #rrggbb nor a name of letters";
}

} // namespace

// parseHighlightRule tests a pattern with this same function, so a rule that passed there compiles
// the same way when it is matched.
QRegularExpression highlightExpression(std::string_view pattern)
{
    return QRegularExpression(fromLocal8Bit(pattern), QRegularExpression::CaseInsensitiveOption);
}

HighlightParse parseHighlightRule(std::string_view value)
{
    // The last ; divides, so "a;b;red" gives the pattern "a;b" and the colour "red". Blanks around
    // the pattern stay part of it.
    const auto semicolon = value.rfind(';');
    if (semicolon == std::string_view::npos)
        return { std::nullopt, "no ; between the regular expression and its colour" };
    HighlightRule rule { std::string(value.substr(0, semicolon)),
        trimmedBlanks(value.substr(semicolon + 1)) };
    if (rule.pattern.empty())
        return { std::nullopt, "no regular expression before ;" };
    const QRegularExpression expression = highlightExpression(rule.pattern);
    if (!expression.isValid())
        return { std::nullopt,
            "invalid regular expression at offset " + std::to_string(expression.patternErrorOffset()) + ": "
                + toLocal8Bit(expression.errorString()) };
    if (std::string problem = colorProblem(rule.color); !problem.empty())
        return { std::nullopt, std::move(problem) };
    return { std::move(rule), {} };
}

bool isHighlightKey(std::string_view name)
{
    return name.starts_with(highlightPrefix);
}

std::optional<std::int32_t> highlightIndex(std::string_view name)
{
    // Both tests guard the substr below: the prefix ends in [ and the name in ], so the name is at
    // least one character longer than the prefix and the length cannot wrap below zero.
    if (!isHighlightKey(name) || !name.ends_with(']'))
        return std::nullopt;
    const std::string_view digits
        = name.substr(highlightPrefix.size(), name.size() - highlightPrefix.size() - 1);
    // Ten digits at most keep the sum below well inside 64 bits. "0" passes and "07" does not, so
    // an index has one spelling.
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0')
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t index = 0;
    for (char c : digits)
        index = index * 10 + (c - '0');
    // 2147483648 has ten digits and gets this far, but does not fit the 32-bit result.
    if (index > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(index);
}

std::vector<HighlightRule> readHighlightRules(const TPropList& props, std::vector<std::string>& problems)
{
    std::vector<std::pair<std::int32_t, HighlightRule>> indexed;
    for (int i = 0; i < props.count(); ++i) {
        const TProp& prop = *props.at(i);
        if (!isHighlightKey(prop.propName))
            continue;
        const auto index = highlightIndex(prop.propName);
        if (!index) {
            problems.push_back(prop.propName + " is no colour rule: write " + std::string(highlightPrefix)
                + "n]=REGEX;COLOR with n a number from 0 up");
            continue;
        }
        HighlightParse parsed = parseHighlightRule(prop.lineValue);
        if (!parsed.rule) {
            problems.push_back(prop.propName + ": " + parsed.problem + "; the rule is left out");
            continue;
        }
        indexed.emplace_back(*index, std::move(*parsed.rule));
    }
    // Sorted as numbers, so 10 comes after 2 wherever they stand in the file. Gaps between indexes
    // vanish in the result.
    std::sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HighlightRule> rules;
    rules.reserve(indexed.size());
    for (auto& [index, rule] : indexed)
        rules.push_back(std::move(rule));
    return rules;
}

} // namespace vesper
