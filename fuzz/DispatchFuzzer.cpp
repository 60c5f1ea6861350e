// One message, as a connection delivers it, read and dispatched by a server
// with a few configured clients: clients 0 and 49 (the ends of the range),
// 2 and 5 (log files) and 7 (no log file). The server is the real server
// core without any window, made once; it has no socket (its port text is
// not a port, which start-up says once on standard error), the message goes
// straight to the dispatch. Everything a message leaves behind (the
// assignments, console lines, buffered log rows) is undone before the next
// one, so every input is replayed alone and the same way.
#include "FuzzSupport.h"

#include "BigStringFileWrap.h"
#include "BigStringFileWrapList.h"
#include "ConsoleBuffer.h"
#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "VesperServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* properties = "VesperServer.LogYourself=yes\r\n"
                                   "VesperServer.LogFileName=own.log\r\n"
                                   "VesperServer.CurrentLogLevel=10\r\n"
                                   "VesperServer.LogDirectory=logs\r\n"
                                   "VesperServer.DateTimeFormatStr=yy-mm-dd hh:nn:ss\r\n"
                                   "VesperServer.HostTcpIpPortNb=no-socket\r\n"
                                   "VesperClient[0].PresentOnName=Zero\r\n"
                                   "VesperClient[0].LogFileName=zero.log\r\n"
                                   "VesperClient[2].PresentOnName=Alpha\r\n"
                                   "VesperClient[2].PresentOnColor=red\r\n"
                                   "VesperClient[2].LogFileName=alpha.log\r\n"
                                   "VesperClient[5].PresentOnName=Beta\r\n"
                                   "VesperClient[5].LogFileName=beta.log\r\n"
                                   "VesperClient[7].PresentOnName=Gamma\r\n"
                                   "VesperClient[49].PresentOnName=Last\r\n"
                                   "VesperClient[49].LogFileName=last.log\r\n";

struct Harness {
    int argc = 1;
    char name[16] = "fuzz_dispatch";
    char* argv[2] = { name, nullptr };
    QCoreApplication app { argc, argv };
    QTemporaryDir dir;
    std::unique_ptr<vesper::VesperServer> server;

    Harness()
    {
        if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("logs")))
            vesper::fuzz::fail("dispatch: no temporary folder");
        QFile file(dir.filePath(QStringLiteral("VesperProperties.txt")));
        if (!file.open(QIODevice::WriteOnly) || file.write(properties) < 0)
            vesper::fuzz::fail("dispatch: cannot write the property file");
        file.close();
        // The core alone: nothing but the harness drives it.
        server = std::make_unique<vesper::VesperServer>(dir.path().toStdString());
        server->start();
        if (server->theClientAdminList == nullptr || server->theClientAdminList->count() != 5)
            vesper::fuzz::fail("dispatch: the server did not start with its five clients");
        if (server->consoleOf(2) == nullptr)
            vesper::fuzz::fail("dispatch: client 2 has no console");
        // The message reaches the dispatch: a row of client 2 is counted.
        server->theClientAdminList->DispatchMessage(0, "2\tLifeSign\t0\tt");
        if (server->rowsToday() != 1)
            vesper::fuzz::fail("dispatch: a row of client 2 did not reach the dispatch");
        reset();
    }

    // Back to the state after start-up: no connection assigned, no console
    // line, no buffered log row (dropped, not written: the files would only
    // grow).
    void reset()
    {
        TClientAdminList& clients = *server->theClientAdminList;
        for (int k = 0; k < clients.count(); ++k) {
            clients.at(k)->setConnection(vesper::noConnection);
            if (vesper::ConsoleBuffer* console = server->consoleOf(clients.at(k)->theCNb))
                console->clear();
        }
        server->ownConsoleBuffer().clear();
        TBigStringFileWrapList& files = *server->theBigStringLogFileWrapList;
        for (int i = 0; i < files.count(); ++i)
            files.at(i)->buffer.clear();
    }
};

std::unique_ptr<Harness> harness;

void testOne(const std::uint8_t* data, std::size_t size)
{
    harness->reset();
    harness->server->theClientAdminList->DispatchMessage(
        0, std::string(reinterpret_cast<const char*>(data), size));
    harness->reset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    // A runtime folder that does not exist yet, which Qt makes 0700 without
    // a warning.
    const std::string runtimeDir = "/tmp/vesper-fuzz-xdg-" + std::to_string(getpid());
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    harness = std::make_unique<Harness>();
    // At the end, before the statics that Qt made while starting: the server
    // and the application go while Qt is still whole.
    std::atexit([] { harness.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vesper::fuzz::runUnit(data, size, testOne);
}
