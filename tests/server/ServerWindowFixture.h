#pragma once
// The real main window on the offscreen platform, started from a temporary
// folder with its own property file and a manual clock. Its timer is stopped:
// tests run the cycle with tick(), so that what a tick reported to the own
// console can be read before the next tick drops it.
#include "ServerTestSupport.h"
#include "TestSupport.h"

#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"
#include "WindowMemory.h"

#include "Clock.h"
#include "PropertyEtcUtils.h"
#include "SimpleDebugFrm.h"
#include "TcpIcsSocketWrp.h"

#include <QDir>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vesper::test {

// Clients 2 (Alpha, red, alpha.log), 5 (Beta, pink, beta.log) and 7 (Gamma,
// no log file); own log own.log at level 10; log folder "logs"; the port
// text as given ("0": any free port).
inline std::string standardProperties(const std::string& port = "0", const std::string& more = {})
{
    return "VesperServer.LogYourself=yes\r\n"
           "VesperServer.LogFileName=own.log\r\n"
           "VesperServer.CurrentLogLevel=10\r\n"
           "VesperServer.LogDirectory=logs\r\n"
           "VesperServer.DateTimeFormatStr=yy-mm-dd hh:nn:ss\r\n"
           "VesperServer.HostTcpIpPortNb="
        + port
        + "\r\n"
          "VesperClient[2].PresentOnName=Alpha\r\n"
          "VesperClient[2].PresentOnColor=red\r\n"
          "VesperClient[2].LogFileName=alpha.log\r\n"
          "VesperClient[5].PresentOnName=Beta\r\n"
          "VesperClient[5].PresentOnColor=pink\r\n"
          "VesperClient[5].LogFileName=beta.log\r\n"
          "VesperClient[7].PresentOnName=Gamma\r\n"
        + more;
}

class ServerWindowTest : public ::testing::Test {
public:
    ManualClock clock;
    ScopedClock useClock { clock };
    QTemporaryDir dir;
    std::unique_ptr<TtcpVesperSrvMainForm> form;
    // When set, the window keeps its places in this settings file
    // (setWindowMemory); else it keeps nothing beyond its run.
    QString windowMemoryFile;
    // The files the window handed its opener, and what the opener answers
    // (empty: opened).
    std::vector<std::string> openedFiles;
    QString openFailure;

    std::string folder() const { return dir.path().toStdString() + "/"; }
    std::string logPath(const std::string& name) const { return folder() + "logs/" + name; }

    // Writes the property file (unless it is null), makes the log folder
    // (unless told not to), then makes and shows the window.
    void start(const char* properties, bool makeLogFolder = true)
    {
        if (properties != nullptr)
            writeFile(folder() + "VesperProperties.txt", properties);
        if (makeLogFolder)
            QDir(dir.path()).mkdir(QStringLiteral("logs"));
        form = std::make_unique<TtcpVesperSrvMainForm>(folder());
        form->MainTimer->stop();
        // No test opens a real desktop: files are "opened" into openedFiles.
        form->openFile = [this](const QString& path, std::function<void(const QString&)> done) {
            openedFiles.push_back(path.toStdString());
            done(openFailure);
        };
        if (!windowMemoryFile.isEmpty())
            form->setWindowMemory(std::make_unique<WindowMemory>(windowMemoryFile));
        form->show();
        ownMark_ = 0;
    }
    void start(const std::string& properties, bool makeLogFolder = true)
    {
        start(properties.c_str(), makeLogFolder);
    }

    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i) {
            ownMark_ = form->server().ownConsoleBuffer().endNumber();
            form->MainTimerTimer();
            // What the tick handed to the log writer is in the files when
            // the test looks, as it would be a moment later.
            if (TBigStringFileWrapList* files = form->server().theBigStringLogFileWrapList.get())
                files->waitForWrites();
        }
    }
    int port() const { return form->server().theIcsTcpServer->listeningPort(); }
    TIcsTcpPortList& connections() const { return form->server().theIcsTcpServer->tcpPortList(); }
    TClientAdmin& client(int number) const { return *form->server().theClientAdminList->FindByCNb(number); }
    TSimpleDebugForm* console(int number) const
    {
        return form->theClientDebugFormList->FindByClientNo(number);
    }
    // The own console's lines since the last tick began (or since the start).
    const vesper::StringList& ownLines() const
    {
        ownLines_.clear();
        for (std::string& text : form->server().ownConsoleBuffer().textsFrom(ownMark_))
            ownLines_.append(std::move(text));
        return ownLines_;
    }
    bool ownLinesHold(const std::string& line) const
    {
        for (const auto& entry : ownLines().lines())
            if (entry == line)
                return true;
        return false;
    }

    // Connects a client and waits until the server has accepted it.
    std::unique_ptr<LoopbackClient> connectClient()
    {
        const int before = connections().count();
        auto c = std::make_unique<LoopbackClient>(port());
        EXPECT_TRUE(waitUntil([&] { return connections().count() > before; }));
        return c;
    }
    // Sends bytes and waits until the connection at index holds them all.
    void sendAndWait(LoopbackClient& c, int index, const std::string& bytes)
    {
        const auto before = connections().at(index).nbOfBytesReceived();
        ASSERT_TRUE(c.send(bytes));
        ASSERT_TRUE(waitUntil([&] {
            return connections().at(index).nbOfBytesReceived()
                >= before + static_cast<std::int64_t>(bytes.size());
        }));
    }

private:
    std::uint64_t ownMark_ = 0;
    mutable vesper::StringList ownLines_;
};

} // namespace vesper::test
