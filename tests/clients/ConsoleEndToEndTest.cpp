// The C++ client against the real server's main window, run in this process
// on the offscreen platform so that the test can open a client's console and
// type into it as a user would. The window's own 100 ms timer runs the cycle.
#include "TestSupport.h"
#include "vesper/client/Client.h"

#include "SimpleDebugFrm.h"
#include "TcpIcsSocketWrp.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QDir>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <mutex>

using namespace std::chrono_literals;
using namespace vesper::client;
using vesper::test::waitUntil;

TEST(ClientEndToEnd, ConsoleLinesShowAndTypedCommandsReachTheCallback)
{
    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString() + "/";
    QDir(dir.path()).mkdir(QStringLiteral("logs"));
    vesper::test::writeFile(folder + "VesperProperties.txt",
        "VesperServer.LogDirectory=logs\r\n"
        "VesperServer.HostTcpIpPortNb=0\r\n"
        "VesperClient[3].PresentOnName=Three\r\n");
    TtcpVesperSrvMainForm form(folder);
    form.show();
    ASSERT_TRUE(form.server().theIcsTcpServer);

    ClientOptions options;
    options.port = static_cast<std::uint16_t>(form.server().theIcsTcpServer->listeningPort());
    options.clientNo = 3;
    Client client(options);
    std::mutex mutex;
    std::vector<Command> received;
    client.setCommandHandler([&](const Command& c) {
        std::lock_guard lock(mutex);
        received.push_back(c);
    });
    const auto receivedCount = [&] {
        std::lock_guard lock(mutex);
        return received.size();
    };

    // The client's LifeSign makes it count as connected, which is what lets a
    // typed command go back to it.
    ASSERT_TRUE(waitUntil([&] { return form.theCheckListBox->count() == 2; }));
    QListWidgetItem* item = form.theCheckListBox->item(1);
    ASSERT_TRUE(waitUntil([&] { return item->text().contains(QStringLiteral("cliConnected")); }))
        << item->text().toStdString();
    item->setCheckState(Qt::Checked);
    TSimpleDebugForm* console = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (console = form.theClientDebugFormList->FindByClientNo(3)) != nullptr; }));

    client.console("first line\twith a tab");
    client.console("second line");
    ASSERT_TRUE(waitUntil([&] { return console->memoText().find("second line") != std::string::npos; }));
    const std::string memo = console->memoText();
    EXPECT_NE(memo.find("first line with a tab"), std::string::npos) << memo;
    EXPECT_LT(memo.find("first line"), memo.find("second line"));

    QTest::keyClicks(console->debugMemo, QStringLiteral("list all"));
    QTest::keyClick(console->debugMemo, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return receivedCount() == 1; }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(received[0].text, "list all");
        EXPECT_EQ(received[0].clientNo, 3);
    }
    EXPECT_FALSE(client.pollCommand()) << "the empty message after the command is no command";

    client.close(2s);
    form.close();
}
