#pragma once
// A byte range of a file as a device of its own, so a large log file or a
// part of it is sent in pieces as the socket takes them, not read whole
// into memory. Its size is fixed when made: rows appended meanwhile belong
// to the next request. A file cut shorter meanwhile (a rotation) cannot
// give what was announced: the connection is then closed, so the client
// sees a broken answer instead of waiting for bytes that never come.
#include <QAbstractSocket>
#include <QFile>
#include <QIODevice>
#include <QPointer>

#include <cstdint>

namespace vesper::web {

class FileRangeDevice final : public QIODevice {
public:
    FileRangeDevice(const QString& path, std::uint64_t first, std::uint64_t length, QAbstractSocket* socket);

    bool open(OpenMode mode) override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return length_; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QFile file_;
    QPointer<QAbstractSocket> socket_;
    qint64 first_;
    qint64 length_;
};

} // namespace vesper::web
