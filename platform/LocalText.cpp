/*
 * Converts between 8-bit locale strings and QString, passing explicit lengths both ways so that no
 * conversion depends on a terminating NUL.
 */
#include "LocalText.h"

#include <QByteArray>

namespace vesper {

QString fromLocal8Bit(std::string_view text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toLocal8Bit(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace vesper
