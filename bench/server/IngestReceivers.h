#pragma once
// The receivers the ingest benchmark feeds with the same load, each a process
// of its own started in a folder of its own that writes a file per client
// (c<n>.log): the real VesperSrv (headless) on a plain port, the same on a
// TLS port (with certificates made by tests/common/make-test-certs in its
// folder; a server certificate only, or client certificates too, every client
// then naming alice), the bare receiver (the least a receiver can do,
// bare_receiver.cpp) and rsyslogd (a general log daemon configured to do the
// same job: a file per client, a line per row).
#include <QProcess>

#include <memory>
#include <string>

namespace vesper::bench {

// How a receiver lays rows out in a file, for counting them from outside.
struct RowFormat {
    int linesPerRow = 1;
    // A line end after every line, the file's last one included; otherwise
    // line ends stand only between lines and the file's last line has none.
    bool endsEveryLine = true;
    // Written in whole flushes of whole rows, each stamping the file; otherwise
    // written continuously, a write cutting rows anywhere.
    bool wholeFlushes = false;
};

enum class ReceiverKind { Server, ServerTls, ServerMutualTls, Bare, Rsyslog };

const char* receiverName(ReceiverKind kind);

class IngestReceiver {
public:
    // logFlushMs: VesperSrv's VesperServer.LogFlushMs (0 leaves its default);
    // the anchors keep their own ways.
    IngestReceiver(ReceiverKind kind, std::string folder, int logFlushMs = 0);
    ~IngestReceiver(); // kills a process that still runs
    IngestReceiver(const IngestReceiver&) = delete;
    IngestReceiver& operator=(const IngestReceiver&) = delete;

    // Starts the process; true once it listens on (or, for VesperSrv, was
    // started for) port(). Problems go to standard error.
    bool start();

    const char* name() const { return receiverName(kind_); }
    ReceiverKind kind() const { return kind_; }
    // What the load generator (ingest_load) needs besides the port to reach
    // it: the TLS files after start().
    QStringList loadArguments() const;
    const RowFormat& format() const { return format_; }
    int port() const { return port_; }
    int pid() const { return pid_; }
    std::string logPath(int client) const;
    // The file VesperSrv writes its cycles to (VESPER_CYCLE_LOG); empty for
    // the anchors.
    const std::string& cycleLog() const { return cycleLog_; }
    // rsyslogd drops what its queue still holds shortly after SIGTERM, by
    // design; it is let write out first so that its files can be checked
    // against the rows sent.
    bool drainsBeforeStop() const { return kind_ == ReceiverKind::Rsyslog; }
    // rsyslogd takes each LF-ended row as it comes, the others whole
    // messages only: it also has the rows that left of a message cut short.
    bool takesRowsOfPartMessages() const { return kind_ == ReceiverKind::Rsyslog; }

    bool running() const;
    void terminate(); // SIGTERM
    bool waitForEnd(int ms);
    // Standard error and output of an anchor (rsyslogd's complaints).
    std::string diagnostics() const;

private:
    bool startServer();
    bool startBare();
    bool startRsyslog();

    ReceiverKind kind_;
    std::string folder_; // ends with "/"
    std::string logs_; // ends with "/"
    int logFlushMs_;
    RowFormat format_;
    std::string cycleLog_;
    std::string certificates_; // ends with "/"; TLS only
    int port_ = 0;
    int pid_ = -1;
    std::unique_ptr<QProcess> process_;
};

} // namespace vesper::bench
