#pragma once
// What the screenshot tools share: the real main window started from a
// temporary folder with the sample's three clients, two of them (Billing and
// Importer) connected over loopback, and a way to let the event loop run.
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper::tools {

inline int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return fd;
}

inline void send(int fd, const std::string& text)
{
    [[maybe_unused]] auto n = ::send(fd, text.data(), text.size(), 0);
}

// Lets the event loop (and so the server's cycle) run for ms milliseconds.
inline void runFor(int ms)
{
    QTimer::singleShot(ms, qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
}

struct ScreenshotScene {
    QTemporaryDir dir;
    std::unique_ptr<TtcpVesperSrvMainForm> form;
    int billing = -1;
    int importer = -1;

    ScreenshotScene()
    {
        const std::string folder = dir.path().toStdString() + "/";
        std::ofstream(folder + "VesperProperties.txt")
            << "VesperServer.LogYourself=yes\r\nVesperServer.LogFileName=VesperSrv.log\r\n"
               "VesperServer.LogDirectory=logs\r\nVesperServer.HostTcpIpPortNb=0\r\n"
               "VesperServer.Highlight[0]=checksum ok;#2e9d4a\r\n"
               "VesperClient[0].PresentOnName=Demo\r\nVesperClient[0].PresentOnColor=teal\r\n"
               "VesperClient[0].LogFileName=demo.log\r\n"
               "VesperClient[1].PresentOnName=Billing\r\nVesperClient[1].PresentOnColor=yellow\r\n"
               "VesperClient[1].LogFileName=billing.log\r\n"
               "VesperClient[3].PresentOnName=Importer\r\nVesperClient[3].PresentOnColor=green\r\n"
               "VesperClient[3].LogFileName=importer.log\r\n";
        QDir(dir.path()).mkdir(QStringLiteral("logs"));
        form = std::make_unique<TtcpVesperSrvMainForm>(folder);
        form->move(20, 20);
        form->show();
        const int port = form->server().theIcsTcpServer->listeningPort();
        billing = connectTo(port);
        importer = connectTo(port);
        send(billing, "1\tLifeSign\t0\t06-02-03 14:05:09\r\n");
        send(importer, "3\tLifeSign\t0\t06-02-03 14:05:09\r\n");
        runFor(400);
    }
};

} // namespace vesper::tools
