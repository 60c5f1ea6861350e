/*
 * Prepares a filter once, in the constructor, and then tests lines against it. active_ is set
 * last, so an empty text or a faulty expression leaves accepts() letting every line through.
 */
#include "ConsoleFilter.h"

ConsoleFilter::ConsoleFilter(const QString& text, bool regularExpression)
    : text_(text)
    , regex_(regularExpression)
{
    if (text.isEmpty())
        return;
    if (regex_) {
        expression_ = QRegularExpression(text, QRegularExpression::CaseInsensitiveOption);
        if (!expression_.isValid()) {
            error_ = QStringLiteral("%1 (at %2)")
                         .arg(expression_.errorString())
                         .arg(expression_.patternErrorOffset());
            return;
        }
        expression_.optimize();
    }
    active_ = true;
}

bool ConsoleFilter::accepts(const QString& line) const
{
    if (!active_)
        return true;
    // A match anywhere in the line is enough, unless the expression anchors itself.
    if (regex_)
        return expression_.match(line).hasMatch();
    return line.contains(text_, Qt::CaseInsensitive);
}
