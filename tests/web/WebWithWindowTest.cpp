// The web console beside the window: both faces show the same console
// buffers, and a command typed in either reaches the client once.
#include "DateTimeFormat.h"
#include "ServerWindowFixture.h"
#include "WebConsole.h"
#include "WebTestPage.h"

#include "TSimpleDebugForm.h"
#include "TtcpVesperSrvMainForm.h"
#include "VesperServer.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace vesper::test {
namespace {

std::string msg(const std::vector<std::string>& cells)
{
    return row(cells) + "\r\n";
}

std::string memo(TSimpleDebugForm* console)
{
    return console->memoText();
}

TEST_F(ServerWindowTest, TheWebConsoleBesideTheWindowSharesItsConsolesAndCommands)
{
    // Port 0 lets the system pick a free port, which is read back from web.console->port() below.
    // The token is fixed so that the page's cookie can carry it.
    start(standardProperties(
        "0", "VesperServer.WebListen=127.0.0.1:0\r\nVesperServer.WebToken=window-and-web\r\n"));
    tick();
    web::WebStart web = web::startWebConsole(form->server(), {});
    ASSERT_NE(web.console, nullptr) << web.problem;

    auto beta = connectClient();
    sendAndWait(*beta, 0, msg({ "5", "WrToCons", "0", "t", "seen by both" }));
    tick();
    // The line was sent before this console is opened, so the window can show it only from what
    // was kept.
    form->theCheckListBox->item(2)->setCheckState(Qt::Checked);
    tick();
    TSimpleDebugForm* window = console(5);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(memo(window).find("seen by both"), std::string::npos);

    Page page(QStringLiteral("ws://127.0.0.1:%1/ws").arg(web.console->port()),
        "vesper_token_" + QByteArray::number(web.console->port()) + "=window-and-web", {});
    ASSERT_TRUE(waitUntil([&] { return page.last("state") != nullptr; }));
    page.send({ { QStringLiteral("type"), QStringLiteral("subscribe") }, { QStringLiteral("console"), 5 } });
    // The page gets the connection mark ahead of the text. The mark is rebuilt from the clock
    // here, so it matches only while the clock still shows the second of the connection.
    const std::string mark = "\u2014 connected " + formatDateTime("hh:nn:ss", clock.now()) + " \u2014";
    ASSERT_TRUE(waitUntil([&] {
        return page.lines(5) == std::vector<std::string> { mark, "seen by both" };
    }));

    // The window's command is typed and ticked through before the page sends its own, which fixes
    // the order expected at the client.
    window->debugMemo->setFocus();
    QTest::keyClicks(window->debugMemo, QStringLiteral("from the window"));
    QTest::keyClick(window->debugMemo, Qt::Key_Return);
    tick();
    page.send({ { QStringLiteral("type"), QStringLiteral("command") }, { QStringLiteral("console"), 5 },
        { QStringLiteral("text"), QStringLiteral("from the page") }, { QStringLiteral("id"), 1 } });
    ASSERT_TRUE(waitUntil([&] {
        beta->poll();
        return page.last("answer") != nullptr && beta->received().find("from the page") != std::string::npos;
    }));
    // The extra ticks and the poll give a command sent twice time to arrive; the exact comparison
    // below would then fail. One stamp serves both commands, so the clock must not pass into
    // another second between them.
    tick(2);
    beta->poll();
    const std::string stamp = formatDateTime("yy-mm-dd hh:nn:ss", clock.now());
    EXPECT_EQ(beta->received(),
        "5\tCmdOfCons\t0\t" + stamp + "\tfrom the window\r\n\r\n" + "5\tCmdOfCons\t0\t" + stamp
            + "\tfrom the page\r\n\r\n");

    // A line after both are open reaches both.
    sendAndWait(*beta, 0, msg({ "5", "WrToCons", "0", "t", "later" }));
    tick();
    // Three lines: the mark, the first text and this one.
    ASSERT_TRUE(waitUntil([&] { return page.lines(5).size() == 3; }));
    EXPECT_NE(memo(window).find("later"), std::string::npos);
    web.console->stop();
}

} // namespace
} // namespace vesper::test
