#include "OsWrp.h"

#include "ExceptionReportList.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <exception>

namespace {

QString reasonOf(const QString& qtError)
{
    // Qt names the failing call ("execv: No such file or directory"); the
    // user only needs what went wrong.
    const QString execvPrefix = QStringLiteral("execv: ");
    return qtError.startsWith(execvPrefix) ? qtError.mid(execvPrefix.size()) : qtError;
}

} // namespace

bool TOsWrp::RunProgram(const std::string& commandLine, std::uint32_t& processId)
{
    std::string ignored;
    return RunProgram(commandLine, processId, ignored);
}

bool TOsWrp::RunProgram(const std::string& commandLine, std::uint32_t& processId, std::string& failure)
{
    processId = 0;
    failure.clear();
    try {
        QStringList words = QProcess::splitCommand(QString::fromLocal8Bit(commandLine));
        if (words.isEmpty()) {
            failure = "empty command line";
            return false;
        }
        const QString program = words.takeFirst();
        QProcess process;
        process.setProgram(program);
        process.setArguments(words);
        // Empty working folder: the child keeps ours.
        qint64 pid = 0;
        if (!process.startDetached(&pid)) {
            failure = (program + QStringLiteral(": ") + reasonOf(process.errorString())).toLocal8Bit().toStdString();
            return false;
        }
        // Started is started, even in the unlikely case Qt could not learn the id.
        processId = pid > 0 ? static_cast<std::uint32_t>(pid) : 0;
        return true;
    } catch (const std::exception& e) {
        processId = 0;
        failure = e.what();
        reportException(std::string(">!exception TOsWrp.RunProgram> ") + e.what());
        return false;
    }
}
