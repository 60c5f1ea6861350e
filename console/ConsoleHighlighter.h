#pragma once
// Colours the lines of a console: a line that matches a colour rule is
// drawn in the rule's colour (the first rule that matches wins), and the
// server's connection marks in a style of their own, which no text a client
// sends can take on. Rules match case-insensitively.
//
// Only lines that change are coloured again (new lines as they arrive), so
// the cost of a poll follows the lines it brings, not the lines held.
#include <QColor>
#include <QRegularExpression>
#include <QSyntaxHighlighter>

#include <vector>

class QTextDocument;

struct ConsoleColorRule {
    QRegularExpression pattern;
    QColor color;
};

class ConsoleHighlighter final : public QSyntaxHighlighter {
public:
    explicit ConsoleHighlighter(QTextDocument* document);

    // Lines holding the words ERROR or FATAL, and WARN or WARNING, in any case.
    static std::vector<ConsoleColorRule> defaultRules();

    // Rules are tried in order; the defaults stay after them.
    void setRules(std::vector<ConsoleColorRule> rules);
    const std::vector<ConsoleColorRule>& rules() const { return rules_; }

    // On a dark background the default colours are drawn lighter.
    void setDarkBackground(bool dark);
    bool darkBackground() const { return dark_; }

    // The colour a line of this text gets, if any (ignoring marks).
    std::optional<QColor> colorOf(const QString& text) const;

protected:
    void highlightBlock(const QString& text) override;

private:
    std::vector<ConsoleColorRule> rules_;
    bool dark_ = false;
};
