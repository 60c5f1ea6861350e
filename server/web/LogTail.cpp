#include "LogTail.h"

#include <QFile>
#include <QString>

#include <algorithm>

namespace vesper::web {

std::optional<LogTail> readLogTail(const std::string& path, std::size_t lines, std::size_t maxBytes)
{
    QFile file(QString::fromLocal8Bit(path.data(), qsizetype(path.size())));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    LogTail tail;
    tail.size = static_cast<std::uint64_t>(file.size());
    if (lines == 0 || tail.size == 0)
        return tail;
    const auto size = static_cast<qint64>(tail.size);
    const qint64 floor = size - static_cast<qint64>(std::min<std::uint64_t>(tail.size, maxBytes));
    // Backwards in pieces, only counting, to the line end before the first
    // wanted line; a line end that closes the file's last line does not
    // count. Then the tail is read once.
    constexpr qint64 chunk = 64 * 1024;
    QByteArray piece;
    qint64 start = size;
    std::size_t ends = 0;
    qint64 cut = floor;
    while (start > floor) {
        const qint64 from = std::max(floor, start - chunk);
        if (!file.seek(from))
            return std::nullopt;
        piece = file.read(start - from);
        if (piece.size() != start - from)
            return std::nullopt;
        bool found = false;
        for (qint64 i = piece.size() - 1; i >= 0 && !found; --i)
            if (piece[i] == '\n' && from + i != size - 1 && ++ends == lines) {
                cut = from + i + 1;
                found = true;
            }
        if (found)
            break;
        start = from;
    }
    if (!file.seek(cut))
        return std::nullopt;
    const QByteArray text = file.read(size - cut);
    if (text.size() != size - cut)
        return std::nullopt;
    tail.text = text.toStdString();
    return tail;
}

} // namespace vesper::web
