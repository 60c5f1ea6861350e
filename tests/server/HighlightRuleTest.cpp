// The console windows' colour rules as the property file gives them: one
// value split into its regular expression and its colour, and the rules of a
// whole file in the order of their index, with what is wrong named.
#include "HighlightRule.h"
#include "ServerConfig.h"

#include "TestSupport.h"

#include "PropList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesper::test {
namespace {

struct RuleCase {
    std::string value;
    // The rule read, or empty texts and the problem.
    std::string pattern;
    std::string color;
    std::string problem;
};

void PrintTo(const RuleCase& c, std::ostream* os)
{
    *os << '"' << c.value << '"';
}

class HighlightRuleTable : public ::testing::TestWithParam<RuleCase> { };

TEST_P(HighlightRuleTable, SplitsAtTheLastSemicolonAndChecksBothHalves)
{
    const RuleCase& c = GetParam();
    const HighlightParse parsed = parseHighlightRule(c.value);
    EXPECT_EQ(parsed.problem, c.problem);
    if (c.problem.empty()) {
        ASSERT_TRUE(parsed.rule.has_value());
        EXPECT_EQ(parsed.rule->pattern, c.pattern);
        EXPECT_EQ(parsed.rule->color, c.color);
    } else {
        EXPECT_FALSE(parsed.rule.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(HighlightRule, HighlightRuleTable,
    ::testing::ValuesIn(std::vector<RuleCase> {
        { "ERROR;red", "ERROR", "red", "" },
        { "ERROR;DarkOrange", "ERROR", "DarkOrange", "" },
        { "warn(ing)?;#fa0", "warn(ing)?", "#fa0", "" },
        { "^\\d+ rows;#00FF7f", "^\\d+ rows", "#00FF7f", "" },
        // The expression may hold ";": only the last one parts the colour.
        { "a;b;#f00", "a;b", "#f00", "" },
        { "[;]\\s*;teal", "[;]\\s*", "teal", "" },
        // Blanks belong to the expression, not to the colour.
        { " failed ; red \t", " failed ", "red", "" },
        { "ERROR", "", "", "no ; between the regular expression and its colour" },
        { "ERROR;", "", "", "no colour after ;" },
        { "ERROR;  ", "", "", "no colour after ;" },
        { ";red", "", "", "no regular expression before ;" },
        { "", "", "", "no ; between the regular expression and its colour" },
        { "(abc;red", "", "", "invalid regular expression at offset 4: missing closing parenthesis" },
        { "a[b;red", "", "",
            "invalid regular expression at offset 3: missing terminating ] for character class" },
        { "*x;red", "", "",
            "invalid regular expression at offset 0: quantifier does not follow a repeatable item" },
        { "x;#12", "", "", "colour \"#12\" is not #rgb or #rrggbb" },
        { "x;#1234", "", "", "colour \"#1234\" is not #rgb or #rrggbb" },
        { "x;#ggg", "", "", "colour \"#ggg\" is not #rgb or #rrggbb" },
        { "x;dark red", "", "", "colour \"dark red\" is neither #rgb, #rrggbb nor a name of letters" },
        { "x;red2", "", "", "colour \"red2\" is neither #rgb, #rrggbb nor a name of letters" },
        { "x;rgb(1,2,3)", "", "", "colour \"rgb(1,2,3)\" is neither #rgb, #rrggbb nor a name of letters" },
    }));

// The faces match letter case ignored.
TEST(HighlightRule, TheExpressionIgnoresLetterCase)
{
    EXPECT_TRUE(highlightExpression("error").match(QStringLiteral("an ERROR here")).hasMatch());
    EXPECT_FALSE(highlightExpression("^error").match(QStringLiteral("an ERROR here")).hasMatch());
}

// A file's rules in the order of their numbers (10 after 2), each read with
// the rest of its line; keys that are no rule, and rules that cannot work,
// are named and left out.
TEST(HighlightRule, AFilesRulesInIndexOrderWithTheirMistakesNamed)
{
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/p.txt";
    writeFile(path,
        "VesperServer.Highlight[10]=ten;#0f0\r\n"
        "VesperServer.Highlight[2]=two;blue\r\n"
        "VesperServer.Highlight[0]=ERR;OR;red\r\n"
        "VesperServer.Highlight[1]=(bad;red\r\n"
        "; VesperServer.Highlight[3]=commented out;red\r\n"
        "VesperServer.Highlight[01]=x;red\r\n"
        "VesperServer.Highlight[x]=x;red\r\n"
        "VesperServer.Highlight[4].Color=red\r\n"
        "VesperServer.Highlight[-1]=x;red\r\n"
        "VesperServer.Highlights=not ours;red\r\n");
    TPropList props("p");
    ASSERT_TRUE(props.LoadFromPropFile(path));
    const ServerConfig config = readServerConfig(props);
    EXPECT_EQ(config.highlightRules,
        (std::vector<HighlightRule> { { "ERR;OR", "red" }, { "two", "blue" }, { "ten", "#0f0" } }));
    const std::string noRule
        = " is no colour rule: write VesperServer.Highlight[n]=REGEX;COLOR with n a number from 0 up";
    EXPECT_EQ(config.problems,
        (std::vector<std::string> {
            "VesperServer.Highlight[1]: invalid regular expression at offset 4: missing closing parenthesis; "
            "the rule is left out",
            "VesperServer.Highlight[01]" + noRule, "VesperServer.Highlight[x]" + noRule,
            "VesperServer.Highlight[4].Color" + noRule, "VesperServer.Highlight[-1]" + noRule }));
}

TEST(HighlightRule, KeyNamesAndTheirIndex)
{
    EXPECT_EQ(highlightIndex("VesperServer.Highlight[0]"), 0);
    EXPECT_EQ(highlightIndex("VesperServer.Highlight[2147483647]"), 2147483647);
    for (const char* name :
        { "VesperServer.Highlight[2147483648]", "VesperServer.Highlight[]", "VesperServer.Highlight[ 1]",
            "VesperServer.Highlight[1]x", "VesperServer.Highlight", "VesperClient.Highlight[1]" })
        EXPECT_EQ(highlightIndex(name), std::nullopt) << name;
    EXPECT_TRUE(isHighlightKey("VesperServer.Highlight[x"));
    EXPECT_FALSE(isHighlightKey("VesperServer.HighlightX"));
}

} // namespace
} // namespace vesper::test
