/*
 * Starts an external opener for a file and turns the ways its run can end into one failure text,
 * empty on success. The opener is looked up first; if it is there, a QProcess runs it while the
 * caller goes on. The process's error and finish signals both lead to one shared callback slot,
 * which the first of them empties. The owner's destruction cuts this path before the callback can
 * run.
 */
#include "DesktopOpener.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace vesper {

QString xdgOpenStatusText(int status)
{
    switch (status) {
    case 1:
        return QStringLiteral("error in its command line");
    case 2:
        return QStringLiteral("the file does not exist");
    case 3:
        return QStringLiteral("no program for this kind of file");
    case 4:
        return QStringLiteral("the program for this kind of file failed");
    case 5:
        return QStringLiteral("the file cannot be read");
    default:
        return {};
    }
}

void openWithDesktop(QObject& owner, const QString& path, OpenOutcome done, const QString& opener)
{
    const QString program
        = opener.contains(QLatin1Char('/')) ? opener : QStandardPaths::findExecutable(opener);
    const QString name = QFileInfo(opener).fileName();
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        // The zero timer keeps the answer out of this call, and with owner as its context it is
        // dropped if owner goes first.
        QTimer::singleShot(
            0, &owner, [done = std::move(done), name] { done(name + QStringLiteral(" was not found")); });
        return;
    }
    auto* process = new QProcess(&owner);
    process->setProgram(program);
    process->setArguments({ path });
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Both signals may come for one process (a start that fails is an
    // error, and a crash is an error and then a finish): the first one tells.
    auto once = std::make_shared<OpenOutcome>(std::move(done));
    const auto tell = [process, once](const QString& failure) {
        if (*once) {
            // The shared slot is emptied before the call, so a later signal, or one arriving while
            // the callback runs, finds nothing to call.
            const OpenOutcome call = std::move(*once);
            *once = nullptr;
            call(failure);
        }
        // This runs inside a handler of the process's own signal, so the process may only be
        // deleted later.
        process->deleteLater();
    };
    // Queued: a start that fails may say so from within start().
    QObject::connect(
        process, &QProcess::errorOccurred, process,
        [process, tell, name](QProcess::ProcessError error) {
            // A failed start brings no finished signal, so it must be told here; a crash is left
            // to the finished handler.
            if (error == QProcess::FailedToStart)
                tell(name + QStringLiteral(" could not be started: ") + process->errorString());
        },
        Qt::QueuedConnection);
    QObject::connect(
        process, &QProcess::finished, process, [tell, name](int status, QProcess::ExitStatus how) {
            if (how == QProcess::CrashExit) {
                tell(name + QStringLiteral(" stopped abnormally"));
                return;
            }
            if (status == 0) {
                tell({});
                return;
            }
            // Status 3 from xdg-open gives "xdg-open ended with status 3: no program for this kind
            // of file"; a status without a meaning ends after the number.
            const QString meaning = xdgOpenStatusText(status);
            tell(name + QStringLiteral(" ended with status ") + QString::number(status)
                + (meaning.isEmpty() ? QString() : QStringLiteral(": ") + meaning));
        });
    // An owner that goes ends the opener first, quietly, and hears nothing.
    QObject::connect(&owner, &QObject::destroyed, process, [process] {
        // Disconnected before the kill, or the finish it causes would reach the callback of an
        // owner being destroyed. The wait for the end is limited to a second.
        process->disconnect();
        process->kill();
        process->waitForFinished(1000);
    });
    process->start();
}

} // namespace vesper
