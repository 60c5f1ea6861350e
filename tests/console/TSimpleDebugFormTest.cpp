#include "SimpleDebugFrm.h"

#include "ProgramPath.h"
#include "TestSupport.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// What one poll hands out.
struct Poll {
    bool result = false;
    std::string command;
    bool closed = false;
};

Poll poll(TSimpleDebugForm& form)
{
    Poll p;
    p.command = "stale";
    p.closed = true;
    p.result = form.PollConsole(p.command, p.closed);
    return p;
}

std::vector<std::string> memoLines(const TSimpleDebugForm& form)
{
    std::vector<std::string> lines;
    for (QTextBlock b = form.debugMemo->document()->begin(); b.isValid(); b = b.next())
        lines.push_back(b.text().toLocal8Bit().toStdString());
    return lines;
}

// Types text into the text area; "\r" is Enter, "\b" Backspace.
void typeIntoMemo(TSimpleDebugForm& form, const std::string& keys)
{
    for (const char c : keys) {
        if (c == '\r')
            QTest::keyClick(form.debugMemo, Qt::Key_Return);
        else if (c == '\b')
            QTest::keyClick(form.debugMemo, Qt::Key_Backspace);
        else
            QTest::keyClicks(form.debugMemo, QString(QLatin1Char(c)));
    }
}

class ConsoleFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TSimpleDebugForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    QTemporaryDir dir;
    std::unique_ptr<TSimpleDebugForm> form;
};

TEST_F(ConsoleFormTest, StartsAsDesigned)
{
    EXPECT_EQ(form->caption(), "SimpleDebugForm");
    EXPECT_EQ(form->clientNo, -1);
    EXPECT_EQ(form->size(), QSize(949, 425));
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_FALSE(form->testAttribute(Qt::WA_QuitOnClose));
    EXPECT_EQ(form->debugMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(form->debugMemo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->debugMemo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form->memoText(), "");
    EXPECT_EQ(form->dumpFileName(), "./deb.txt");
    EXPECT_EQ(form->closeRequestCount(), 0);
    EXPECT_TRUE(form->thePopupMenu->actions().isEmpty());

    // Found by name, with their captions, in the order of the window.
    const std::vector<std::pair<const char*, QString>> controls = {
        { "DbgDumpLabel", QStringLiteral("Name of DebugDump-File") },
        { "dumpButton", QStringLiteral("dumpBuffer") },
        { "clrBufButton", QStringLiteral("ClrBuffer") },
        { "closeButton", QStringLiteral("close") },
        { "optCommentLabel", QString() },
    };
    for (const auto& [name, text] : controls) {
        const auto* w = form->findChild<QWidget*>(QLatin1String(name));
        ASSERT_NE(w, nullptr) << name;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            EXPECT_EQ(label->text(), text) << name;
        }
        if (const auto* button = qobject_cast<const QPushButton*>(w)) {
            EXPECT_EQ(button->text(), text) << name;
        }
    }
    EXPECT_NE(form->findChild<QPlainTextEdit*>(QStringLiteral("debugMemo")), nullptr);
    EXPECT_NE(form->findChild<QLineEdit*>(QStringLiteral("dumpEdit")), nullptr);
    EXPECT_NE(form->findChild<QMenu*>(QStringLiteral("thePopupMenu")), nullptr);

    form->setCaption("Client 3");
    form->setColor(QColor(Qt::red));
    form->setDumpFileName("./debCli3.txt");
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Client 3"));
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(Qt::red));
    EXPECT_EQ(form->dumpEdit->text(), QStringLiteral("./debCli3.txt"));
}

TEST_F(ConsoleFormTest, TypedCommandComesFromTheKeysAlone)
{
    struct Case {
        const char* keys;
        std::string command;
    };
    const Case cases[] = {
        { "ab\bc\r", "ac" },
        { "\r", "" },
        { "\b\bx\r", "x" },
        { "list all\r", "list all" },
    };
    form->debugMemo->setFocus();
    for (const Case& c : cases) {
        // The caret somewhere in the middle of older text changes nothing.
        form->debugMemo->setPlainText(QStringLiteral("first line\nsecond line"));
        QTextCursor caret = form->debugMemo->textCursor();
        caret.setPosition(3);
        form->debugMemo->setTextCursor(caret);

        typeIntoMemo(*form, c.keys);
        const Poll p = poll(*form);
        EXPECT_TRUE(p.result) << c.keys;
        EXPECT_FALSE(p.closed);
        EXPECT_EQ(p.command, c.command) << c.keys;
    }
    // An empty command is handed out but never enters the history.
    EXPECT_EQ(form->historyEntries().text(), "list all\r\nx\r\nac\r\n");
    EXPECT_FALSE(poll(*form).result);
}

TEST_F(ConsoleFormTest, KeysWithoutACharacterDoNotType)
{
    form->debugMemo->setFocus();
    QTest::keyClicks(form->debugMemo, QStringLiteral("ab"));
    // As the desktop reports them: a shortcut with or without its control
    // character, Delete with DEL.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    } keys[] = {
        { Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03") },
        { Qt::Key_C, Qt::ControlModifier, QStringLiteral("c") },
        { Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t") },
        { Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b") },
        { Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f") },
        { Qt::Key_Left, Qt::NoModifier, QString() },
        { Qt::Key_Home, Qt::NoModifier, QString() },
    };
    for (const auto& k : keys) {
        QKeyEvent press(QEvent::KeyPress, k.key, k.modifiers, k.text);
        QCoreApplication::sendEvent(form->debugMemo, &press);
    }
    EXPECT_EQ(form->currentTypedCommand(), "ab");

    // Backspace drops a whole character, not half of its bytes.
    for (const QString& ch : { QStringLiteral("\u00e9"), QStringLiteral("\u20ac") }) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, ch);
        QCoreApplication::sendEvent(form->debugMemo, &press);
    }
    EXPECT_EQ(form->currentTypedCommand(), "ab\xc3\xa9\xe2\x82\xac");
    QTest::keyClick(form->debugMemo, Qt::Key_Backspace);
    EXPECT_EQ(form->currentTypedCommand(), "ab\xc3\xa9");
    QTest::keyClick(form->debugMemo, Qt::Key_Backspace);
    EXPECT_EQ(form->currentTypedCommand(), "ab");

    // What an input method composes counts as typed.
    QInputMethodEvent composed(QString(), {});
    composed.setCommitString(QStringLiteral("\u00fc"));
    QCoreApplication::sendEvent(form->debugMemo, &composed);
    EXPECT_EQ(form->currentTypedCommand(), "ab\xc3\xbc");
}

TEST_F(ConsoleFormTest, KeysThatReachTheWindowAlsoEditTheEndOfTheText)
{
    form->pendingLines.append("output");
    poll(*form);
    form->debugMemo->clearFocus();
    form->dumpEdit->clearFocus();
    ASSERT_EQ(form->focusWidget(), nullptr);

    QTest::keyClicks(form.get(), QStringLiteral("xyz"));
    QTest::keyClick(form.get(), Qt::Key_Backspace);
    EXPECT_EQ(form->currentTypedCommand(), "xy");
    EXPECT_EQ(form->memoText(), "\r\noutput\r\nxy");
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_EQ(poll(*form).command, "xy");

    // Keys typed into the dump name field are not commands.
    form->dumpEdit->setFocus();
    QTest::keyClicks(form->dumpEdit, QStringLiteral("q"));
    QTest::keyClick(form->dumpEdit, Qt::Key_Return);
    EXPECT_EQ(form->currentTypedCommand(), "");
    EXPECT_FALSE(poll(*form).result);
}

TEST_F(ConsoleFormTest, CommandsTypedBetweenPollsComeOutOnePerPollInOrder)
{
    form->debugMemo->setFocus();
    typeIntoMemo(*form, "one\rtwo\r\rthree\r");
    EXPECT_EQ(poll(*form).command, "one");
    EXPECT_EQ(poll(*form).command, "two");
    const Poll empty = poll(*form);
    EXPECT_TRUE(empty.result);
    EXPECT_EQ(empty.command, "");
    EXPECT_EQ(poll(*form).command, "three");
    const Poll none = poll(*form);
    EXPECT_FALSE(none.result);
    EXPECT_EQ(none.command, "");
    EXPECT_FALSE(none.closed);
}

TEST_F(ConsoleFormTest, HistoryKeepsTheTenNewestDistinctCommandsNewestFirst)
{
    form->debugMemo->setFocus();
    for (int i = 0; i < 11; ++i) {
        typeIntoMemo(*form, "cmd" + std::to_string(i) + "\r");
        poll(*form);
    }
    std::string expected;
    for (int i = 10; i >= 1; --i)
        expected += "cmd" + std::to_string(i) + "\r\n";
    EXPECT_EQ(form->historyEntries().text(), expected);

    // A repeat, even of an old entry, leaves the menu as it is; letter case counts.
    typeIntoMemo(*form, "cmd3\rCMD3\r");
    EXPECT_EQ(poll(*form).command, "cmd3");
    EXPECT_EQ(form->historyEntries().text(), expected);
    EXPECT_EQ(poll(*form).command, "CMD3");
    EXPECT_EQ(form->historyEntries().get(0), "CMD3");
    EXPECT_EQ(form->historyEntries().count(), 10);
    EXPECT_EQ(form->historyEntries().get(9), "cmd2");
}

TEST_F(ConsoleFormTest, ChoosingAHistoryEntryMakesItTheTypedCommand)
{
    form->debugMemo->setFocus();
    typeIntoMemo(*form, "a&b\rsecond\r");
    poll(*form);
    poll(*form);
    typeIntoMemo(*form, "dropped");

    // The text area's context menu is the history, shown as typed.
    const QPoint at(20, 20);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, form->debugMemo->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(form->debugMemo->viewport(), &menuEvent);
    ASSERT_TRUE(vesper::test::waitUntil([&] { return form->thePopupMenu->isVisible(); }));
    const QList<QAction*> entries = form->thePopupMenu->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("second"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("a&&b"));

    QTest::mouseClick(
        form->thePopupMenu, Qt::LeftButton, {}, form->thePopupMenu->actionGeometry(entries[1]).center());
    ASSERT_TRUE(vesper::test::waitUntil([&] { return !form->thePopupMenu->isVisible(); }));
    EXPECT_EQ(form->currentTypedCommand(), "a&b");
    EXPECT_EQ(memoLines(*form).back(), "a&b");

    form->debugMemo->setFocus();
    QTest::keyClick(form->debugMemo, Qt::Key_Return);
    EXPECT_EQ(poll(*form).command, "a&b");
    EXPECT_EQ(form->historyEntries().get(0), "second");

    // Only a menu entry can choose.
    form->historyItemClick(form->dumpButton);
    EXPECT_EQ(form->currentTypedCommand(), "");
}

TEST_F(ConsoleFormTest, PollShowsPendingLinesFollowedByOneEmptyLine)
{
    EXPECT_FALSE(poll(*form).result);
    EXPECT_EQ(form->memoText(), "");

    // A new console holds one empty line; output goes after it.
    form->pendingLines.append("one");
    form->pendingLines.append("");
    form->pendingLines.append("three");
    const Poll p = poll(*form);
    EXPECT_FALSE(p.result);
    EXPECT_EQ(form->memoText(), "\r\none\r\n\r\nthree\r\n");
    EXPECT_TRUE(form->pendingLines.empty());

    poll(*form);
    EXPECT_EQ(form->memoText(), "\r\none\r\n\r\nthree\r\n");

    form->pendingLines.append("four");
    poll(*form);
    EXPECT_EQ(memoLines(*form), (std::vector<std::string> { "", "one", "", "three", "", "four", "" }));

    // An emptied one holds no line: its report is the first.
    form->clrBufButtonClick();
    form->pendingLines.append("five");
    poll(*form);
    EXPECT_EQ(form->memoText(), ">> content cleared\r\nfive\r\n");
}

TEST_F(ConsoleFormTest, TextThatIsNotCleanIsShownWithoutLosingLaterLines)
{
    const std::vector<std::string> lines = {
        "\xff\xfe not utf-8 \xc3",
        "nul\0inside"s,
        std::string(1, '\0'),
        "\xef\xbf\xbc object",
        "\xe2\x80\xa8 sep",
        "after",
    };
    for (const std::string& line : lines)
        form->pendingLines.append(line);
    form->pendingLines.append("last");
    poll(*form);
    const std::vector<std::string> shown = memoLines(*form);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[shown.size() - 3], "after");
    EXPECT_EQ(shown[shown.size() - 2], "last");
    EXPECT_EQ(shown.back(), "");
    EXPECT_EQ(shown[2], "nul"s + '\0' + "inside");
    form->repaint();

    form->setCaption("bad \xff caption");
    EXPECT_FALSE(form->caption().empty());
}

// The cut, worked out without the widget: the lines a text area of the given
// limit holds after lines were added and cut back. Whole lines go from the
// top; a line longer than the whole limit loses its oldest characters instead.
class LimitModel {
public:
    explicit LimitModel(std::size_t limit)
        : limit_(limit)
    {
    }
    void add(std::string line)
    {
        length_ += line.size() + (lines_.empty() ? 0 : 1);
        lines_.push_back(std::move(line));
    }
    void cut()
    {
        while (length_ > limit_) {
            const std::size_t excess = length_ - limit_;
            std::string& front = lines_.front();
            if (front.size() + 1 > excess && front.size() > limit_) {
                front.erase(0, excess);
                length_ -= excess;
            } else {
                length_ -= front.size() + 1;
                lines_.pop_front();
            }
        }
    }
    std::vector<std::string> lines() const { return { lines_.begin(), lines_.end() }; }

private:
    std::size_t limit_;
    std::size_t length_ = 0;
    std::deque<std::string> lines_;
};

TEST_F(ConsoleFormTest, TheLimitKeepsTheNewestLines)
{
    constexpr int total = 1000000;
    const auto lineText = [](int i) { return "line " + std::to_string(i) + " of the flood"; };

    struct Case {
        int linesPerPoll;
    };
    for (const Case c : { Case { 1000 }, Case { total } }) {
        form->clrBufButtonClick();
        LimitModel model(TSimpleDebugForm::maxTextLength);
        model.add(">> content cleared");
        for (int i = 0; i < total; ++i) {
            form->pendingLines.append(lineText(i));
            model.add(lineText(i));
            if ((i + 1) % c.linesPerPoll == 0) {
                poll(*form);
                model.add("");
                model.cut();
            }
        }
        const std::vector<std::string> shown = memoLines(*form);
        EXPECT_LE(form->debugMemo->document()->characterCount() - 1, TSimpleDebugForm::maxTextLength);
        EXPECT_TRUE(shown == model.lines()) << c.linesPerPoll;
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown[shown.size() - 2], lineText(total - 1));
    }

    // A line longer than the whole limit keeps its newest characters.
    form->clrBufButtonClick();
    LimitModel model(TSimpleDebugForm::maxTextLength);
    model.add(">> content cleared");
    for (const std::size_t size :
        { std::size_t { 100 }, std::size_t { TSimpleDebugForm::maxTextLength } + 500 }) {
        std::string line(size, 'a');
        line.replace(0, 5, "first");
        line.replace(line.size() - 4, 4, "tail");
        form->pendingLines.append(line);
        model.add(line);
        poll(*form);
        model.add("");
        model.cut();
        EXPECT_TRUE(memoLines(*form) == model.lines()) << size;
    }
    const std::string text = form->memoText();
    EXPECT_EQ(text.size(), static_cast<std::size_t>(TSimpleDebugForm::maxTextLength) + 1);
    EXPECT_EQ(text.substr(text.size() - 6), "tail\r\n");
}

TEST_F(ConsoleFormTest, CloseIsCountedRefusedAndReportedByEveryPoll)
{
    form->debugMemo->setFocus();
    typeIntoMemo(*form, "queued\r");
    QTest::mouseClick(form->closeButton, Qt::LeftButton);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->closeRequestCount(), 2);

    form->pendingLines.append("still shown");
    for (int i = 0; i < 2; ++i) {
        const Poll p = poll(*form);
        EXPECT_TRUE(p.result);
        EXPECT_TRUE(p.closed);
        EXPECT_EQ(p.command, "");
    }
    EXPECT_EQ(memoLines(*form).end()[-2], "still shown");
    EXPECT_EQ(form->queuedCommands().count(), 1);
    EXPECT_TRUE(form->isVisible());
}

TEST(ConsoleOwnerTest, DisposalAfterACloseRequestLeavesNothingBehind)
{
    TSimpleDebugFormList list;
    auto owned = std::make_unique<TSimpleDebugForm>();
    owned->clientNo = 4;
    owned->show();
    QPointer<TSimpleDebugForm> watched(owned.get());
    list.append(std::move(owned));
    vesper::StringList* lines = &list.at(0)->pendingLines;
    lines->append("before close");

    QTest::mouseClick(list.at(0)->closeButton, Qt::LeftButton);
    list.at(0)->close();
    // The owner's cycle: poll, and dispose of a console that asks to close.
    std::string command;
    bool closed = false;
    ASSERT_TRUE(list.at(0)->PollConsole(command, closed));
    ASSERT_TRUE(closed);
    lines = nullptr;
    list.DeleteAndFree(list.indexOf(list.FindByClientNo(4)));

    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.FindByClientNo(4), nullptr);
    // Events queued for the window before it went must find nothing.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(ConsoleFormTest, DumpWritesTheWholeTextWithCrLf)
{
    // No-break spaces and line separators inside a line are written as they are.
    const std::string unusual = "no\xc2\xa0" "break \xe2\x80\xa8 sep";
    form->pendingLines.append("alpha");
    form->pendingLines.append("beta \xc3\xa9");
    form->pendingLines.append(unusual);
    poll(*form);
    const std::string before = form->memoText();
    const std::string name = path("deb.txt");
    vesper::test::writeFile(name, std::string(500, 'x'));
    form->setDumpFileName(name);

    QTest::mouseClick(form->dumpButton, Qt::LeftButton);
    const std::string expected = "\r\nalpha\r\nbeta \xc3\xa9\r\n" + unusual + "\r\n";
    EXPECT_EQ(vesper::test::readFile(name), expected);
    EXPECT_EQ(before, expected);
    EXPECT_EQ(form->memoText(), before + "\r\n>> content dumped to file " + name);
}

TEST_F(ConsoleFormTest, DumpRelativeNameIsTakenFromTheCurrentFolder)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    form->pendingLines.append("x");
    poll(*form);
    QTest::mouseClick(form->dumpButton, Qt::LeftButton);
    QDir::setCurrent(previous);
    EXPECT_EQ(vesper::test::readFile(path("deb.txt")), "\r\nx\r\n");
}

TEST_F(ConsoleFormTest, DumpFailureIsReportedAndKeepsTheText)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const std::vector<std::string> names = {
        path("no/such/folder/deb.txt"), // missing folder
        path("folder"), // a folder, not a file
        "/proc/version", // read-only, even for the superuser
        "/dev/full", // the disk fills up while writing
        "",
    };
    for (const std::string& name : names) {
        form->clrBufButtonClick();
        form->pendingLines.append("keep me");
        poll(*form);
        const std::string before = form->memoText();
        form->setDumpFileName(name);
        QTest::mouseClick(form->dumpButton, Qt::LeftButton);
        EXPECT_EQ(form->memoText(), before + "\r\n>!> exception on dump to file " + name) << name;
    }
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("no"))));
}

TEST_F(ConsoleFormTest, ClearEmptiesTheText)
{
    form->pendingLines.append("gone");
    poll(*form);
    QTest::mouseClick(form->clrBufButton, Qt::LeftButton);
    EXPECT_EQ(form->memoText(), ">> content cleared");
}

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(ConsoleFormTest, DoubleClickOnTheNameOpensTheFileBesideTheProgram)
{
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    form->setDumpFileName("./debCli7.txt");
    QTest::mouseDClick(form->dumpEdit, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_TRUE(catcher.urls[0].isLocalFile());
    EXPECT_EQ(QDir::cleanPath(catcher.urls[0].toLocalFile()),
        QDir::cleanPath(QString::fromStdString(vesper::programFolder() + "debCli7.txt")));
    EXPECT_EQ(form->memoText(), "");
}

} // namespace

#include "TSimpleDebugFormTest.moc"
