// Makes docs/console-find.png: the real main window with its status bar and
// client marks, and a client console whose find bar highlights the matches
// while lines keep arriving, as they look on an X screen.
//   xvfb-run -s '-screen 0 1400x940x24' build/bin/find_screenshot docs/console-find.png
#include "SimpleDebugFrm.h"
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

void send(int fd, const std::string& text)
{
    [[maybe_unused]] auto n = ::send(fd, text.data(), text.size(), 0);
}

void runFor(int ms)
{
    QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
}

// One message of console rows for client 3.
std::string consoleRows(int from, int count)
{
    static const char* const texts[] = { "file %d imported, 412 rows", "file %d: 3 rows skipped",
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

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: find_screenshot <out.png>\n");
        return 2;
    }
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    std::ofstream(folder + "VesperProperties.txt")
        << "VesperServer.LogYourself=yes\r\nVesperServer.LogFileName=VesperSrv.log\r\n"
           "VesperServer.LogDirectory=logs\r\nVesperServer.HostTcpIpPortNb=0\r\n"
           "VesperClient[0].PresentOnName=Demo\r\nVesperClient[0].PresentOnColor=teal\r\n"
           "VesperClient[0].LogFileName=demo.log\r\n"
           "VesperClient[1].PresentOnName=Billing\r\nVesperClient[1].PresentOnColor=yellow\r\n"
           "VesperClient[1].LogFileName=billing.log\r\n"
           "VesperClient[3].PresentOnName=Importer\r\nVesperClient[3].PresentOnColor=green\r\n"
           "VesperClient[3].LogFileName=importer.log\r\n";
    QDir(dir.path()).mkdir(QStringLiteral("logs"));

    TtcpVesperSrvMainForm form(folder);
    form.move(20, 20);
    form.show();
    const int port = form.theIcsTcpServer->listeningPort();
    const int billing = connectTo(port);
    const int importer = connectTo(port);
    send(billing, "1\tLifeSign\t0\t06-02-03 14:05:09\r\n");
    send(importer, "3\tLifeSign\t0\t06-02-03 14:05:09\r\n");
    runFor(400);

    form.theCheckListBox->item(3)->setCheckState(Qt::Checked); // Importer
    runFor(400);
    for (int batch = 0; batch < 6; ++batch) {
        send(importer, consoleRows(batch * 10, 10));
        runFor(150);
    }
    TSimpleDebugForm* console = form.theClientDebugFormList->FindByClientNo(3);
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
