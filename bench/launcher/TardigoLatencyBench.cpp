// bench_tardigo_latency [TARDIGO]: how late Tardigo starts its command after
// the delay, counted from Tardigo's exec, and how much CPU Tardigo and
// Flashnote use while they wait. TARDIGO replaces the built program, so that
// two builds can be compared on one machine.
//
//   plain start (anchor): this bench spawns the recording probe itself; from
//                         the spawn to the probe's first instruction. What a
//                         start costs at the least, measured in the same run.
//   start-up:             Tardigo with a delay that is not a number closes at
//                         its first tick, 100 ms after its window is made;
//                         from the spawn to its exit, less that tick.
//   start after delay:    Tardigo 1 PROBE; from the spawn of Tardigo to the
//                         probe's first instruction, less the 1 s delay. Goal:
//                         median and max <= 150 ms.
//   idle CPU:             the real programs while they count down, from the
//                         run times of their threads in /proc.
//
// Each is measured on the offscreen platform and on xcb under an Xvfb that the
// bench starts (skipped, with a note, when Xvfb is not installed).
#include "BenchStats.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int runs = 20;
constexpr int delaySeconds = 1;
constexpr double goalMs = 150;
constexpr int tickMs = 100;

std::int64_t monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "bench_tardigo_latency: %s\n", why.c_str());
    std::exit(1);
}

// This process's environment with some variables replaced or added.
class Environment {
public:
    void set(const std::string& name, const std::string& value)
    {
        const std::string prefix = name + "=";
        std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
        entries.push_back(prefix + value);
    }
    std::vector<char*> block()
    {
        std::vector<char*> pointers;
        for (std::string& entry : entries)
            pointers.push_back(entry.data());
        pointers.push_back(nullptr);
        return pointers;
    }

private:
    std::vector<std::string> entries = [] {
        std::vector<std::string> all;
        for (char** e = environ; *e != nullptr; ++e)
            all.emplace_back(*e);
        return all;
    }();
};

// Starts argv[0] (looked up in PATH) and gives back its pid, or the error.
pid_t spawn(std::vector<std::string> argv, Environment& env, int& error,
    const posix_spawn_file_actions_t* actions = nullptr)
{
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envBlock = env.block();
    pid_t pid = -1;
    error = posix_spawnp(&pid, args[0], actions, nullptr, args.data(), envBlock.data());
    return error == 0 ? pid : -1;
}

// Waits for the child to end; its exit status, or nothing when it did not end in time.
std::optional<int> waitEnd(pid_t pid, std::chrono::milliseconds timeout, std::int64_t* endedNs = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (endedNs != nullptr)
                *endedNs = monotonicNs();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 || std::chrono::steady_clock::now() > deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// The probe's first line: CLOCK_MONOTONIC in ns when it started. The probe
// renames its file into place when done, so a file that exists is whole.
std::int64_t probeStartNs(const fs::path& file)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() > deadline)
            fail("the command was not started: " + file.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::ifstream in(file);
    long long ns = 0;
    in >> ns;
    return ns;
}

struct Figures {
    double min;
    double median;
    double max;
};

Figures summarise(const std::vector<double>& ms)
{
    return { *std::min_element(ms.begin(), ms.end()), vesper::bench::median(ms),
        *std::max_element(ms.begin(), ms.end()) };
}

std::string describe(const Figures& f)
{
    char text[128];
    std::snprintf(
        text, sizeof text, "min %.1f median %.1f max %.1f ms over %d runs", f.min, f.median, f.max, runs);
    return text;
}

struct Run {
    const std::string platform;
    Environment& env;
    const fs::path& dir;
    const std::string& tardigo;
    const std::string& probe;
    int counter = 0;

    fs::path nextOut() { return dir / (platform + "-" + std::to_string(counter++)); }

    // From the spawn of the probe itself to its first instruction.
    double plainStartMs()
    {
        const fs::path out = nextOut();
        int error = 0;
        const std::int64_t spawned = monotonicNs();
        const pid_t pid = spawn({ probe, out.string() }, env, error);
        if (pid < 0)
            fail("cannot start the probe: " + std::string(std::strerror(error)));
        if (waitEnd(pid, std::chrono::seconds(10)) != 0)
            fail("the probe failed");
        return static_cast<double>(probeStartNs(out) - spawned) / 1e6;
    }

    // From the spawn of Tardigo to the command's first instruction, less the delay.
    double startAfterDelayMs()
    {
        const fs::path out = nextOut();
        int error = 0;
        const std::int64_t spawned = monotonicNs();
        const pid_t pid = spawn({ tardigo, std::to_string(delaySeconds), probe, out.string() }, env, error);
        if (pid < 0)
            fail("cannot start Tardigo: " + std::string(std::strerror(error)));
        if (waitEnd(pid, std::chrono::seconds(10 + delaySeconds)) != 0)
            fail("Tardigo failed on " + platform);
        return static_cast<double>(probeStartNs(out) - spawned) / 1e6 - delaySeconds * 1000.0;
    }

    // A delay that is not a number closes the window at the first tick,
    // 100 ms after it was made, and the program ends.
    double startUpMs()
    {
        int error = 0;
        const std::int64_t spawned = monotonicNs();
        const pid_t pid = spawn({ tardigo, "soon" }, env, error);
        if (pid < 0)
            fail("cannot start Tardigo: " + std::string(std::strerror(error)));
        std::int64_t ended = 0;
        if (waitEnd(pid, std::chrono::seconds(10), &ended) != 0)
            fail("Tardigo failed on " + platform);
        return static_cast<double>(ended - spawned) / 1e6 - tickMs;
    }

    void measure()
    {
        std::vector<double> plain, startUp, late;
        // Interleaved, so that a burst of load on the machine falls on all three.
        for (int run = 0; run < runs; ++run) {
            plain.push_back(plainStartMs());
            startUp.push_back(startUpMs());
            late.push_back(startAfterDelayMs());
        }
        const Figures anchor = summarise(plain);
        const Figures up = summarise(startUp);
        const Figures figure = summarise(late);
        std::printf("%s: plain process start (anchor), spawn to first instruction: %s\n", platform.c_str(),
            describe(anchor).c_str());
        std::printf("%s: tardigo start-up, spawn to exit of a run that closes at its first tick, less the "
                    "tick: %s\n",
            platform.c_str(), describe(up).c_str());
        std::printf("%s: tardigo start after the delay, from its exec: %s\n", platform.c_str(),
            describe(figure).c_str());
        const bool met = figure.median <= goalMs && figure.max <= goalMs;
        std::printf(
            "GOAL %s tardigo start after the delay from exec: median %.1f ms, max %.1f ms; goal <= %.0f "
            "ms; ratio %.2f, %.2f; %.1fx the plain start; %s\n",
            platform.c_str(), figure.median, figure.max, goalMs, figure.median / goalMs, figure.max / goalMs,
            figure.median / anchor.median, met ? "met" : "not met");
    }
};

// An Xvfb on a display number of its own choosing, local connections only.
class VirtualDisplay {
public:
    explicit VirtualDisplay(Environment& env)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Its chatter about missing keyboard files is not ours to show.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        int error = 0;
        pid = spawn({ "Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-screen", "0",
                        "1280x1024x24" },
            env, error, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (pid < 0) {
            note = std::string("Xvfb cannot be started: ") + std::strerror(error);
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p { fds[0], POLLIN, 0 };
        char c = 0;
        while (poll(&p, 1, 10'000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            note = "Xvfb did not report its display";
            return;
        }
        display = ":" + number;
    }
    ~VirtualDisplay()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitEnd(pid, std::chrono::seconds(10));
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    std::string display;
    std::string note;

private:
    pid_t pid = -1;
};

// CPU time of all threads of a process in ns, from their schedstat run times.
std::int64_t cpuNs(pid_t pid)
{
    std::int64_t total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "schedstat");
        long long runNs = 0;
        if (in >> runNs)
            total += runNs;
    }
    return total;
}

void idleCpu(Environment& env, const std::string& tardigo, const std::string& flashnote)
{
    constexpr int waitSeconds = 12;
    constexpr double goalPercent = 1;
    int error = 0;
    // A countdown with nothing to start; a note that stays for the whole window.
    const pid_t tardigoPid = spawn({ tardigo, std::to_string(waitSeconds) }, env, error);
    const pid_t flashnotePid = spawn({ flashnote, std::to_string(waitSeconds), "idle" }, env, error);
    if (tardigoPid < 0 || flashnotePid < 0)
        fail("cannot start the programs");
    // Past start-up, then a measuring window well inside the countdown.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::int64_t wallStart = monotonicNs();
    const std::int64_t tardigoStart = cpuNs(tardigoPid);
    const std::int64_t flashnoteStart = cpuNs(flashnotePid);
    std::this_thread::sleep_for(std::chrono::seconds(8));
    const double wall = static_cast<double>(monotonicNs() - wallStart);
    const double tardigoPercent = static_cast<double>(cpuNs(tardigoPid) - tardigoStart) / wall * 100;
    const double flashnotePercent = static_cast<double>(cpuNs(flashnotePid) - flashnoteStart) / wall * 100;
    for (const auto& [name, percent] :
        { std::pair { "tardigo", tardigoPercent }, { "flashnote", flashnotePercent } })
        std::printf("GOAL %s idle cpu: %.3f %% of a core over %.1f s; goal < %.0f %%; ratio %.2f; %s\n", name,
            percent, wall / 1e9, goalPercent, percent / goalPercent,
            percent < goalPercent ? "met" : "not met");
    for (const pid_t pid : { tardigoPid, flashnotePid }) {
        kill(pid, SIGKILL);
        waitEnd(pid, std::chrono::seconds(10));
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string bin = VESPER_BIN_DIR;
    const std::string tardigo = argc > 1 ? argv[1] : bin + "/Tardigo";
    const std::string flashnote = bin + "/Flashnote";
    const std::string probe = VESPER_ARGV_PROBE;

    std::string pattern = (fs::temp_directory_path() / "vesper-tardigo-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        fail("cannot make a temporary folder");
    const fs::path dir = pattern;

    Environment env;
    // Qt makes this folder 0700 itself, and stays quiet about it.
    env.set("XDG_RUNTIME_DIR", (dir / "xdg").string());
    env.set("QT_QPA_PLATFORM", "offscreen");
    Run { "offscreen", env, dir, tardigo, probe }.measure();

    {
        Environment xcb = env;
        VirtualDisplay display(xcb);
        if (display.display.empty()) {
            std::printf("xcb: skipped, %s (install xvfb to measure it)\n", display.note.c_str());
        } else {
            xcb.set("QT_QPA_PLATFORM", "xcb");
            xcb.set("DISPLAY", display.display);
            Run { "xcb", xcb, dir, tardigo, probe }.measure();
        }
    }

    idleCpu(env, tardigo, flashnote);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
