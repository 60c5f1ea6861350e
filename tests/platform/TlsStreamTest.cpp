// A TLS session between two ends of a socket pair, both driven from this
// thread, with the test certificates.
#include "TlsStream.h"
#include "TlsContext.h"

#include "TestCertificates.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace vesper::tls {
namespace {

// The programs keep SIGPIPE's default, which ends them: a peer that went
// away must be an error of the write, never the end of the process.
TEST(TlsStream, WritingToAPeerThatClosedIsAnErrorNotASignal)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    ASSERT_TRUE(test::makeTestCertificates(folder));
    std::string error;
    const auto serverContext
        = Context::forServer({ folder + "server.pem", folder + "server.key", {} }, error);
    ASSERT_NE(serverContext, nullptr) << error;
    const auto clientContext = Context::forClient({ folder + "ca.pem", {}, {} }, error);
    ASSERT_NE(clientContext, nullptr) << error;

    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    Stream client(clientContext, ends[0], Stream::Role::Connecting, "localhost");
    {
        Stream server(serverContext, ends[1], Stream::Role::Accepting);
        // Each step answers the other's; a handful of rounds complete it.
        for (int round = 0; round < 10 && !(client.established() && server.established()); ++round) {
            ASSERT_NE(client.handshake(), Stream::Step::Failed) << client.failure();
            ASSERT_NE(server.handshake(), Stream::Step::Failed) << server.failure();
        }
        ASSERT_TRUE(client.established() && server.established());
    }
    ::close(ends[1]);

    int writeError = 0;
    EXPECT_EQ(client.write("row", 3, writeError), -1);
    EXPECT_EQ(writeError, EPIPE);
    client.sendCloseNotify();
    ::close(ends[0]);
}

} // namespace
} // namespace vesper::tls
