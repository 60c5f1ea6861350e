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
    constexpr qint64 chunk = 64 * 1024;
    const qint64 limit = static_cast<qint64>(std::min<std::uint64_t>(tail.size, maxBytes));
    // Read backwards until the line end before the first wanted line; a
    // line end that closes the file's last line does not count.
    QByteArray read;
    qint64 start = static_cast<qint64>(tail.size);
    std::size_t ends = 0;
    qint64 cut = -1;
    while (cut < 0 && start > static_cast<qint64>(tail.size) - limit) {
        const qint64 from = std::max(static_cast<qint64>(tail.size) - limit, start - chunk);
        if (!file.seek(from))
            return std::nullopt;
        const QByteArray piece = file.read(start - from);
        if (piece.size() != start - from)
            return std::nullopt;
        read.prepend(piece);
        for (qint64 i = start - from - 1; i >= 0; --i) {
            const qint64 at = from + i;
            if (piece[i] != '\n' || at == static_cast<qint64>(tail.size) - 1)
                continue;
            if (++ends == lines) {
                cut = at + 1;
                break;
            }
        }
        start = from;
    }
    const qint64 begin = cut >= 0 ? cut : start;
    tail.text = read.sliced(begin - start).toStdString();
    return tail;
}

} // namespace vesper::web
