#include "RsyslogCollector.h"

#include "Loopback.h"
#include "ServerTestSupport.h"
#include "TestSupport.h"

#include <QDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vesper::test {
namespace {

} // namespace

RsyslogCollector::RsyslogCollector()
{
    QDir(dir_.path()).mkdir(QStringLiteral("work"));
}

RsyslogCollector::~RsyslogCollector()
{
    stop(SIGKILL);
}

std::string RsyslogCollector::path(const char* name) const
{
    return dir_.path().toStdString() + "/" + name;
}

bool RsyslogCollector::start()
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = freeLoopbackPort();
        if (launch())
            return true;
        stop(SIGKILL);
    }
    return false;
}

bool RsyslogCollector::restart()
{
    // A collector killed in the middle of writing out a batch leaves its
    // last line cut off: the rest of it died with the process, like the rows
    // it had not written yet. The new process appends to the file; without
    // this, its first line would be glued to the cut one.
    const std::string file = path("collected.txt");
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (!error && size > 0) {
        const std::string text = readFile(file);
        const std::size_t kept = text.back() == '\n' ? text.size() : text.rfind('\n') + 1;
        if (kept < text.size())
            std::filesystem::resize_file(file, kept, error);
    }
    return launch();
}

void RsyslogCollector::useTls(const std::string& certificateFolder, bool clientCertificates)
{
    tlsFolder_ = certificateFolder;
    if (!tlsFolder_.empty() && tlsFolder_.back() != '/')
        tlsFolder_ += '/';
    clientCertificates_ = clientCertificates;
}

std::string RsyslogCollector::inputConfiguration() const
{
    std::string input = "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" + std::to_string(port_) + "\"";
    if (!tlsFolder_.empty())
        input += " streamDriver.name=\"ossl\" streamDriver.mode=\"1\" streamDriver.authMode=\""
            + std::string(clientCertificates_ ? "x509/certvalid" : "anon") + "\" streamDriver.CAFile=\""
            + tlsFolder_ + "ca.pem\" streamDriver.certFile=\"" + tlsFolder_
            + "server.pem\" streamDriver.keyFile=\"" + tlsFolder_ + "server.key\"";
    return input + ")\n";
}

bool RsyslogCollector::launch()
{
    // TABs in MSG stay TABs; rows of 64 KiB and more fit.
    const std::string conf = "global(workDirectory=\"" + path("work")
        + "\" maxMessageSize=\"256k\" parser.escapeControlCharacterTab=\"off\")\n"
          // One worker: with more, rsyslogd writes what it takes in quickly
          // out of order, and the tests look at the order we sent.
          "main_queue(queue.workerThreads=\"1\")\n"
          "module(load=\"imtcp\")\n"
        + inputConfiguration()
        + "template(name=\"fields\" type=\"list\") {\n"
          "  property(name=\"app-name\") constant(value=\"\\t\")\n"
          "  property(name=\"msgid\") constant(value=\"\\t\")\n"
          "  property(name=\"hostname\") constant(value=\"\\t\")\n"
          "  property(name=\"syslogfacility\") constant(value=\"\\t\")\n"
          "  property(name=\"syslogseverity\") constant(value=\"\\t\")\n"
          "  property(name=\"timereported\" dateFormat=\"rfc3339\") constant(value=\"\\t\")\n"
          "  property(name=\"structured-data\") constant(value=\"\\t\")\n"
          "  property(name=\"msg\") constant(value=\"\\n\")\n"
          "}\n"
          "action(type=\"omfile\" file=\""
        + path("collected.txt") + "\" template=\"fields\")\n";
    writeFile(path("rsyslog.conf"), conf);
    process_ = std::make_unique<QProcess>();
    process_->setProgram(QStringLiteral("rsyslogd"));
    process_->setArguments(
        { QStringLiteral("-n"), QStringLiteral("-f"), QString::fromStdString(path("rsyslog.conf")),
            QStringLiteral("-i"), QString::fromStdString(path("rsyslogd.pid")) });
    process_->setWorkingDirectory(dir_.path());
    process_->setStandardOutputFile(QString::fromStdString(path("rsyslogd.out")), QIODevice::Append);
    process_->setStandardErrorFile(QString::fromStdString(path("rsyslogd.out")), QIODevice::Append);
    process_->start();
    if (!process_->waitForStarted(10000))
        return false;
    const qint64 pid = process_->processId();
    return waitUntil([&] { return processListensOn(pid, port_) || !running(); }, std::chrono::seconds(10))
        && running();
}

void RsyslogCollector::stop(int signalNumber)
{
    if (!running())
        return;
    ::kill(static_cast<pid_t>(process_->processId()), signalNumber);
    process_->waitForFinished(10000);
}

std::string RsyslogCollector::diagnostics() const
{
    return readFile(path("rsyslogd.out"));
}

bool RsyslogCollector::running() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

std::size_t RsyslogCollector::lineCount()
{
    std::ifstream in(path("collected.txt"), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(seen_.size()));
    std::string more((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lines_ += static_cast<std::size_t>(std::count(more.begin(), more.end(), '\n'));
    seen_ += more;
    return lines_;
}

std::vector<CollectedMessage> RsyslogCollector::messages()
{
    lineCount();
    std::vector<CollectedMessage> out;
    std::size_t at = 0;
    while (at < seen_.size()) {
        const auto end = seen_.find('\n', at);
        if (end == std::string::npos)
            break;
        std::string* fields[8];
        CollectedMessage m;
        fields[0] = &m.appName;
        fields[1] = &m.msgId;
        fields[2] = &m.hostName;
        fields[3] = &m.facility;
        fields[4] = &m.severity;
        fields[5] = &m.timestamp;
        fields[6] = &m.structuredData;
        fields[7] = &m.msg;
        std::size_t from = at;
        for (int i = 0; i < 7; ++i) {
            const auto tab = std::min(seen_.find('\t', from), end);
            fields[i]->assign(seen_, from, tab - from);
            from = std::min(tab + 1, end);
        }
        // MSG keeps its own TABs: it is the rest of the line.
        m.msg.assign(seen_, from, end - from);
        out.push_back(std::move(m));
        at = end + 1;
    }
    return out;
}

} // namespace vesper::test
