// bench_tardigo_latency: how late Tardigo starts its command after the delay,
// and how much CPU Tardigo and Flashnote use while they wait.
//
//   start latency, timer:   the window made in this process; from the start of
//                           its countdown to the command's first instruction,
//                           less the delay (one tick at most, plus the start).
//   start latency, process: the real program; from its exec to the command's
//                           first instruction, less the delay (adds start-up).
//   idle CPU:               the real programs while they count down, from the
//                           run times of their threads in /proc.
#include "BenchStats.h"
#include "TardigoMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int runs = 20;
constexpr int delaySeconds = 1;

std::int64_t monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool runEventsUntil(const std::function<bool()>& pred, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake;
    wake.start(1);
    while (!pred()) {
        if (elapsed.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The probe's first line: CLOCK_MONOTONIC in ns when it started.
std::int64_t probeStartNs(const QString& file)
{
    std::ifstream in(file.toStdString());
    long long ns = 0;
    in >> ns;
    return ns;
}

struct Figures {
    double medianMs;
    double maxMs;
};

Figures summarise(std::vector<double> ms)
{
    const double maxMs = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    return {vesper::bench::median(std::move(ms)), maxMs};
}

std::vector<double> latencyInProcess(const QString& probe, const QDir& dir)
{
    std::vector<double> lateMs;
    for (int run = 0; run < runs; ++run) {
        const QString out = dir.filePath(QStringLiteral("inproc-%1").arg(run));
        const std::vector<std::string> arguments
            = {std::to_string(delaySeconds), probe.toStdString(), out.toStdString()};
        const std::int64_t timerStart = monotonicNs();
        TTardigoForm form(arguments);
        form.show();
        if (!runEventsUntil([&] { return QFileInfo::exists(out); }, 10'000)
            || !runEventsUntil([&] { return !form.isVisible(); }, 10'000)) {
            std::fprintf(stderr, "run %d: the command did not start or the window did not close\n", run);
            std::exit(1);
        }
        lateMs.push_back(static_cast<double>(probeStartNs(out) - timerStart) / 1e6 - delaySeconds * 1000.0);
    }
    return lateMs;
}

QProcessEnvironment childEnvironment(const QDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("xdg")));
    return env;
}

std::vector<double> latencyOfProcess(const QString& tardigo, const QString& probe, const QDir& dir)
{
    std::vector<double> lateMs;
    for (int run = 0; run < runs; ++run) {
        const QString out = dir.filePath(QStringLiteral("process-%1").arg(run));
        QProcess process;
        process.setProcessEnvironment(childEnvironment(dir));
        const std::int64_t launched = monotonicNs();
        process.start(tardigo, {QString::number(delaySeconds), probe, out});
        if (!process.waitForFinished(10'000) || process.exitCode() != 0
            || !runEventsUntil([&] { return QFileInfo::exists(out); }, 10'000)) {
            std::fprintf(stderr, "run %d: Tardigo failed\n", run);
            std::exit(1);
        }
        lateMs.push_back(static_cast<double>(probeStartNs(out) - launched) / 1e6 - delaySeconds * 1000.0);
    }
    return lateMs;
}

// CPU time of all threads of a process in ns, from their schedstat run times.
std::int64_t cpuNs(qint64 pid)
{
    std::int64_t total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream in(tasks.filePath(task + QStringLiteral("/schedstat")).toStdString());
        long long runNs = 0;
        if (in >> runNs)
            total += runNs;
    }
    return total;
}

void idleCpu(const QString& tardigo, const QString& flashnote, const QDir& dir)
{
    constexpr int waitSeconds = 12;
    QProcess tardigoProcess;
    QProcess flashnoteProcess;
    tardigoProcess.setProcessEnvironment(childEnvironment(dir));
    flashnoteProcess.setProcessEnvironment(childEnvironment(dir));
    // A countdown with nothing to start; a note that stays for the whole window.
    tardigoProcess.start(tardigo, {QString::number(waitSeconds)});
    flashnoteProcess.start(flashnote, {QString::number(waitSeconds), QStringLiteral("idle")});
    if (!tardigoProcess.waitForStarted() || !flashnoteProcess.waitForStarted()) {
        std::fprintf(stderr, "cannot start the programs\n");
        std::exit(1);
    }
    // Past start-up, then a measuring window well inside the countdown.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::int64_t wallStart = monotonicNs();
    const std::int64_t tardigoStart = cpuNs(tardigoProcess.processId());
    const std::int64_t flashnoteStart = cpuNs(flashnoteProcess.processId());
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const double wall = static_cast<double>(monotonicNs() - wallStart);
    const double tardigoPercent = static_cast<double>(cpuNs(tardigoProcess.processId()) - tardigoStart) / wall * 100;
    const double flashnotePercent
        = static_cast<double>(cpuNs(flashnoteProcess.processId()) - flashnoteStart) / wall * 100;
    std::printf("tardigo idle cpu: %.3f %% of a core over %.1f s (target < 1 %%)\n", tardigoPercent, wall / 1e9);
    std::printf("flashnote idle cpu: %.3f %% of a core over %.1f s (target < 1 %%)\n", flashnotePercent, wall / 1e9);
    tardigoProcess.kill();
    flashnoteProcess.kill();
    tardigoProcess.waitForFinished();
    flashnoteProcess.waitForFinished();
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string runtimeDir = "/tmp/vesper-bench-xdg-" + std::to_string(getpid());
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    const QDir bin(QStringLiteral(VESPER_BIN_DIR));
    const QString tardigo = bin.filePath(QStringLiteral("Tardigo"));
    const QString flashnote = bin.filePath(QStringLiteral("Flashnote"));
    const QString probe = QStringLiteral(VESPER_ARGV_PROBE);
    QTemporaryDir temp;
    if (!temp.isValid())
        return 1;
    const QDir dir(temp.path());

    const Figures timer = summarise(latencyInProcess(probe, dir));
    std::printf("tardigo start latency after the delay, from its timer: median %.1f ms, max %.1f ms over %d runs "
                "(target <= 150 ms)\n",
                timer.medianMs, timer.maxMs, runs);
    const Figures process = summarise(latencyOfProcess(tardigo, probe, dir));
    std::printf("tardigo start latency after the delay, from its exec: median %.1f ms, max %.1f ms over %d runs\n",
                process.medianMs, process.maxMs, runs);
    idleCpu(tardigo, flashnote, dir);
    return 0;
}
