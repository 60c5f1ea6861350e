// One message, as a connection delivers it, read and dispatched by a server
// with a few configured clients: clients 0 and 49 (the ends of the range),
// 2 (log file, console open), 5 (log file, console closed) and 7 (no log
// file). The server is the real main window on the offscreen platform, made
// once; it has no socket (its port text is not a port, which start-up says
// once on standard error), the message goes straight to the dispatch. Everything a message leaves behind (the
// assignments, console lines, buffered log rows) is undone before the next
// one, so every input is replayed alone and the same way.
#include "FuzzSupport.h"

#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TtcpVesperSrvMainForm.h"

#include "PropertyEtcUtils.h"
#include "SimpleDebugFrm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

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

// The check list item of client 2: the header line, client 0, then client 2.
constexpr int consoleClientItem = 2;

struct Harness {
    int argc = 1;
    char name[16] = "fuzz_dispatch";
    char* argv[2] = { name, nullptr };
    QApplication app { argc, argv };
    QTemporaryDir dir;
    std::unique_ptr<TtcpVesperSrvMainForm> form;

    Harness()
    {
        if (!dir.isValid() || !QDir(dir.path()).mkdir(QStringLiteral("logs")))
            vesper::fuzz::fail("dispatch: no temporary folder");
        QFile file(dir.filePath(QStringLiteral("VesperProperties.txt")));
        if (!file.open(QIODevice::WriteOnly) || file.write(properties) < 0)
            vesper::fuzz::fail("dispatch: cannot write the property file");
        file.close();
        form = std::make_unique<TtcpVesperSrvMainForm>(dir.path().toStdString());
        // The timer never fires without an event loop; stopped all the same,
        // so nothing but the harness drives the server.
        form->MainTimer->stop();
        form->FormShow();
        if (form->theClientAdminList == nullptr || form->theClientAdminList->count() != 5)
            vesper::fuzz::fail("dispatch: the server did not start with its five clients");
        form->theClientAdminList->UpdateCheckListBox();
        form->theCheckListBox->item(consoleClientItem)->setCheckState(Qt::Checked);
        form->theClientAdminList->UpdateCheckListBox();
        if (form->theClientDebugFormList->FindByClientNo(2) == nullptr)
            vesper::fuzz::fail("dispatch: client 2's console did not open");
        // The message reaches the dispatch: a row of client 2 gives it the connection.
        form->theClientAdminList->DispatchMessage(0, "2\tLifeSign\t0\tt");
        if (form->theClientAdminList->FindByCNb(2)->theTcpClientConnIndex != 0)
            vesper::fuzz::fail("dispatch: a row of client 2 did not reach the dispatch");
        reset();
    }

    // Back to the state after start-up: no connection assigned, no console
    // line, no buffered log row (dropped, not written: the files would only
    // grow).
    void reset()
    {
        TClientAdminList& clients = *form->theClientAdminList;
        for (int k = 0; k < clients.count(); ++k)
            clients.at(k)->theTcpClientConnIndex = -1;
        form->ownConsoleLines->clear();
        TSimpleDebugFormList& consoles = *form->theClientDebugFormList;
        for (int i = 0; i < consoles.count(); ++i)
            consoles.at(i)->pendingLines.clear();
        TBigStringFileWrapList& files = *form->theBigStringLogFileWrapList;
        for (int i = 0; i < files.count(); ++i)
            files.at(i)->buffer.clear();
    }
};

std::unique_ptr<Harness> harness;

void testOne(const std::uint8_t* data, std::size_t size)
{
    harness->reset();
    TtcpVesperSrvMainForm& form = *harness->form;
    // As inside a main cycle, where the dispatch always runs.
    form.inMainCycle = true;
    form.theClientAdminList->DispatchMessage(0, std::string(reinterpret_cast<const char*>(data), size));
    form.inMainCycle = false;
    harness->reset();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    // Offscreen unless the caller chose a platform; a runtime folder that does
    // not exist yet, which Qt makes 0700 without a warning.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string runtimeDir = "/tmp/vesper-fuzz-xdg-" + std::to_string(getpid());
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    harness = std::make_unique<Harness>();
    // At the end, before the statics that Qt made while starting: the window
    // and the application go while Qt is still whole.
    std::atexit([] { harness.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return vesper::fuzz::runUnit(data, size, testOne);
}
