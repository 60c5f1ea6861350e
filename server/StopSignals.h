#pragma once
// SIGTERM, SIGINT and SIGHUP end the server the same way as closing its
// window. The handler only writes the signal number into a pipe; the GUI
// thread reads it through a QSocketNotifier and emits stopRequested, so the
// stop itself runs as an ordinary event between timer ticks.
#include <QObject>

#include <memory>

class QSocketNotifier;

namespace vesper {

class StopSignals final : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; only one instance may exist at a time.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

Q_SIGNALS:
    void stopRequested(int signalNumber);

private:
    void readPipe();

    int readFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace vesper
