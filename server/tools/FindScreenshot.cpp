// Makes docs/console-find.png (and with --dark, docs/console-find-dark.png):
// the real main window with its status bar and client marks, and a client
// console with receive times, a filter, coloured errors, warnings and a rule
// of the property file, whose find bar highlights the matches while lines
// keep arriving, as they look on an X screen with a window manager
// (scripts/screenshots runs it under Xvfb with openbox).
//   xvfb-run -s '-screen 0 1400x940x24' build/bin/find_screenshot docs/console-find.png
#include "DesktopColorScheme.h"
#include "ScreenshotScene.h"
#include "SimpleDebugFrm.h"
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// One message of console rows for client 3.
std::string consoleRows(int from, int count)
{
    static const char* const texts[] = { "file %d imported, 412 rows", "WARN file %d: 3 rows skipped",
        "error in file %d: column 7 is not a date", "file %d imported, 96 rows", "file %d: checksum ok" };
    std::string message;
    for (int i = from; i < from + count; ++i) {
        char text[96];
        std::snprintf(text, sizeof text, texts[i % 5], i);
        message += std::string(message.empty() ? "" : "\n") + "3\tWrToCons\t0\t06-02-03 14:05:09\t" + text;
    }
    return message + "\r\n";
}

} // namespace

using vesper::tools::runFor;
using vesper::tools::send;

int main(int argc, char** argv)
{
    if (argc < 2 || (argc > 2 && std::string(argv[2]) != "--dark")) {
        std::fprintf(stderr, "usage: find_screenshot <out.png> [--dark]\n");
        return 2;
    }
    QApplication app(argc, argv);
    if (argc > 2)
        vesper::applyColorScheme(app, vesper::ColorScheme::Dark);
    vesper::tools::ScreenshotScene scene;
    TtcpVesperSrvMainForm& form = *scene.form;
    const int billing = scene.billing;
    const int importer = scene.importer;

    form.theCheckListBox->item(3)->setCheckState(Qt::Checked); // Importer
    runFor(400);
    for (int batch = 0; batch < 6; ++batch) {
        send(importer, consoleRows(batch * 10, 10));
        runFor(150);
    }
    TSimpleDebugForm* console = form.theClientDebugFormList->FindByClientNo(3);
    console->setTimeColumnShown(true);
    console->setFilter(QStringLiteral("error|WARN|checksum|connected"), true);
    // A command half typed, then a look back at the errors.
    QTest::keyClicks(console->debugMemo, QStringLiteral("status"));
    QTest::keyClick(console->debugMemo, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(console->findEdit, QStringLiteral("error"));
    console->debugMemo->verticalScrollBar()->setValue(18);
    QTest::keyClick(console->findEdit, Qt::Key_Return, Qt::ShiftModifier);
    // More lines arrive while the reader looks at a match.
    send(importer, consoleRows(60, 12));
    runFor(300);
    form.theCheckListBox->setCurrentRow(3);
    runFor(600);

    // The windows take the top of the screen.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1400, 480);
    const bool saved = shot.save(QString::fromLocal8Bit(argv[1]));
    ::close(billing);
    ::close(importer);
    return saved ? 0 : 1;
}
