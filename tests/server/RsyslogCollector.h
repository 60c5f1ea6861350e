#pragma once
// A real rsyslogd as the log collector of the forwarding tests: an ordinary
// process in a temporary folder of its own, with its own configuration, work
// directory and pid file, listening with imtcp on a loopback port and no
// system socket at all. Every message it takes is written to one file, a line
// of TAB-separated fields as rsyslog parsed them. Optionally it listens with
// TLS (RFC 5425) instead, through its OpenSSL stream driver.
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesper::test {

struct CollectedMessage {
    std::string appName;
    std::string msgId;
    std::string hostName;
    std::string facility; // number
    std::string severity; // number
    std::string timestamp; // RFC 3339, as rsyslog read it
    std::string structuredData;
    std::string msg;
};

class RsyslogCollector final {
public:
    RsyslogCollector();
    ~RsyslogCollector();
    RsyslogCollector(const RsyslogCollector&) = delete;
    RsyslogCollector& operator=(const RsyslogCollector&) = delete;

    // Before start: TLS with certificateFolder's server.pem and server.key
    // (as make-test-certs makes them); with clientCertificates, a client
    // must present a certificate signed by its ca.pem (x509/certvalid),
    // else any client may send (anon).
    void useTls(const std::string& certificateFolder, bool clientCertificates);

    // Starts on a free loopback port (another one if that one was taken in
    // the meantime) and returns once it listens.
    bool start();
    // Starts again on the port it had.
    bool restart();
    // Sends the signal to its pid and waits for the end.
    void stop(int signalNumber);
    bool running() const;
    std::uint16_t port() const { return port_; }
    // What rsyslogd said on its standard output and error.
    std::string diagnostics() const;

    // Lines written so far (read on from where the last call stopped).
    std::size_t lineCount();
    // What the file held at the last lineCount().
    const std::string& text() const { return seen_; }
    // Every message written so far, in the order written.
    std::vector<CollectedMessage> messages();

private:
    bool launch();
    std::string inputConfiguration() const;
    std::string path(const char* name) const;

    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    std::uint16_t port_ = 0;
    std::string tlsFolder_; // empty: plain TCP
    bool clientCertificates_ = false;
    std::string seen_;
    std::size_t lines_ = 0;
};

} // namespace vesper::test
