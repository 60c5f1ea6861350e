#pragma once
// Which lines a console shows while its filter box holds something: lines
// that contain the text (any case), or that match it as a regular
// expression. An empty filter, or an expression that does not compile,
// lets every line through (the box says why).
#include <QRegularExpression>
#include <QString>

class ConsoleFilter final {
public:
    ConsoleFilter() = default;
    ConsoleFilter(const QString& text, bool regularExpression);

    bool active() const { return active_; }
    // Empty when the filter is usable.
    QString error() const { return error_; }
    bool accepts(const QString& line) const;

private:
    QString text_;
    QRegularExpression expression_;
    bool regex_ = false;
    bool active_ = false;
    QString error_;
};
