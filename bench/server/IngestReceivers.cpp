#include "IngestReceivers.h"

#include "BenchSupport.h"
#include "TestCertificates.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vesper::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// rsyslogd set up for the job the server does: the imtcp input on loopback,
// each LF-ended line a message (no octet-counted framing: a row starts with
// its client number, which would pass for a frame length), TABs and the CR
// that ends each message's last row kept as they came, and every message
// written whole, one line, to the file of its first TAB-separated field.
// The queue holds some seconds of rows, so that imtcp reads on while the
// files are written; the files are written in 64 KiB blocks and at the end
// of each batch of messages.
std::string rsyslogConfig(const std::string& folder, const std::string& logs, int port)
{
    return "global(workDirectory=\"" + folder
        + "work\" parser.escapeControlCharactersOnReceive=\"off\")\n"
          "main_queue(queue.size=\"200000\" queue.dequeueBatchSize=\"1024\")\n"
          "module(load=\"imtcp\")\n"
          "template(name=\"clientFile\" type=\"list\") {\n"
          "  constant(value=\""
        + logs
        + "c\")\n"
          "  property(name=\"rawmsg\" field.number=\"1\" field.delimiter=\"9\" securepath=\"replace\")\n"
          "  constant(value=\".log\")\n"
          "}\n"
          "template(name=\"row\" type=\"list\") {\n"
          "  property(name=\"rawmsg\")\n"
          "  constant(value=\"\\n\")\n"
          "}\n"
          "ruleset(name=\"rows\") {\n"
          "  action(type=\"omfile\" dynaFile=\"clientFile\" template=\"row\" dynaFileCacheSize=\"64\"\n"
          "    ioBufferSize=\"64k\")\n"
          "}\n"
          "input(type=\"imtcp\" address=\"127.0.0.1\" port=\""
        + std::to_string(port) + "\" supportOctetCountedFraming=\"off\" ruleset=\"rows\")\n";
}

} // namespace

IngestReceiver::IngestReceiver(ReceiverKind kind, std::string folder, int logFlushMs)
    : kind_(kind)
    , folder_(std::move(folder) + "/")
    , logs_(folder_ + "logs/")
    , logFlushMs_(logFlushMs)
{
    switch (kind_) {
    case ReceiverKind::Server:
    case ReceiverKind::ServerTls:
    case ReceiverKind::ServerMutualTls:
        // Four lines a row (client, a cell, time, text), CR LF between lines.
        format_ = { 4, false, true };
        cycleLog_ = folder_ + "cycles.txt";
        break;
    case ReceiverKind::Bare:
        format_ = { 4, true, false }; // the same lines, CR LF after each
        break;
    case ReceiverKind::Rsyslog:
        format_ = { 1, true, false }; // the row as it came, LF
        break;
    }
}

IngestReceiver::~IngestReceiver()
{
    if (running()) {
        process_->kill();
        process_->waitForFinished(10'000);
    }
}

const char* receiverName(ReceiverKind kind)
{
    switch (kind) {
    case ReceiverKind::Server:
        return "VesperSrv";
    case ReceiverKind::ServerTls:
        return "VesperSrv over TLS";
    case ReceiverKind::ServerMutualTls:
        return "VesperSrv over TLS with client certificates";
    case ReceiverKind::Bare:
        return "bare receiver";
    case ReceiverKind::Rsyslog:
        return "rsyslogd";
    }
    return "";
}

QStringList IngestReceiver::loadArguments() const
{
    if (certificates_.empty())
        return {};
    const auto file = [this](const char* name) { return QString::fromStdString(certificates_ + name); };
    QStringList arguments { QStringLiteral("--tls"), file("ca.pem") };
    if (kind_ == ReceiverKind::ServerMutualTls)
        arguments << QStringLiteral("--cert") << file("alice.pem") << QStringLiteral("--key")
                  << file("alice.key");
    return arguments;
}

std::string IngestReceiver::logPath(int client) const
{
    return logs_ + "c" + std::to_string(client) + ".log";
}

bool IngestReceiver::start()
{
    process_ = std::make_unique<QProcess>();
    switch (kind_) {
    case ReceiverKind::Server:
    case ReceiverKind::ServerTls:
    case ReceiverKind::ServerMutualTls:
        return startServer();
    case ReceiverKind::Bare:
        return startBare();
    case ReceiverKind::Rsyslog:
        return startRsyslog();
    }
    return false;
}

bool IngestReceiver::startServer()
{
    port_ = test::freeLoopbackPort();
    std::string extra
        = logFlushMs_ > 0 ? "VesperServer.LogFlushMs=" + std::to_string(logFlushMs_) + "\r\n" : std::string();
    if (kind_ != ReceiverKind::Server) {
        certificates_ = folder_ + "certs/";
        if (!test::makeTestCertificates(certificates_)) {
            std::fprintf(stderr, "cannot make the test certificates (tests/common/make-test-certs)\n");
            return false;
        }
        extra += "VesperServer.TlsCertificate=" + certificates_ + "server.pem\r\n"
            + "VesperServer.TlsPrivateKey=" + certificates_ + "server.key\r\n";
    }
    if (kind_ == ReceiverKind::ServerMutualTls) {
        extra += "VesperServer.TlsClientCA=" + certificates_ + "ca.pem\r\n";
        // Every row's client checked against the connection's certificate,
        // as a team's server would.
        for (int n = 0; n < 50; ++n)
            extra += "VesperClient[" + std::to_string(n) + "].TlsClientName=alice\r\n";
    }
    // The server takes the variable from the environment it is started with.
    setenv("VESPER_CYCLE_LOG", cycleLog_.c_str(), 1);
    pid_ = startServerProcess(*process_, folder_, port_, { QStringLiteral("--headless") }, extra);
    unsetenv("VESPER_CYCLE_LOG");
    if (pid_ < 0)
        std::fprintf(stderr, "cannot start VesperSrv\n");
    // The load generator waits for it to listen.
    return pid_ > 0;
}

bool IngestReceiver::startBare()
{
    std::filesystem::create_directories(logs_);
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QCoreApplication::applicationDirPath() + QStringLiteral("/bare_receiver"),
        { QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--folder"),
            QString::fromStdString(logs_) });
    if (!process_->waitForStarted(10'000)) {
        std::fprintf(stderr, "cannot start bare_receiver\n");
        return false;
    }
    pid_ = static_cast<int>(process_->processId());
    while (!process_->canReadLine())
        if (!process_->waitForReadyRead(10'000))
            return false;
    std::istringstream line(process_->readLine().toStdString());
    std::string word;
    line >> word >> port_;
    return word == "listening" && port_ > 0;
}

bool IngestReceiver::startRsyslog()
{
    std::filesystem::create_directories(logs_);
    std::filesystem::create_directories(folder_ + "work");
    const std::string conf = folder_ + "rsyslog.conf";
    const QString out = QString::fromStdString(folder_ + "rsyslogd.out");
    // A port found free can be taken before rsyslogd binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = test::freeLoopbackPort();
        std::ofstream(conf) << rsyslogConfig(folder_, logs_, port_);
        process_ = std::make_unique<QProcess>();
        process_->setWorkingDirectory(QString::fromStdString(folder_));
        process_->setStandardOutputFile(out, QIODevice::Append);
        process_->setStandardErrorFile(out, QIODevice::Append);
        process_->start(QStringLiteral("rsyslogd"),
            { QStringLiteral("-n"), QStringLiteral("-f"), QString::fromStdString(conf), QStringLiteral("-i"),
                QString::fromStdString(folder_ + "rsyslogd.pid") });
        if (!process_->waitForStarted(10'000)) {
            std::fprintf(stderr, "cannot start rsyslogd\n");
            return false;
        }
        pid_ = static_cast<int>(process_->processId());
        const auto deadline = Clock::now() + 10s;
        while (running() && Clock::now() < deadline) {
            if (test::processListensOn(pid_, port_))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        if (running()) {
            process_->kill();
            process_->waitForFinished(10'000);
        }
    }
    std::fprintf(stderr, "rsyslogd did not listen:\n%s\n", diagnostics().c_str());
    return false;
}

bool IngestReceiver::running() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

void IngestReceiver::terminate()
{
    if (running())
        ::kill(pid_, SIGTERM);
}

bool IngestReceiver::waitForEnd(int ms)
{
    return !running() || process_->waitForFinished(ms);
}

std::string IngestReceiver::diagnostics() const
{
    std::ifstream in(folder_ + "rsyslogd.out");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace vesper::bench
