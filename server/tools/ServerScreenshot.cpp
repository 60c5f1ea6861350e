// Makes docs/screenshot.png: the real main window with two clients connected,
// one client console and the own console open, as they look on an X screen.
//   xvfb-run -s '-screen 0 1400x940x24' build/tools/server_screenshot docs/screenshot.png
#include "SimpleDebugFrm.h"
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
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

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: server_screenshot <out.png>\n");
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

    form.DebugConsole->trigger();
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

    form.ownDebugForm->move(440, 490);
    for (const char* command : { "?", "sdf" }) {
        QTest::keyClicks(form.ownDebugForm->debugMemo, QString::fromLatin1(command));
        QTest::keyClick(form.ownDebugForm->debugMemo, Qt::Key_Return);
        runFor(250);
    }
    form.theCheckListBox->setCurrentRow(2);
    runFor(600);

    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    const bool saved = shot.save(QString::fromLocal8Bit(argv[1]));
    ::close(billing);
    ::close(importer);
    return saved ? 0 : 1;
}
