/*
 * Colours each console line as a whole. highlightBlock takes the line's kind from the block's user
 * state and applies the mark style, leaves the line plain, or asks colorOf, which walks rules_.
 * The default rules sit at the end of that list and get their colour from dark_ when a line is
 * drawn, so new rules or another background recolour the whole document.
 */
#include "ConsoleHighlighter.h"

#include "ConsoleLineState.h"

#include <QFont>
#include <QTextCharFormat>

namespace {

constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;

// Default rules carry no colour of their own: it depends on the background.
enum DefaultRule { errorRule, warningRule, defaultRuleCount };

QColor defaultColor(int rule, bool dark)
{
    if (rule == errorRule)
        return dark ? QColor(255, 110, 110) : QColor(192, 0, 0);
    return dark ? QColor(255, 190, 80) : QColor(160, 90, 0);
}

} // namespace

ConsoleHighlighter::ConsoleHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document)
    , rules_(defaultRules())
{
}

std::vector<ConsoleColorRule> ConsoleHighlighter::defaultRules()
{
    // Indexed by DefaultRule. The error rule is first, so a line with both ERROR and WARNING gets
    // the error colour.
    std::vector<ConsoleColorRule> rules(defaultRuleCount);
    rules[errorRule].pattern = QRegularExpression(QStringLiteral("\\b(ERROR|FATAL)\\b"), caseless);
    rules[warningRule].pattern = QRegularExpression(QStringLiteral("\\bWARN(ING)?\\b"), caseless);
    for (ConsoleColorRule& rule : rules)
        rule.pattern.optimize();
    return rules;
}

void ConsoleHighlighter::setRules(std::vector<ConsoleColorRule> rules)
{
    for (ConsoleColorRule& rule : rules) {
        // Adds to the options the pattern came with; it does not replace them.
        rule.pattern.setPatternOptions(rule.pattern.patternOptions() | caseless);
        rule.pattern.optimize();
    }
    // The caller must pass its own rules only. rules() also returns the defaults, and handing
    // those back would put colourless copies ahead of the real ones.
    std::vector<ConsoleColorRule> defaults = defaultRules();
    rules.insert(rules.end(), defaults.begin(), defaults.end());
    rules_ = std::move(rules);
    rehighlight();
}

void ConsoleHighlighter::setDarkBackground(bool dark)
{
    if (dark == dark_)
        return;
    dark_ = dark;
    rehighlight();
}

std::optional<QColor> ConsoleHighlighter::colorOf(const QString& text) const
{
    // With three own rules the size is 5 and defaultsAt is 3, so index 4 is default rule 1, the
    // warning. rules_ must always end with the defaults, or the subtraction goes wrong.
    const auto defaultsAt = rules_.size() - defaultRuleCount;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        if (!rules_[i].pattern.isValid() || !rules_[i].pattern.match(text).hasMatch())
            continue;
        if (i >= defaultsAt)
            return defaultColor(static_cast<int>(i - defaultsAt), dark_);
        return rules_[i].color;
    }
    return std::nullopt;
}

void ConsoleHighlighter::highlightBlock(const QString& text)
{
    if (text.isEmpty())
        return;
    // The state must be set before the block is highlighted: an unset one decodes as Local and
    // gets no colour.
    const ConsoleLineState state = ConsoleLineState::decode(currentBlock().userState());
    if (state.kind == ConsoleLineState::Kind::Mark) {
        QTextCharFormat mark;
        mark.setFontItalic(true);
        mark.setForeground(dark_ ? QColor(130, 200, 255) : QColor(0, 90, 170));
        mark.setBackground(dark_ ? QColor(30, 50, 70) : QColor(225, 238, 250));
        setFormat(0, static_cast<int>(text.size()), mark);
        return;
    }
    // A typed command that contains "error" is no error of the client.
    if (state.kind == ConsoleLineState::Kind::Local)
        return;
    if (const std::optional<QColor> color = colorOf(text))
        setFormat(0, static_cast<int>(text.size()), *color);
}
