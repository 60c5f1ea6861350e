/*
 * Runs the certificate script with the folder as its one argument and reports success only for a
 * normal exit with code 0.
 */
#include "TestCertificates.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace vesper::test {

bool makeTestCertificates(const std::string& folder)
{
    QProcess script;
    script.start(QStringLiteral(VESPER_MAKE_TEST_CERTS), { QString::fromStdString(folder) });
    return script.waitForFinished(30000) && script.exitStatus() == QProcess::NormalExit
        && script.exitCode() == 0;
}

} // namespace vesper::test
