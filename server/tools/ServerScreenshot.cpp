// Makes docs/screenshot.png: the real main window with two clients connected,
// one client console and the own console open, as they look on an X screen.
//   xvfb-run -s '-screen 0 1400x940x24' build/tools/server_screenshot docs/screenshot.png
#include "ScreenshotScene.h"
#include "SimpleDebugFrm.h"
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QApplication>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <string>
#include <unistd.h>

using vesper::tools::runFor;
using vesper::tools::send;

// Plays a short scene and photographs it. The server's cycle runs in this process's event loop, so
// what send() writes is handled only while runFor() turns that loop. The exit code is 2 without an
// argument and 1 when the picture could not be saved.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: server_screenshot <out.png>\n");
        return 2;
    }
    QApplication app(argc, argv);
    // Declared after app because it creates widgets, which need a living QApplication; it is also
    // destroyed first.
    vesper::tools::ScreenshotScene scene;
    TtcpVesperSrvMainForm& form = *scene.form;
    const int billing = scene.billing;
    const int importer = scene.importer;

    form.DebugConsole->trigger();
    // Rows of the list are not client numbers: Billing is row 2 here but client 1 in its messages
    // and in FindByClientNo below.
    form.theCheckListBox->item(2)->setCheckState(Qt::Checked); // Billing
    runFor(400);
    const char* lines[] = { "invoice run started", "42 invoices queued",
        "invoice 17: customer address missing", "invoice run done in 3.2 s" };
    for (const char* line : lines) {
        send(billing, std::string("1\tWrToCons\t0\t06-02-03 14:05:09\t") + line + "\r\n");
        runFor(150);
    }
    TSimpleDebugForm* billingConsole = form.theClientDebugFormList->FindByClientNo(1);
    billingConsole->move(440, 20);
    QTest::keyClicks(billingConsole->debugMemo, QStringLiteral("status"));
    QTest::keyClick(billingConsole->debugMemo, Qt::Key_Return);

    form.ownDebugForm()->move(440, 490);
    for (const char* command : { "?", "sdf" }) {
        QTest::keyClicks(form.ownDebugForm()->debugMemo, QString::fromLatin1(command));
        QTest::keyClick(form.ownDebugForm()->debugMemo, Qt::Key_Return);
        runFor(250);
    }
    form.theCheckListBox->setCurrentRow(2);
    runFor(600);

    // Window id 0 stands for the whole screen, so the picture holds all windows at the positions
    // given above.
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const bool saved = shot.save(QString::fromLocal8Bit(argv[1]));
    ::close(billing);
    ::close(importer);
    return saved ? 0 : 1;
}
