// How much of the GUI thread a console flooded with output lines takes:
// 100,000 lines of 80 bytes, polled 1,000 at a time (a 100 ms cycle at
// 10,000 lines a second), each poll followed by the repaint it causes; then
// on to a million lines, a burst of 10,000 in one poll, and a live run of
// the 100 ms cycle. The figures are wall-clock on a shared machine: compare
// them with each other rather than across runs.
//
// The 100-poll cycle and the live run are measured several ways: following
// the end (the anchor), with following paused (the reader scrolled up), with
// the find bar open on a text that matches every line, filtered to one line
// in nine, and all of these at once with the time column shown. The console
// keeps its default 100,000 lines throughout, so the modes run on a full one.
#include "BenchStats.h"
#include "SimpleDebugFrm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int totalLines = 100000;
constexpr int linesPerPoll = 1000;

std::string line80(int i)
{
    std::string line = "client 7 line " + std::to_string(i) + " ";
    line.resize(80, 'x');
    return line;
}

double threadCpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One cycle as the owner runs it: hand over the lines, poll, let the window
// repaint. Returns the GUI thread's time for it in milliseconds.
double cycle(TSimpleDebugForm& form, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        form.pendingLines.append(line80(i));
    QElapsedTimer timer;
    timer.start();
    std::string command;
    bool closed = false;
    form.PollConsole(command, closed);
    QCoreApplication::processEvents();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double mean(const std::vector<double>& v, std::size_t from, std::size_t to)
{
    return std::accumulate(v.begin() + static_cast<std::ptrdiff_t>(from),
               v.begin() + static_cast<std::ptrdiff_t>(to), 0.0)
        / static_cast<double>(to - from);
}

// The live figure: a 100 ms timer feeds and polls the console for 3 s; the
// GUI thread's CPU time over the wall time is the share it is busy. Returns
// the share left free, in percent.
double liveFreePercent(TSimpleDebugForm& form, int& next)
{
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, &form, [&] {
        for (int i = 0; i < linesPerPoll; ++i)
            form.pendingLines.append(line80(next++));
        std::string command;
        bool closed = false;
        form.PollConsole(command, closed);
    });
    // exit, not quit: quit first asks every window to close, and a console
    // refuses that.
    QTimer::singleShot(3000, qApp, [] { QCoreApplication::exit(0); });
    QElapsedTimer wall;
    const double cpuStart = threadCpuMs();
    wall.start();
    tick.start();
    QApplication::exec();
    const double busy = (threadCpuMs() - cpuStart) / static_cast<double>(wall.elapsed());
    return 100.0 * (1.0 - busy);
}

const char* verdict(double freePercent)
{
    return freePercent > 80.0 ? "met" : "not met";
}

struct Mode {
    const char* name;
    // Puts a console that already holds a full window into the mode.
    std::function<void(TSimpleDebugForm&)> enter;
};

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string runtimeDir = "/tmp/vesper-bench-xdg-" + std::to_string(getpid());
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 0);
    QApplication app(argc, argv);

    TSimpleDebugForm form;
    form.show();
    QCoreApplication::processEvents();

    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<double> ms;
    for (int first = 0; first < totalLines; first += linesPerPoll) {
        ms.push_back(cycle(form, first, linesPerPoll));
        if (getenv("BENCH_TRACE"))
            std::fprintf(stderr, "%d %.2f\n", first, ms.back());
    }
    const std::size_t n = ms.size();
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());

    std::printf("console poll+repaint per 1000 lines, first poll (empty window): %.2f ms\n", ms[0]);
    std::printf("console poll+repaint per 1000 lines, polls 2-10 (window full): %.2f ms\n", mean(ms, 1, 10));
    std::printf("console poll+repaint per 1000 lines, polls 91-100 (after 90,000 lines): %.2f ms\n",
        mean(ms, n - 10, n));
    std::printf("console poll+repaint per 1000 lines, median / max over 100 polls: %.2f / %.2f ms\n",
        sorted[n / 2], sorted.back());
    std::printf("console text kept: %d lines, %d characters\n", form.debugMemo->document()->blockCount(),
        form.debugMemo->document()->characterCount() - 1);

    // Keep going to a million lines: a cycle costs the same as at the start,
    // and so does the memory.
    std::vector<double> late;
    for (int first = totalLines; first < 10 * totalLines; first += linesPerPoll)
        late.push_back(cycle(form, first, linesPerPoll));
    std::printf("console poll+repaint per 1000 lines, polls 991-1000 (after 990,000 lines): %.2f ms\n",
        mean(late, late.size() - 10, late.size()));
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("console peak resident memory after 1,000,000 lines: %ld MiB\n", usage.ru_maxrss / 1024);

    // A burst: ten times the lines in one cycle costs no more than one full window.
    const double burst = cycle(form, 10 * totalLines, 10 * linesPerPoll);
    std::printf("console poll+repaint of 10,000 lines in one poll: %.2f ms\n", burst);

    int nextLine = 0;
    const double anchorFree = liveFreePercent(form, nextLine);
    std::printf("GOAL console event loop free at 10,000 lines/s (live, 3 s): %.1f %% (target > 80 %%: %s)\n",
        anchorFree, verdict(anchorFree));
    std::printf("console event loop free at 10,000 lines/s (from median cycle): %.1f %%\n",
        100.0 * (1.0 - sorted[n / 2] / 100.0));

    // The same load while the reader has scrolled up (new lines go in
    // without moving the view) and while the find bar highlights matches.
    const Mode modes[] = {
        { "following paused",
            [](TSimpleDebugForm& f) {
                f.debugMemo->verticalScrollBar()->setValue(0);
                if (f.isFollowing())
                    std::fprintf(stderr, "following did not pause\n");
            } },
        { "find bar open",
            [](TSimpleDebugForm& f) {
                f.openFindBar();
                f.findEdit->setText(QStringLiteral("client 7"));
            } },
        { "filtered", [](TSimpleDebugForm& f) { f.setFilter(QStringLiteral("line 1"), false); } },
        { "paused, filtered, find open, time column",
            [](TSimpleDebugForm& f) {
                f.setTimeColumnShown(true);
                f.setFilter(QStringLiteral("line \\d*1 "), true);
                f.openFindBar();
                f.findEdit->setText(QStringLiteral("client 7"));
                f.debugMemo->verticalScrollBar()->setValue(0);
            } },
    };
    for (const Mode& mode : modes) {
        auto console = std::make_unique<TSimpleDebugForm>();
        console->show();
        QCoreApplication::processEvents();
        int first = 0;
        for (; first < totalLines; first += linesPerPoll)
            cycle(*console, first, linesPerPoll);
        mode.enter(*console);
        QCoreApplication::processEvents();
        std::vector<double> modeMs;
        for (int i = 0; i < 100; ++i, first += linesPerPoll)
            modeMs.push_back(cycle(*console, first, linesPerPoll));
        const double modeMedian = vesper::bench::median(modeMs);
        std::printf("console poll+repaint per 1000 lines, %s, median over 100 polls: %.2f ms (%.2fx the "
                    "anchor %.2f ms)\n",
            mode.name, modeMedian, modeMedian / sorted[n / 2], sorted[n / 2]);
        const double modeFree = liveFreePercent(*console, first);
        std::printf("console event loop free at 10,000 lines/s, %s (live, 3 s): %.1f %% (anchor %.1f %%; "
                    "target > 80 %%: %s)\n",
            mode.name, modeFree, anchorFree, verdict(modeFree));
        if (mode.name == std::string("following paused") && console->isFollowing())
            std::printf("console following paused: the view followed the end after all\n");
        if (mode.name == std::string("find bar open"))
            std::printf("console find bar open: %d matches held at the end\n", console->findMatchCount());
    }
    return 0;
}
