// What forwarding to a log collector costs the server: the server thread's
// CPU seconds per million rows at the paced ceiling (50 busy clients, 100 rows
// per connection and tick), with forwarding off (the anchor, measured in the
// same run) and on (to a loopback collector that reads and discards). Rounds
// alternate off and on; each prints its figure, then min / median / max of
// both, the ratio of the medians, and whether it stays within 1.5x.
//   bench_server_forward [--rows N] [--rounds N]   (defaults 500,000 and 3)
#include "BenchStats.h"
#include "BenchSupport.h"

#include "PropertyEtcUtils.h"
#include "SyslogForwarder.h"
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rowsPerMessage = 100;
// Upper bound on the ratio of the two medians, with equality still counting as met: medians of
// 0.30 s on and 0.24 s off give 1.25x, which passes.
constexpr double goal = 1.5;

// A collector that takes connections and throws away what they bring.
class Sink {
public:
    Sink()
    {
        // The port is stored before the constructor returns, so port() can go straight into a
        // properties file. The thread starts last because run() reads listener_.
        const vesper::test::Listener listener = vesper::test::listenLoopback(4);
        listener_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { run(); });
    }
    ~Sink()
    {
        // run() looks at the flag at least after each 100 ms poll timeout, so the join is short.
        // The listener is closed only after the join, as the thread still polls it until then.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::uint64_t bytes() const { return bytes_.load(); }

private:
    void run()
    {
        // Entry 0 stays the listener for the whole run; accepted connections follow from index 1,
        // which is why the loops below start there.
        std::vector<pollfd> polls { { listener_, POLLIN, 0 } };
        std::vector<char> buffer(1 << 20);
        while (!stop_) {
            if (::poll(polls.data(), polls.size(), 100) <= 0)
                continue;
            // The new entry starts with revents 0, so the loop below passes over it until the next
            // poll has filled it in.
            if (polls[0].revents & POLLIN)
                polls.push_back({ ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC), POLLIN, 0 });
            for (std::size_t i = 1; i < polls.size(); ++i) {
                if (!(polls[i].revents & (POLLIN | POLLHUP)))
                    continue;
                // One read of at most 1 MiB per connection and pass; what is left makes the next
                // poll return at once, so no connection holds up the others.
                const ssize_t n = ::recv(polls[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0)
                    bytes_ += static_cast<std::uint64_t>(n);
                // Zero means the peer has closed. Erasing moves the next entry into slot i, so i
                // steps back to keep that entry from being skipped; i is at least 1 here and
                // cannot wrap.
                if (n == 0) {
                    ::close(polls[i].fd);
                    polls.erase(polls.begin() + static_cast<long>(i));
                    --i;
                }
            }
        }
        for (std::size_t i = 1; i < polls.size(); ++i)
            ::close(polls[i].fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ { false };
    // Written by the collector thread and read by main, hence atomic; it is never reset between
    // rounds.
    std::atomic<std::uint64_t> bytes_ { 0 };
    std::thread thread_;
};

struct Round {
    double cpuPerMillion = 0;
    double rowsPerSecond = 0;
    std::uint64_t forwarded = 0;
    // The forwarder's whole count when the round ends, warm-up included, whereas forwarded is the
    // difference over the measured window.
    std::uint64_t dropped = 0;
};

// Runs one server in a fresh folder on the calling thread while a second thread feeds it. The
// timer callback runs in the same event loop as the form, so the CPU time it reads is that of the
// server's thread and leaves out the feeder and the collector.
Round runRound(QApplication& app, bool forwarding, std::uint64_t rows, const Sink& sink)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    std::string properties = vesper::bench::fiftyClientProperties("0");
    if (forwarding)
        properties += "VesperServer.ForwardTo=127.0.0.1:" + std::to_string(sink.port()) + "\r\n";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // form is built on the folder.
    std::ofstream(folder + "VesperProperties.txt") << properties;
    std::filesystem::create_directory(folder + "logs");

    TtcpVesperSrvMainForm form(folder);
    form.show();
    std::atomic<bool> stop { false };
    // std::thread copies its arguments, so the flag goes through std::cref; it has to outlive the
    // feeder, which the join below ensures.
    std::thread feeder(vesper::bench::feedFiftyClients, form.server().theIcsTcpServer->listeningPort(),
        rowsPerMessage, std::cref(stop));
    // A fifth of the measured rows but at least 50,000: 500,000 rows give 100,000, while 100,000
    // rows would give 20,000 and are raised to 50,000.
    const std::uint64_t warmUp = std::max<std::uint64_t>(rows / 5, 50'000);
    bool measuring = false;
    double cpu0 = 0;
    std::uint64_t rows0 = 0;
    std::uint64_t sent0 = 0;
    auto t0 = std::chrono::steady_clock::now();
    Round round;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        const std::uint64_t taken = vesper::bench::rowsTaken(form);
        const std::uint64_t sent
            = form.server().theSyslogForwarder ? form.server().theSyslogForwarder->sentMessages() : 0;
        // The first tick at or past the warm-up only records the starting values; a later tick
        // closes the window.
        if (!measuring && taken >= warmUp) {
            measuring = true;
            cpu0 = vesper::bench::threadCpuSeconds();
            rows0 = taken;
            sent0 = sent;
            t0 = std::chrono::steady_clock::now();
        } else if (measuring && taken >= rows0 + rows) {
            const double cpu = vesper::bench::threadCpuSeconds() - cpu0;
            // Ticks come every 100 ms, so the window overshoots the rows asked for, and the
            // figures divide by the rows really taken: 0.2 s over 505,000 rows is 0.396 s per
            // million.
            const double n = static_cast<double>(taken - rows0);
            round.cpuPerMillion = cpu / n * 1e6;
            round.rowsPerSecond = n / vesper::bench::seconds(t0, std::chrono::steady_clock::now());
            round.forwarded = sent - sent0;
            round.dropped
                = form.server().theSyslogForwarder ? form.server().theSyslogForwarder->droppedMessages() : 0;
            QCoreApplication::exit(0);
        }
    });
    watch.start(100);
    app.exec();
    // The feeder is joined before the form is torn down, and before its std::thread is destroyed,
    // which would end the program if it were still joinable.
    stop = true;
    feeder.join();
    form.FormDestroy();
    return round;
}

// Needs at least one value, since the results of min_element and max_element are dereferenced.
void printStats(const char* what, const std::vector<double>& values)
{
    std::printf("%s: min %.3f s, median %.3f s, max %.3f s\n", what,
        *std::min_element(values.begin(), values.end()), vesper::bench::median(values),
        *std::max_element(values.begin(), values.end()));
}

} // namespace

int main(int argc, char** argv)
{
    const auto rows = static_cast<std::uint64_t>(vesper::bench::flagValue(argc, argv, "--rows", 500'000));
    const auto rounds = vesper::bench::flagValue(argc, argv, "--rounds", 3);
    // The last argument 0 keeps a platform the caller has already set. It must come before
    // QApplication, which picks its platform plugin when constructed.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    // One collector serves all the rounds, so its port stays the same throughout.
    Sink sink;

    std::vector<double> off;
    std::vector<double> on;
    for (std::int64_t r = 0; r < rounds; ++r) {
        for (const bool forwarding : { false, true }) {
            const Round round = runRound(app, forwarding, rows, sink);
            (forwarding ? on : off).push_back(round.cpuPerMillion);
            std::printf("round %lld forwarding %s: %.3f s CPU per million rows, %.0f rows/s",
                static_cast<long long>(r + 1), forwarding ? "on " : "off", round.cpuPerMillion,
                round.rowsPerSecond);
            if (forwarding)
                std::printf(", %llu forwarded, %llu dropped",
                    static_cast<unsigned long long>(round.forwarded),
                    static_cast<unsigned long long>(round.dropped));
            std::printf("\n");
        }
    }
    printStats("server thread CPU per million rows, forwarding off (anchor)", off);
    printStats("server thread CPU per million rows, forwarding on", on);
    const double ratio = vesper::bench::median(on) / vesper::bench::median(off);
    std::printf("GOAL forwarding, server CPU ratio on/off (medians): %.2fx, goal at most %.1fx: %s\n", ratio,
        goal, ratio <= goal ? "met" : "not met");
    // Covers all forwarding rounds together with their warm-ups, so it does not match the
    // per-round forwarded counts, which cover the measured windows only.
    std::printf("collector received %.1f MB\n", static_cast<double>(sink.bytes()) / 1048576.0);
    return 0;
}
