// Latency from a client's send to what the user sees, inside one process:
// - "WrToCons": from the send to the line in the client's open console;
// - "WrToLog": from the send to the row in the client's log file (dispatch,
//   the 5 s flush interval, and the turn of CheckNext over the log files).
// The server runs with its real 100 ms timer; figures in ms and in ticks.
//   bench_server_latency [--cons-samples N] [--log-samples N]
#include "BenchSupport.h"

#include "SimpleDebugFrm.h"
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

// Runs the event loop until pred holds; the elapsed milliseconds.
double waitFor(const std::function<bool()>& pred)
{
    QElapsedTimer timer;
    timer.start();
    QTimer poll;
    poll.start(1);
    while (!pred())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void report(const char* what, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    std::printf(
        "%s latency median: %.1f ms (%.2f ticks)\n", what, ms[ms.size() / 2], ms[ms.size() / 2] / 100.0);
    std::printf("%s latency max: %.1f ms (%.2f ticks)\n", what, ms.back(), ms.back() / 100.0);
}

} // namespace

int main(int argc, char** argv)
{
    const auto consSamples = vesper::bench::flagValue(argc, argv, "--cons-samples", 50);
    const auto logSamples = vesper::bench::flagValue(argc, argv, "--log-samples", 4);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);

    QTemporaryDir dir;
    const std::string folder = vesper::bench::prepareServerFolder(dir.path().toStdString(), "0");
    TtcpVesperSrvMainForm form(folder);
    form.show();
    const int fd = vesper::bench::connectLoopback(form.server().theIcsTcpServer->listeningPort());
    waitFor([&] { return form.theCheckListBox->count() == 51; });
    form.theCheckListBox->item(4)->setCheckState(Qt::Checked); // client 3
    waitFor([&] { return form.theClientDebugFormList->FindByClientNo(3) != nullptr; });
    TSimpleDebugForm& console = *form.theClientDebugFormList->FindByClientNo(3);

    // Sends fall at random points of the 100 ms tick.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> offset(0, 99);
    std::vector<double> cons;
    for (int i = 0; i < consSamples; ++i) {
        QElapsedTimer pause;
        pause.start();
        waitFor([&pause, until = offset(random)] { return pause.elapsed() >= until; });
        const std::string text = "latency probe " + std::to_string(i);
        vesper::bench::sendAll(fd, "3\tWrToCons\t0\tt\t" + text + "\r\n");
        cons.push_back(waitFor([&] { return console.memoText().find(text) != std::string::npos; }));
        console.clrBufButtonClick();
    }
    report("WrToCons -> open console", cons);

    // Two log files (the own log and client 3's): CheckNext turns every 3 ticks.
    std::vector<double> log;
    for (int i = 0; i < logSamples; ++i) {
        const std::string text = "logged probe " + std::to_string(i);
        vesper::bench::sendAll(fd, "3\tWrToLog\t0\tt\t" + text + "\r\n");
        log.push_back(
            waitFor([&] { return fileText(folder + "logs/c3.log").find(text) != std::string::npos; }));
    }
    report("WrToLog -> log file", log);
    std::printf("WrToLog bound for 2 files: 1 tick + 5 s + 3 ticks = 5400 ms\n");
    ::close(fd);
    return 0;
}
