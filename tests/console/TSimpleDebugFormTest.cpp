/*
 * Tests the console window from outside: keys, mouse, wheel and resize events go in, and the
 * polled command, the text and the labels are checked. Typically a test appends to pendingLines or
 * types, then calls poll(), which moves pending output into the text area and hands out at most
 * one command, and compares memoLines() or memoText() with the expected text. ConsoleFormTest
 * gives each test a fresh visible window and a temporary folder; the parameterised fixtures built
 * on it run one test body over a table of user actions.
 */
#include "SimpleDebugFrm.h"

#include "ConsoleHighlighter.h"
#include "ConsoleLineState.h"

#include "ProgramPath.h"
#include "TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QUrl>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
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
    // Both output parameters start with wrong values, so a PollConsole() that leaves one of them
    // untouched is noticed.
    p.command = "stale";
    p.closed = true;
    p.result = form.PollConsole(p.command, p.closed);
    return p;
}

std::vector<std::string> memoLines(const TSimpleDebugForm& form)
{
    std::vector<std::string> lines;
    // Goes by blocks, so a NUL or separator character inside a line does not split it. A
    // QTextDocument has at least one block even when empty, so callers may use back() on the
    // result.
    for (QTextBlock b = form.debugMemo->document()->begin(); b.isValid(); b = b.next())
        lines.push_back(b.text().toLocal8Bit().toStdString());
    return lines;
}

// Types text into the text area; "\r" is Enter, "\b" Backspace.
void typeIntoMemo(TSimpleDebugForm& form, const std::string& keys)
{
    // Each byte becomes one key through Latin-1, so this is for ASCII only: a UTF-8 sequence would
    // arrive as several characters. Tests that need others send key events of their own.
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
        // A failed ASSERT in SetUp() keeps the test body from running, so the tests use form and
        // dir without checking them. The window has to be on screen because focus, mouse positions
        // and geometry are tested on it.
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TSimpleDebugForm>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    // Declared before form and so destroyed after it: the folder outlives the window that writes
    // dumps into it.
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
    // The lookup goes by objectName, so a control whose name is lost fails here even if the member
    // pointer still exists. Labels and push buttons are different classes, and the cast that
    // succeeds picks the comparison.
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
    // In the first case Backspace takes the b, so a, b, Backspace, c gives "ac". In the third,
    // Backspace on an empty command does nothing and the x still counts.
    const Case cases[] = {
        { "ab\bc\r", "ac" },
        { "\r", "" },
        { "\b\bx\r", "x" },
        { "list all\r", "list all" },
    };
    form->debugMemo->setFocus();
    // All cases share one window, so the commands pile up in its history, which is checked after
    // the loop with the newest first.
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
    // The events are built by hand because the pairing of key, modifier and text is what matters.
    // Ctrl+C with the text "c" can be told from a typed c only by its modifier; Tab, Escape and
    // Delete carry a text, but a control character; Left and Home carry none.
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
    // The command is held as UTF-8: the e with acute takes two bytes and the euro sign three. The
    // first Backspace therefore has to remove three bytes and the second one two.
    EXPECT_EQ(form->currentTypedCommand(), "ab\xc3\xa9\xe2\x82\xac");
    QTest::keyClick(form->debugMemo, Qt::Key_Backspace);
    EXPECT_EQ(form->currentTypedCommand(), "ab\xc3\xa9");
    QTest::keyClick(form->debugMemo, Qt::Key_Backspace);
    EXPECT_EQ(form->currentTypedCommand(), "ab");

    // What an input method composes counts as typed.
    QInputMethodEvent composed(QString(), {});
    // A commit string comes without a key press, so it reaches the command by a path that the key
    // events above do not cover.
    composed.setCommitString(QStringLiteral("\u00fc"));
    QCoreApplication::sendEvent(form->debugMemo, &composed);
    EXPECT_EQ(form->currentTypedCommand(), "ab\xc3\xbc");
}

TEST_F(ConsoleFormTest, KeysThatReachTheWindowAlsoEditTheEndOfTheText)
{
    form->pendingLines.append("output");
    poll(*form);
    // Key events sent to the window itself are tested here, so neither field may hold the focus;
    // the ASSERT below makes sure of it.
    form->debugMemo->clearFocus();
    form->dumpEdit->clearFocus();
    ASSERT_EQ(form->focusWidget(), nullptr);

    QTest::keyClicks(form.get(), QStringLiteral("xyz"));
    QTest::keyClick(form.get(), Qt::Key_Backspace);
    EXPECT_EQ(form->currentTypedCommand(), "xy");
    // The lines are the empty one of a new console, the output, and the line after it, on which
    // typing goes on. Backspace has taken the z from the text as well as from the command.
    EXPECT_EQ(form->memoText(), "\r\noutput\r\nxy");
    QTest::keyClick(form.get(), Qt::Key_Return);
    EXPECT_EQ(poll(*form).command, "xy");

    // Keys typed into the dump name field are not commands.
    form->dumpEdit->setFocus();
    QTest::keyClicks(form->dumpEdit, QStringLiteral("q"));
    QTest::keyClick(form->dumpEdit, Qt::Key_Return);
    // The q and the Return stayed in the name field: nothing was typed for the console and nothing
    // was queued.
    EXPECT_EQ(form->currentTypedCommand(), "");
    EXPECT_FALSE(poll(*form).result);
}

TEST_F(ConsoleFormTest, CommandsTypedBetweenPollsComeOutOnePerPollInOrder)
{
    form->debugMemo->setFocus();
    typeIntoMemo(*form, "one\rtwo\r\rthree\r");
    EXPECT_EQ(poll(*form).command, "one");
    EXPECT_EQ(poll(*form).command, "two");
    // The keys queue "one", "two", an empty command and "three". The result is what tells an empty
    // command from an empty queue: true here, false below, with an empty string both times.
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
    // Eleven commands go into ten places, so cmd0 falls out and cmd10 down to cmd1 remain.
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
    // CMD3 enters the history only with this poll. It goes in front of cmd10 and pushes out cmd1,
    // so the count stays at ten and cmd2 becomes the last entry.
    EXPECT_EQ(poll(*form).command, "CMD3");
    EXPECT_EQ(form->historyEntries().get(0), "CMD3");
    EXPECT_EQ(form->historyEntries().count(), 10);
    EXPECT_EQ(form->historyEntries().get(9), "cmd2");
}

TEST_F(ConsoleFormTest, ChoosingAHistoryEntryMakesItTheTypedCommand)
{
    form->debugMemo->setFocus();
    typeIntoMemo(*form, "a&b\rsecond\r");
    // A command enters the history when it is polled, so two polls are needed before the menu
    // holds both. The text typed next is not sent, and the choice from the menu has to replace it.
    poll(*form);
    poll(*form);
    typeIntoMemo(*form, "dropped");

    // The text area's context menu is the history, shown as typed.
    const QPoint at(20, 20);
    // QPlainTextEdit is a scroll area and gets its context menu events through the viewport, so
    // the event goes there. The position is passed twice, in the viewport's coordinates and in the
    // screen's.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, form->debugMemo->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(form->debugMemo->viewport(), &menuEvent);
    ASSERT_TRUE(vesper::test::waitUntil([&] { return form->thePopupMenu->isVisible(); }));
    const QList<QAction*> entries = form->thePopupMenu->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("second"));
    // A single & in an action's text marks a shortcut letter and is not shown, so the entry has to
    // double it. The command put into the text area below has the single one again.
    EXPECT_EQ(entries[1]->text(), QStringLiteral("a&&b"));

    QTest::mouseClick(
        form->thePopupMenu, Qt::LeftButton, {}, form->thePopupMenu->actionGeometry(entries[1]).center());
    ASSERT_TRUE(vesper::test::waitUntil([&] { return !form->thePopupMenu->isVisible(); }));
    EXPECT_EQ(form->currentTypedCommand(), "a&b");
    EXPECT_EQ(memoLines(*form).back(), "a&b");

    form->debugMemo->setFocus();
    QTest::keyClick(form->debugMemo, Qt::Key_Return);
    EXPECT_EQ(poll(*form).command, "a&b");
    // Sending "a&b" once more is a repeat, and repeats do not move up, so "second" stays in front.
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
    // Read as lines: the first empty one, "one", the empty line that was sent, "three", and the
    // empty line that closes the batch.
    EXPECT_EQ(form->memoText(), "\r\none\r\n\r\nthree\r\n");
    EXPECT_TRUE(form->pendingLines.empty());

    // A poll with nothing pending adds no further empty line.
    poll(*form);
    EXPECT_EQ(form->memoText(), "\r\none\r\n\r\nthree\r\n");

    form->pendingLines.append("four");
    poll(*form);
    // The empty line that closed the first batch is kept, not reused, so it separates "three" from
    // "four".
    EXPECT_EQ(memoLines(*form), (std::vector<std::string> { "", "one", "", "three", "", "four", "" }));

    // An emptied one holds no line: its report is the first.
    form->clrBufButtonClick();
    form->pendingLines.append("five");
    poll(*form);
    EXPECT_EQ(form->memoText(), ">> content cleared\r\nfive\r\n");
}

TEST_F(ConsoleFormTest, TextThatIsNotCleanIsShownWithoutLosingLaterLines)
{
    // Each entry tries another way to upset a text widget: bytes that are not UTF-8, a NUL inside
    // a line and one alone, an object replacement character and a line separator. The plain lines
    // after them show whether something was swallowed or split off wrongly.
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
    // Counted from the end, because the form in which the odd lines are shown is left open. The
    // last line is the empty one that closes the batch.
    EXPECT_EQ(shown[shown.size() - 3], "after");
    EXPECT_EQ(shown[shown.size() - 2], "last");
    EXPECT_EQ(shown.back(), "");
    EXPECT_EQ(shown[2], "nul"s + '\0' + "inside");
    // repaint() draws at once, so trouble with laying out these characters would show inside this
    // test.
    form->repaint();

    // How the bad byte is shown is left open; it must not cost the whole caption.
    form->setCaption("bad \xff caption");
    EXPECT_FALSE(form->caption().empty());
}

// The cut, worked out without the widget: the lines a text area of the given
// limits holds after lines were added and cut back. Whole lines go from the
// top, first for the line limit (the empty lines between polls do not
// count; lines go in batches), then for the characters; a line longer than the whole character
// limit loses its oldest characters instead.
class LimitModel {
public:
    LimitModel(std::size_t lineLimit, std::size_t charLimit)
        : lineLimit_(lineLimit)
        , charLimit_(charLimit)
    {
    }
    void add(std::string line, bool gap = false)
    {
        // Lengths are counted as in the document, with one break between two lines: "ab" and then
        // "c" give 2 + 1 + 1 = 4. size() counts bytes, so the model fits ASCII lines only.
        length_ += line.size() + (lines_.empty() ? 0 : 1);
        // Gap lines count towards the characters but not towards the line limit.
        counted_ += gap ? 0 : 1;
        lines_.push_back({ std::move(line), gap });
    }
    void cut()
    {
        // Lines go in batches, once a sixteenth more than the limit is held.
        if (counted_ > lineLimit_ + lineLimit_ / 16) {
            // With a limit of 3000 the slack is 3000 / 16 = 187, so 3187 counted lines are left
            // alone and 3188 are cut down to 3000. Gap lines met at the top go too, without
            // bringing the count nearer to the limit.
            while (counted_ > lineLimit_)
                dropFront();
        }
        while (length_ > charLimit_) {
            const std::size_t excess = length_ - charLimit_;
            std::string& front = lines_.front().text;
            // The front line is shortened when it alone is over the limit or is the only one left,
            // and when it is long enough to give up the whole excess. With a limit of 90000, a
            // line of 90500 and an empty gap after it, length_ is 90501, the excess 501, and 89999
            // characters of the line stay. In the other cases the whole line goes and the loop
            // looks again.
            if (front.size() + 1 > excess && (front.size() > charLimit_ || lines_.size() == 1)) {
                front.erase(0, excess);
                length_ -= excess;
            } else {
                dropFront();
            }
        }
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> texts;
        for (const Line& line : lines_)
            texts.push_back(line.text);
        return texts;
    }

private:
    struct Line {
        std::string text;
        bool gap;
    };
    // Takes a line together with the break after it, so another line has to follow: with only one
    // line, the unsigned length_ would wrap around. The character loop in cut() keeps to this by
    // shortening a sole line instead.
    void dropFront()
    {
        length_ -= lines_.front().text.size() + 1;
        counted_ -= lines_.front().gap ? 0 : 1;
        lines_.pop_front();
    }
    std::size_t lineLimit_;
    std::size_t charLimit_;
    std::size_t length_ = 0;
    std::size_t counted_ = 0;
    std::deque<Line> lines_;
};

TEST_F(ConsoleFormTest, TheLimitsKeepTheNewestLines)
{
    // 20,000 lines of some 23 characters: in polls of 1,000 lines and in one
    // poll that alone holds more than the limit, against a line limit and
    // against a character limit.
    constexpr int total = 20000;
    const auto lineText = [](int i) { return "line " + std::to_string(i) + " of the flood"; };

    struct Case {
        int linesPerPoll;
        int lineLimit;
        int charLimit;
    };
    // In the first two cases the line limit decides: all 20,000 lines have fewer than 500,000
    // characters, well below 1 << 20. In the last two it is the character limit, as 100,000 lines
    // are never reached.
    for (const Case c : { Case { 1000, 3000, 1 << 20 }, Case { total, 3000, 1 << 20 },
             Case { 1000, 100000, 90000 }, Case { total, 100000, 90000 } }) {
        form->setTextLimits(c.lineLimit, c.charLimit);
        form->clrBufButtonClick();
        LimitModel model(static_cast<std::size_t>(c.lineLimit), static_cast<std::size_t>(c.charLimit));
        // Clearing leaves its report as the first line of the text, so the model has to begin with
        // it too.
        model.add(">> content cleared");
        for (int i = 0; i < total; ++i) {
            form->pendingLines.append(lineText(i));
            model.add(lineText(i));
            if ((i + 1) % c.linesPerPoll == 0) {
                poll(*form);
                // One gap and one cut for each poll. The gap has to be in the model before the
                // cut, because its line break counts towards the character limit.
                model.add("", true);
                model.cut();
            }
        }
        const std::vector<std::string> shown = memoLines(*form);
        // Qt counts the separator of the last block as a character even in an empty document,
        // hence the 1 taken off.
        EXPECT_LE(form->debugMemo->document()->characterCount() - 1, c.charLimit);
        // Compared inside EXPECT_TRUE so that a mismatch does not print thousands of lines; the
        // poll size and the line limit name the case instead.
        EXPECT_TRUE(shown == model.lines()) << c.linesPerPoll << " " << c.lineLimit;
        ASSERT_GE(shown.size(), 2u);
        // The last line is the gap after the batch, so the newest output is the one before it.
        EXPECT_EQ(shown[shown.size() - 2], lineText(total - 1));
    }

    // A line longer than the whole limit keeps its newest characters.
    constexpr int charLimit = 90000;
    form->setTextLimits(TSimpleDebugForm::defaultLineLimit, charLimit);
    form->clrBufButtonClick();
    LimitModel model(TSimpleDebugForm::defaultLineLimit, charLimit);
    model.add(">> content cleared");
    // The first line fits. The second is 500 characters over the limit, so everything before it
    // goes and then its own beginning, with the word "first"; the "tail" has to stay.
    for (const std::size_t size : { std::size_t { 100 }, std::size_t { charLimit } + 500 }) {
        std::string line(size, 'a');
        line.replace(0, 5, "first");
        line.replace(line.size() - 4, 4, "tail");
        form->pendingLines.append(line);
        model.add(line);
        poll(*form);
        model.add("", true);
        model.cut();
        EXPECT_TRUE(memoLines(*form) == model.lines()) << size;
    }
    const std::string text = form->memoText();
    EXPECT_EQ(text.size(), static_cast<std::size_t>(charLimit) + 1);
    EXPECT_EQ(text.substr(text.size() - 6), "tail\r\n");
}

TEST_F(ConsoleFormTest, CloseIsCountedRefusedAndReportedByEveryPoll)
{
    form->debugMemo->setFocus();
    typeIntoMemo(*form, "queued\r");
    QTest::mouseClick(form->closeButton, Qt::LeftButton);
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    // The button and the direct close() have each added one request, though the window refused
    // both and is still visible.
    EXPECT_EQ(form->closeRequestCount(), 2);

    form->pendingLines.append("still shown");
    for (int i = 0; i < 2; ++i) {
        // Once a close was asked for, a poll answers true with closed set and hands out no
        // command. It still moves the pending output into the text, and the typed command stays in
        // the queue, which is why the count below is 1.
        const Poll p = poll(*form);
        EXPECT_TRUE(p.result);
        EXPECT_TRUE(p.closed);
        EXPECT_EQ(p.command, "");
    }
    // memoLines() returns a temporary, which lives until the end of this expression, so indexing
    // back from its end is valid here. The last line is the batch's closing empty one.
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

    // The window is asked to close in both ways before it is disposed of, so more than one request
    // is open when it goes.
    QTest::mouseClick(list.at(0)->closeButton, Qt::LeftButton);
    list.at(0)->close();
    // The owner's cycle: poll, and dispose of a console that asks to close.
    std::string command;
    bool closed = false;
    ASSERT_TRUE(list.at(0)->PollConsole(command, closed));
    ASSERT_TRUE(closed);
    // lines points into the console's own pendingLines and would dangle after the next call, so it
    // is given up first.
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
    const std::string unusual = "no\xc2\xa0"
                                "break \xe2\x80\xa8 sep";
    form->pendingLines.append("alpha");
    form->pendingLines.append("beta \xc3\xa9");
    form->pendingLines.append(unusual);
    poll(*form);
    const std::string before = form->memoText();
    const std::string name = path("deb.txt");
    // The old file is longer than the dump, so leftover x characters would show if the file were
    // overwritten without being cut to length.
    vesper::test::writeFile(name, std::string(500, 'x'));
    form->setDumpFileName(name);

    QTest::mouseClick(form->dumpButton, Qt::LeftButton);
    const std::string expected = "\r\nalpha\r\nbeta \xc3\xa9\r\n" + unusual + "\r\n";
    EXPECT_EQ(vesper::test::readFile(name), expected);
    EXPECT_EQ(before, expected);
    // The report is added only after the file is written, so the file holds the text as it was
    // before. The empty last line stays, and the report starts below it.
    EXPECT_EQ(form->memoText(), before + "\r\n>> content dumped to file " + name);
}

TEST_F(ConsoleFormTest, DumpRelativeNameIsTakenFromTheCurrentFolder)
{
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    form->pendingLines.append("x");
    poll(*form);
    QTest::mouseClick(form->dumpButton, Qt::LeftButton);
    // The current folder belongs to the whole process, so it is put back right after the click,
    // before a check can fail. The window still had its default name, "./deb.txt".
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
        // Clearing first gives each name the same starting text, without the failure report of the
        // one before.
        form->clrBufButtonClick();
        form->pendingLines.append("keep me");
        poll(*form);
        const std::string before = form->memoText();
        form->setDumpFileName(name);
        QTest::mouseClick(form->dumpButton, Qt::LeftButton);
        EXPECT_EQ(form->memoText(), before + "\r\n>!> exception on dump to file " + name) << name;
    }
    // The dump must not create missing folders on its way to the failure.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("no"))));
}

TEST_F(ConsoleFormTest, ClearEmptiesTheText)
{
    form->pendingLines.append("gone");
    poll(*form);
    QTest::mouseClick(form->clrBufButton, Qt::LeftButton);
    EXPECT_EQ(form->memoText(), ">> content cleared");
}

// ---- reading and typing while output arrives -------------------------

std::string lineOf(int i)
{
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(80, '.');
    return line;
}

void feed(TSimpleDebugForm& form, int from, int count, int perPoll)
{
    // Polls after each full batch and once more at the end, for a rest that fills no batch. 500
    // lines at 100 per poll make six polls, the last with nothing pending.
    for (int i = from; i < from + count; ++i) {
        form.pendingLines.append(lineOf(i));
        if ((i - from + 1) % perPoll == 0)
            poll(form);
    }
    poll(form);
}

QString topLine(const TSimpleDebugForm& form)
{
    // cursorForPosition() takes viewport coordinates, so the point (0, 0) gives the first line in
    // view, whatever the caret is doing.
    return form.debugMemo->cursorForPosition(QPoint(0, 0)).block().text();
}

QScrollBar& vertical(const TSimpleDebugForm& form)
{
    return *form.debugMemo->verticalScrollBar();
}

TEST_F(ConsoleFormTest, ScrollingUpPausesFollowingAndKeepsViewAndSelectionWhileLinesArrive)
{
    form->setTextLimits(1200);
    feed(*form, 0, 500, 100);
    EXPECT_TRUE(form->isFollowing());
    EXPECT_EQ(vertical(*form).value(), vertical(*form).maximum());
    EXPECT_EQ(form->followLabel->text(), QStringLiteral("following"));

    // The reader goes up to line 450 and selects part of line 452.
    const QTextDocument& doc = *form->debugMemo->document();
    const QTextBlock line450 = doc.find(QString::fromStdString(lineOf(450))).block();
    QTextCursor selection(form->debugMemo->document());
    // An offset of 5 skips "line " and 8 ends after the three digits, so "452" is selected.
    selection.setPosition(line450.next().next().position() + 5);
    selection.setPosition(line450.next().next().position() + 8, QTextCursor::KeepAnchor);
    form->debugMemo->setTextCursor(selection);
    // Without line wrapping the vertical scroll value of a QPlainTextEdit counts lines, so a block
    // number can be used to bring that line to the top.
    vertical(*form).setValue(line450.blockNumber());
    ASSERT_EQ(topLine(*form), QString::fromStdString(lineOf(450)));
    EXPECT_FALSE(form->isFollowing());
    EXPECT_EQ(form->followLabel->text(), QStringLiteral("paused \u2014 0 new lines"));

    // 1,000 lines more: the oldest are cut to keep the limit,
    // but not those in view.
    feed(*form, 500, 1000, 100);
    EXPECT_EQ(form->memoText().find(lineOf(0)), std::string::npos);
    EXPECT_EQ(topLine(*form), QString::fromStdString(lineOf(450)));
    EXPECT_EQ(form->debugMemo->textCursor().selectedText(), QStringLiteral("452"));
    EXPECT_FALSE(form->isFollowing());
    // Only received lines are counted, not the empty ones that close the ten batches: 1000, not
    // 1010.
    EXPECT_EQ(form->newLinesWhilePaused(), 1000);
    EXPECT_EQ(form->followLabel->text(), QStringLiteral("paused \u2014 1000 new lines"));

    // Back at the end it follows again, and the selection still stays
    // (while its line is held).
    vertical(*form).setValue(vertical(*form).maximum());
    EXPECT_TRUE(form->isFollowing());
    EXPECT_EQ(form->followLabel->text(), QStringLiteral("following"));
    feed(*form, 1500, 50, 50);
    EXPECT_EQ(vertical(*form).value(), vertical(*form).maximum());
    EXPECT_EQ(form->debugMemo->textCursor().selectedText(), QStringLiteral("452"));
    EXPECT_EQ(memoLines(*form).end()[-2], lineOf(1549));

    // A selection that reaches the end is not stretched by new lines.
    QTextCursor toEnd(form->debugMemo->document());
    toEnd.movePosition(QTextCursor::End);
    // The anchor stays at the very end of the text, just where new lines are inserted. A cursor
    // there is carried along by an insertion unless that is prevented, and the selection would
    // grow with each poll.
    toEnd.movePosition(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor);
    form->debugMemo->setTextCursor(toEnd);
    const QString selected = form->debugMemo->textCursor().selectedText();
    feed(*form, 2500, 10, 10);
    EXPECT_EQ(form->debugMemo->textCursor().selectedText(), selected);

    // A click on the indicator brings the end back.
    vertical(*form).setValue(0);
    ASSERT_FALSE(form->isFollowing());
    QTest::mouseClick(form->followLabel, Qt::LeftButton);
    EXPECT_TRUE(form->isFollowing());
    EXPECT_EQ(vertical(*form).value(), vertical(*form).maximum());
}

// What the user does to the view, from following or from paused; the view
// then follows or stays paused where the action left it.
struct FollowCase {
    const char* name;
    bool startFollowing;
    std::function<void(TSimpleDebugForm&)> act;
    bool following;
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the bytes
// of the struct.
void PrintTo(const FollowCase& c, std::ostream* out)
{
    *out << c.name;
}

// dy is the wheel's angle in eighths of a degree: 120 is one notch of a common mouse, positive for
// up. The event goes to the viewport, where a scroll area gets its wheel events.
void wheel(TSimpleDebugForm& form, int dy, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QWidget* viewport = form.debugMemo->viewport();
    const QPointF at(20, 20);
    QWheelEvent event(
        at, viewport->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &event);
}

class ConsoleFollowTest : public ConsoleFormTest, public ::testing::WithParamInterface<FollowCase> { };

TEST_P(ConsoleFollowTest, OneRuleDecidesWhetherTheViewFollows)
{
    const FollowCase& c = GetParam();
    feed(*form, 0, 300, 100);
    // The find action in the table needs exactly one line with "error"; the lines made by feed()
    // have none.
    for (const char* line : { "an error here", "ok" })
        form->pendingLines.append(line);
    poll(*form);
    form->debugMemo->setFocus();
    if (!c.startFollowing) {
        vertical(*form).setValue(100);
        ASSERT_FALSE(form->isFollowing());
    }
    c.act(*form);
    EXPECT_EQ(form->isFollowing(), c.following);
    // Taken after the action, since the later output has to keep what the action left and not what
    // was there before it.
    const QString top = topLine(*form);
    const QString selected = form->debugMemo->textCursor().selectedText();

    // Numbered from 1000, so that no new line has the same text as one fed above and the
    // comparison of the top line means something.
    feed(*form, 1000, 50, 50);
    EXPECT_EQ(form->isFollowing(), c.following);
    if (c.following) {
        EXPECT_EQ(vertical(*form).value(), vertical(*form).maximum());
    } else {
        EXPECT_LT(vertical(*form).value(), vertical(*form).maximum());
        EXPECT_EQ(topLine(*form), top);
    }
    EXPECT_EQ(form->debugMemo->textCursor().selectedText(), selected);
}

// Each row gives the name, whether the view follows at the start, the action, and whether it
// follows afterwards. The last value has to hold right after the action and again after 50 more
// lines.
const FollowCase followCases[] = {
    { "WheelUp", true, [](TSimpleDebugForm& f) { wheel(f, 120); }, false },
    { "WheelDownToTheEnd", false,
        [](TSimpleDebugForm& f) {
            for (int i = 0; i < 200; ++i)
                wheel(f, -120);
        },
        true },
    { "ScrollBarUp", true, [](TSimpleDebugForm& f) { vertical(f).setValue(10); }, false },
    { "PageUp", true, [](TSimpleDebugForm& f) { QTest::keyClick(f.debugMemo, Qt::Key_PageUp); }, false },
    { "PageDownAtTheEnd", true, [](TSimpleDebugForm& f) { QTest::keyClick(f.debugMemo, Qt::Key_PageDown); },
        true },
    { "PageDownFromAbove", false, [](TSimpleDebugForm& f) { QTest::keyClick(f.debugMemo, Qt::Key_PageDown); },
        false },
    { "CtrlHome", true,
        [](TSimpleDebugForm& f) {
            QTest::keyClick(f.debugMemo, Qt::Key_Home, Qt::ControlModifier);
            EXPECT_EQ(vertical(f).value(), 0);
        },
        false },
    { "End", false, [](TSimpleDebugForm& f) { QTest::keyClick(f.debugMemo, Qt::Key_End); }, true },
    { "CtrlEnd", false,
        [](TSimpleDebugForm& f) { QTest::keyClick(f.debugMemo, Qt::Key_End, Qt::ControlModifier); }, true },
    { "IndicatorClick", false, [](TSimpleDebugForm& f) { QTest::mouseClick(f.followLabel, Qt::LeftButton); },
        true },
    { "FindJump", true,
        [](TSimpleDebugForm& f) {
            f.openFindBar();
            f.findEdit->setText(QStringLiteral("error"));
            // The match is close to the end, yet the view has to pause, or the next output would
            // scroll the match away.
            QTest::keyClick(f.findEdit, Qt::Key_F3);
            EXPECT_EQ(f.debugMemo->textCursor().block().text(), QStringLiteral("an error here"));
        },
        false },
    { "DragSelects", true,
        [](TSimpleDebugForm& f) {
            QWidget* viewport = f.debugMemo->viewport();
            QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(5, 5));
            // The event names LeftButton as held. Without it the text area would see a plain move
            // of the mouse and select nothing.
            QMouseEvent move(QEvent::MouseMove, QPointF(60, 40), viewport->mapToGlobal(QPointF(60, 40)),
                Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &move);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(60, 40));
            EXPECT_TRUE(f.debugMemo->textCursor().hasSelection());
        },
        false },
    { "ClickWithoutSelecting", true,
        [](TSimpleDebugForm& f) {
            QTest::mouseClick(f.debugMemo->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
            // Not before a second click could have come.
            EXPECT_FALSE(f.isFollowing());
            EXPECT_TRUE(vesper::test::waitUntil([&] { return f.isFollowing(); }));
        },
        true },
    { "DoubleClickSelectsAWord", true,
        [](TSimpleDebugForm& f) {
            QTest::mouseDClick(f.debugMemo->viewport(), Qt::LeftButton, {}, QPoint(8, 5));
            EXPECT_FALSE(f.debugMemo->textCursor().selectedText().isEmpty());
        },
        false },
    { "Typing", false, [](TSimpleDebugForm& f) { QTest::keyClicks(f.debugMemo, QStringLiteral("x")); },
        true },
};

// The row's name becomes part of the test's name, so GoogleTest needs it to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Console, ConsoleFollowTest, ::testing::ValuesIn(followCases),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ConsoleFormTest, FilterShowsMatchingLinesLiveAndClearingReturnsToTheSamePlace)
{
    // Every tenth of the 400 lines is an ERROR line, which makes 40 matches for the filter.
    for (int i = 0; i < 400; ++i)
        form->pendingLines.append(i % 10 == 0 ? "ERROR number " + std::to_string(i) : lineOf(i));
    poll(*form);
    // Own lines (a typed command) and the last line stay in view.
    QTest::keyClicks(form->debugMemo, QStringLiteral("cmd"));
    vertical(*form).setValue(
        form->debugMemo->document()->find(QString::fromStdString(lineOf(205))).block().blockNumber());
    const QString top = topLine(*form);
    ASSERT_EQ(top, QString::fromStdString(lineOf(205)));

    form->setFilter(QStringLiteral("error"), false);
    // The 40 matches and the last line with the typed "cmd", which is shown although it does not
    // match.
    EXPECT_EQ(form->shownLineCount(), 40 + 1);
    // An entry holds the text, the receive time and whether it is a mark of the server. The first
    // matches and the last is a mark, so both are shown; "late fine" is held but hidden.
    form->pendingEntries.push_back({ "late error", -1, false });
    form->pendingEntries.push_back({ "late fine", -1, false });
    form->pendingEntries.push_back({ "\xe2\x80\x94 connected 10:00:00 \xe2\x80\x94", -1, true });
    poll(*form);
    EXPECT_EQ(form->shownLineCount(), 40 + 1 + 1 + 1);
    EXPECT_EQ(memoLines(*form).back(), "cmd");
    EXPECT_FALSE(form->isFollowing());

    // A regular expression; one that does not compile filters nothing and says why.
    form->setFilter(QStringLiteral("number [12]0\\b"), true);
    // Only "number 10" and "number 20" match: in "number 100" the word goes on after the 0, and \b
    // refuses it. The mark and the typed line make up the rest.
    EXPECT_EQ(form->shownLineCount(), 2 + 1 + 1);
    form->setFilter(QStringLiteral("number ("), true);
    EXPECT_FALSE(form->filterEdit->toolTip().isEmpty());
    // With a pattern that does not compile, all blocks are shown, the empty ones between the
    // batches included.
    EXPECT_EQ(form->shownLineCount(), form->debugMemo->document()->blockCount());

    form->setFilter(QString(), false);
    EXPECT_EQ(form->shownLineCount(), form->debugMemo->document()->blockCount());
    EXPECT_FALSE(form->isFollowing());
    EXPECT_EQ(topLine(*form), top);

    // Find works within what is shown.
    form->setFilter(QStringLiteral("error"), false);
    form->openFindBar();
    form->findEdit->setText(QStringLiteral("3"));
    EXPECT_EQ(form->findMatchCount(), 14); // 30, 130, 230, 300..390, 330 twice
    form->setFilter(QString(), false);
    EXPECT_GT(form->findMatchCount(), 100);
}

TEST_F(ConsoleFormTest, LinesAreColouredByRulesAndMarksStandApart)
{
    std::vector<ConsoleColorRule> rules(1);
    rules[0].pattern = QRegularExpression(QStringLiteral("disk.*full"));
    rules[0].color = QColor(0, 200, 0);
    form->setColorRules(rules);
    // The rule set above needs the words disk and full, so the bare word ERROR gets the built-in
    // colour, which the cases compare with.
    const QColor red = form->highlighter().colorOf(QStringLiteral("ERROR")).value();

    struct Case {
        const char* text;
        bool mark;
        std::optional<QColor> color;
    };
    const Case cases[] = {
        { "an Error occurred", false, red },
        { "FATAL: gone", false, red },
        { "warning: low", false, form->highlighter().colorOf(QStringLiteral("warn")) },
        { "ERROR: Disk is full", false, QColor(0, 200, 0) }, // the file's rules first
        { "errors=0 terrorist", false, std::nullopt }, // words only
        { "just text", false, std::nullopt },
    };
    for (const Case& c : cases)
        form->pendingEntries.push_back({ c.text, -1, c.mark });
    // The same text twice, differing only in the mark flag, so the flag alone can explain a
    // difference in how the two are drawn.
    form->pendingEntries.push_back({ "\xe2\x80\x94 client disconnected 10:00:00 \xe2\x80\x94", -1, true });
    form->pendingEntries.push_back({ "\xe2\x80\x94 client disconnected 10:00:00 \xe2\x80\x94", -1, false });
    poll(*form);

    const QTextDocument& doc = *form->debugMemo->document();
    const auto formatOf = [&](int number) -> std::optional<QTextCharFormat> {
        // Highlighting is put into the layout of a block and leaves the document's own character
        // formats as they are, so it has to be read here. No range means that the line has no
        // colour.
        const QList<QTextLayout::FormatRange> ranges = doc.findBlockByNumber(number).layout()->formats();
        if (ranges.isEmpty())
            return std::nullopt;
        return ranges.first().format;
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        // Block 0 is the new console's empty line, so case i is shown in block i + 1.
        const std::optional<QTextCharFormat> format = formatOf(i + 1);
        ASSERT_EQ(format.has_value(), cases[i].color.has_value()) << cases[i].text;
        if (format) {
            EXPECT_EQ(format->foreground().color(), *cases[i].color) << cases[i].text;
        }
    }
    // The server's mark is drawn apart; the same text from the client is not.
    const int mark = static_cast<int>(std::size(cases)) + 1;
    ASSERT_TRUE(formatOf(mark).has_value());
    EXPECT_TRUE(formatOf(mark)->fontItalic());
    EXPECT_FALSE(formatOf(mark + 1).has_value());

    // On a dark background the default colours are lighter.
    QPalette dark = form->debugMemo->palette();
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    form->debugMemo->setPalette(dark);
    form->setColor(QColor(40, 40, 40));
    EXPECT_TRUE(form->highlighter().darkBackground());
    // Block 1 is the "Error" line again. It has to be coloured anew without any new text, and
    // lighter than the red measured on the light background.
    EXPECT_GT(formatOf(1)->foreground().color().lightness(), red.lightness());
}

TEST_F(ConsoleFormTest, ReceiveTimesZoomAndTheTimeColumn)
{
    const QDateTime received(QDate::currentDate(), QTime(9, 41, 7, 250));
    form->pendingEntries.push_back({ "stamped", received.toMSecsSinceEpoch(), false });
    poll(*form);
    const QTextBlock block = form->debugMemo->document()->findBlockByNumber(1);
    ASSERT_EQ(block.text(), QStringLiteral("stamped"));
    // A block has a single int of user state, and the time of day is packed into it in
    // milliseconds: 9:41:07.250 is 34,867 seconds and 250 ms, so 34867250.
    EXPECT_EQ(
        ConsoleLineState::decode(block.userState()).msOfDay, QTime(9, 41, 7, 250).msecsSinceStartOfDay());

    // The time column takes its room to the left of the text, so the left edge of the viewport
    // tells whether it is shown.
    const int textLeft = form->debugMemo->viewport()->geometry().left();
    QTest::mouseClick(form->timeBox, Qt::LeftButton);
    EXPECT_TRUE(form->timeColumnShown());
    EXPECT_GT(form->debugMemo->viewport()->geometry().left(), textLeft);
    form->setTimeColumnShown(false);
    EXPECT_FALSE(form->timeBox->isChecked());
    EXPECT_EQ(form->debugMemo->viewport()->geometry().left(), textLeft);

    form->debugMemo->setFocus();
    const qreal size = form->debugMemo->font().pointSizeF();
    QTest::keyClick(form->debugMemo, Qt::Key_Plus, Qt::ControlModifier);
    QTest::keyClick(form->debugMemo, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(form->zoomSteps(), 2);
    EXPECT_GT(form->debugMemo->font().pointSizeF(), size);
    // With Ctrl held the wheel zooms instead of scrolling, and one notch down takes back one of
    // the two steps.
    wheel(*form, -120, Qt::ControlModifier);
    EXPECT_EQ(form->zoomSteps(), 1);
    QTest::keyClick(form->debugMemo, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(form->zoomSteps(), 0);
    EXPECT_EQ(form->debugMemo->font().pointSizeF(), size);
    // The zoom keys are + and 0, which are printable; with Ctrl held they must not get into the
    // command.
    EXPECT_TRUE(form->currentTypedCommand().empty());
}

TEST_F(ConsoleFormTest, SaveAsOffersAFreeNameAndTheResultStaysInTheStatusLine)
{
    form->setDumpFileName(path("debCli3.txt"));
    std::vector<std::string> offered;
    std::optional<std::string> answer;
    // Called with the proposed name in place of asking the user. It notes the name and accepts it
    // until answer is set; an empty answer means that the user cancelled.
    form->askDumpFile = [&](const std::string& name) {
        offered.push_back(name);
        return answer.value_or(name);
    };
    form->dumpButtonClick();
    form->dumpButtonClick();
    answer = std::string();
    form->dumpButtonClick(); // cancelled
    // The first dump creates debCli3.txt, so the second is offered -2 and the third -3. The third
    // was cancelled: its name was offered but no file made.
    EXPECT_EQ(offered,
        (std::vector<std::string> { path("debCli3.txt"), path("debCli3-2.txt"), path("debCli3-3.txt") }));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path("debCli3-2.txt"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("debCli3-3.txt"))));
    // The status line still names the second file, since a cancelled dump reports nothing.
    EXPECT_EQ(form->statusLabel->text().toStdString(), ">> content dumped to file " + path("debCli3-2.txt"));
    EXPECT_EQ(TSimpleDebugForm::freeDumpName(path("no suffix")), path("no suffix"));
}

// Where the keyboard focus and the caret are while a command is typed.
struct TypingCase {
    const char* name;
    std::function<void(TSimpleDebugForm&)> prepare;
    bool typeIntoWindow; // keys reach the window, not the text area
};

void PrintTo(const TypingCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConsoleTypingTest : public ConsoleFormTest, public ::testing::WithParamInterface<TypingCase> { };

TEST_P(ConsoleTypingTest, TypedCharactersEndUpTogetherAtTheEnd)
{
    feed(*form, 0, 30, 30);
    // A click on the dump button writes the dump here.
    form->setDumpFileName(path("deb.txt"));
    GetParam().prepare(*form);
    // Taken after prepare(), so it is the user's own caret or selection that typing and output
    // have to leave alone.
    const QTextCursor before = form->debugMemo->textCursor();
    QWidget* target = GetParam().typeIntoWindow ? static_cast<QWidget*>(form.get()) : form->debugMemo;

    QTest::keyClicks(target, QStringLiteral("rel"));
    // Output arrives while the command is half typed.
    form->pendingLines.append("arrived 1");
    form->pendingLines.append("arrived 2");
    poll(*form);
    // The keys add up across the poll: "rel" and "oax" make "reloax", Backspace leaves "reloa",
    // and d makes "reload". The output that arrived in between has to go above the half-typed
    // line.
    QTest::keyClicks(target, QStringLiteral("oax"));
    QTest::keyClick(target, Qt::Key_Backspace);
    QTest::keyClicks(target, QStringLiteral("d"));
    EXPECT_EQ(memoLines(*form).back(), "reload");
    QTest::keyClick(target, Qt::Key_Return);
    EXPECT_EQ(poll(*form).command, "reload");

    const std::vector<std::string> lines = memoLines(*form);
    ASSERT_GE(lines.size(), 4u);
    // The sent command stays in the text below the output that came while it was typed, and a new
    // empty line follows for the next one.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
        (std::vector<std::string> { "arrived 1", "arrived 2", "reload", "" }));
    // The old output is as it was, and so is the user's caret or selection.
    EXPECT_EQ(lines[5], lineOf(4));
    // Positions count from the start of the document, so they compare directly as long as nothing
    // above them is cut or inserted.
    EXPECT_EQ(form->debugMemo->textCursor().anchor(), before.anchor());
    EXPECT_EQ(form->debugMemo->textCursor().position(), before.position());
}

const TypingCase typingCases[] = {
    { "CaretInOldOutput",
        [](TSimpleDebugForm& f) {
            f.debugMemo->setFocus();
            QTextCursor caret(f.debugMemo->document());
            caret.setPosition(f.debugMemo->document()->findBlockByNumber(5).position() + 3);
            f.debugMemo->setTextCursor(caret);
        },
        false },
    { "SelectionInOldOutput",
        [](TSimpleDebugForm& f) {
            f.debugMemo->setFocus();
            QTextCursor selection(f.debugMemo->document());
            selection.setPosition(f.debugMemo->document()->findBlockByNumber(2).position());
            selection.setPosition(
                f.debugMemo->document()->findBlockByNumber(3).position() + 4, QTextCursor::KeepAnchor);
            f.debugMemo->setTextCursor(selection);
        },
        false },
    { "ClickIntoTheText",
        [](TSimpleDebugForm& f) {
            QTest::mouseClick(f.debugMemo->viewport(), Qt::LeftButton, {}, QPoint(30, 8));
        },
        false },
    { "ButtonClickedBefore",
        [](TSimpleDebugForm& f) {
            f.debugMemo->setFocus();
            QTest::mouseClick(f.findChild<QPushButton*>(QStringLiteral("dumpButton")), Qt::LeftButton);
            // If the click had moved the focus to the button, the keys typed next would not reach
            // the text area.
            EXPECT_EQ(f.focusWidget(), f.debugMemo);
        },
        false },
    { "NothingFocused",
        [](TSimpleDebugForm& f) {
            f.debugMemo->clearFocus();
            f.dumpEdit->clearFocus();
        },
        true },
};

INSTANTIATE_TEST_SUITE_P(Console, ConsoleTypingTest, ::testing::ValuesIn(typingCases),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ConsoleFormTest, TypingAfterAReportStartsOnANewLine)
{
    form->debugMemo->setFocus();
    QTest::keyClicks(form->debugMemo, QStringLiteral("ab"));
    form->clrBufButtonClick();
    // The half-typed command survives the clearing, on a line of its own.
    EXPECT_EQ(form->memoText(), ">> content cleared\r\nab");
    QTest::keyClick(form->debugMemo, Qt::Key_Return);
    EXPECT_EQ(poll(*form).command, "ab");
    form->clrBufButtonClick();
    QTest::keyClicks(form->debugMemo, QStringLiteral("cd"));
    // The report has no empty line after it this time, so the first key has to start a new line
    // and not lengthen the report.
    EXPECT_EQ(form->memoText(), ">> content cleared\r\ncd");

    // A dump report goes before the half-typed command.
    form->setDumpFileName(path("deb.txt"));
    form->dumpButtonClick();
    EXPECT_EQ(
        form->memoText(), ">> content cleared\r\n>> content dumped to file " + path("deb.txt") + "\r\ncd");
    // Return sends "cd", so the next report finds no half-typed command to go before, and the "e"
    // has to begin a line below it.
    QTest::keyClick(form->debugMemo, Qt::Key_Return);
    form->dumpButtonClick();
    QTest::keyClicks(form->debugMemo, QStringLiteral("e"));
    EXPECT_EQ(memoLines(*form).back(), "e");
    EXPECT_EQ(memoLines(*form).end()[-2], ">> content dumped to file " + path("deb.txt"));

    // A click on a button never takes the keyboard focus; Tab reaches them all.
    for (const QPushButton* button : form->findChildren<QPushButton*>())
        EXPECT_EQ(button->focusPolicy(), Qt::TabFocus) << button->objectName().toStdString();
}

TEST_F(ConsoleFormTest, UpAndDownRecallTheHistory)
{
    form->debugMemo->setFocus();
    for (const char* command : { "one\r", "two\r", "three\r" }) {
        typeIntoMemo(*form, command);
        poll(*form);
    }
    // Not sent, so it is no history entry. It has to be set aside when Up first replaces it, and
    // come back when Down goes past the newest entry.
    typeIntoMemo(*form, "dr");
    const struct {
        Qt::Key key;
        std::string shown;
    } steps[] = {
        { Qt::Key_Up, "three" },
        { Qt::Key_Up, "two" },
        { Qt::Key_Up, "one" },
        { Qt::Key_Up, "one" }, // the oldest stays
        { Qt::Key_Down, "two" },
        { Qt::Key_Down, "three" },
        { Qt::Key_Down, "dr" }, // past the newest: what was being typed
        { Qt::Key_Down, "dr" },
        { Qt::Key_Up, "three" },
        { Qt::Key_Up, "two" },
    };
    // Each step builds on the one before, so the order of the rows matters: up to the oldest and
    // held there, down to the unsent text and held there, then up twice to "two".
    for (const auto& step : steps) {
        QTest::keyClick(form->debugMemo, step.key);
        EXPECT_EQ(form->currentTypedCommand(), step.shown);
        EXPECT_EQ(memoLines(*form).back(), step.shown);
    }
    // A recalled command can be edited before it is sent.
    typeIntoMemo(*form, "\bo\r");
    // Backspace made "tw" of the recalled "two" and the o completed it again. As a repeat it does
    // not move up in the history, which stays in its old order.
    EXPECT_EQ(poll(*form).command, "two");
    // The menu holds the same history.
    EXPECT_EQ(form->historyEntries().text(), "three\r\ntwo\r\none\r\n");
}

TEST_F(ConsoleFormTest, FindCountsMatchesWrapsAndKeepsWorkingWhileLinesArrive)
{
    for (const char* line : { "start", "Error one", "fine", "error two", "ok", "ERROR three" })
        form->pendingLines.append(line);
    poll(*form);
    form->debugMemo->setFocus();
    QTest::keyClick(form->debugMemo, Qt::Key_F, Qt::ControlModifier);
    ASSERT_FALSE(form->findBar->isHidden());
    EXPECT_EQ(form->focusWidget(), form->findEdit);

    // Searching from the end while following: the last match, and the view
    // stays with it.
    QTest::keyClicks(form->findEdit, QStringLiteral("error"));
    EXPECT_EQ(form->findMatchCount(), 3);
    EXPECT_EQ(form->currentMatchIndex(), 2);
    EXPECT_FALSE(form->isFollowing());
    // The index counts from 0 and the label from 1, so index 2 reads "3 of 3".
    EXPECT_EQ(form->findCountLabel->text(), QStringLiteral("3 of 3"));
    EXPECT_EQ(form->debugMemo->textCursor().selectedText(), QStringLiteral("ERROR"));
    // Every match in view is highlighted.
    EXPECT_EQ(form->debugMemo->extraSelections().size(), 3);

    const struct {
        std::function<void()> action;
        int index;
    } moves[] = {
        { [&] { QTest::keyClick(form->findEdit, Qt::Key_Return); }, 0 }, // wraps
        { [&] { QTest::mouseClick(form->findNextButton, Qt::LeftButton); }, 1 },
        { [&] { QTest::keyClick(form->findEdit, Qt::Key_Return); }, 2 },
        { [&] { QTest::keyClick(form->findEdit, Qt::Key_Return, Qt::ShiftModifier); }, 1 },
        { [&] { QTest::mouseClick(form->findPreviousButton, Qt::LeftButton); }, 0 },
        { [&] { QTest::keyClick(form->findEdit, Qt::Key_F3, Qt::ShiftModifier); }, 2 }, // wraps back
        { [&] { QTest::keyClick(form->findEdit, Qt::Key_F3, Qt::ShiftModifier); }, 1 },
    };
    // The rows start from index 2 and each goes on from the last: forward 0, 1, 2, then back 1, 0,
    // and over the start to 2 and 1.
    for (const auto& move : moves) {
        move.action();
        EXPECT_EQ(form->currentMatchIndex(), move.index);
    }
    EXPECT_EQ(form->findCountLabel->text(), QStringLiteral("2 of 3"));

    QTest::mouseClick(form->findCaseBox, Qt::LeftButton);
    // Only "error two" is spelled exactly as typed. It was the current match, and as the only one
    // left it now has index 0.
    EXPECT_EQ(form->findMatchCount(), 1);
    EXPECT_EQ(form->currentMatchIndex(), 0);
    QTest::mouseClick(form->findCaseBox, Qt::LeftButton);
    EXPECT_EQ(form->findMatchCount(), 3);

    // Lines arrive: new matches count, the current one stays current.
    form->setTextLimits(1500);
    const int current = form->currentMatchIndex();
    feed(*form, 0, 100, 50);
    form->pendingLines.append("late error");
    poll(*form);
    // The lines of feed() hold no "error", so the three old matches and the late one make four.
    EXPECT_EQ(form->findMatchCount(), 4);
    EXPECT_EQ(form->currentMatchIndex(), current);
    EXPECT_EQ(form->findCountLabel->text(), QStringLiteral("%1 of 4").arg(current + 1));
    // Once the limit has cut the old matches away, only the new ones count.
    feed(*form, 100, 2000, 100);
    form->pendingLines.append("last error");
    poll(*form);
    // The 2,000 lines after "late error" are more than the limit of 1,500 and its slack, so the
    // four earlier matches are cut. The current one went with them: the index is -1 and the label
    // gives a number without a place.
    EXPECT_EQ(form->findMatchCount(), 1);
    EXPECT_EQ(form->currentMatchIndex(), -1);
    EXPECT_EQ(form->findCountLabel->text(), QStringLiteral("1 match"));
    // With no current match to step from, F3 has to take the one that is left.
    QTest::keyClick(form->findEdit, Qt::Key_F3);
    EXPECT_EQ(form->debugMemo->textCursor().block().text(), QStringLiteral("last error"));

    // Typing goes on at the end while the find bar is open, and Esc closes it.
    QTest::keyClick(form->findEdit, Qt::Key_Escape);
    EXPECT_TRUE(form->findBar->isHidden());
    EXPECT_TRUE(form->debugMemo->extraSelections().isEmpty());
    EXPECT_EQ(form->focusWidget(), form->debugMemo);
    QTest::keyClicks(form->debugMemo, QStringLiteral("go"));
    EXPECT_EQ(form->currentTypedCommand(), "go");
}

TEST_F(ConsoleFormTest, ResizingGrowsTheTextAndKeepsTheBottomRowAtTheEdges)
{
    EXPECT_LT(form->minimumWidth(), TSimpleDebugForm::initialWidth);
    EXPECT_LT(form->minimumHeight(), TSimpleDebugForm::initialHeight);
    EXPECT_EQ(form->debugMemo->geometry(), QRect(0, 32, 946, 324));
    EXPECT_EQ(form->closeButton->geometry(), QRect(853, 385, 92, 31));
    EXPECT_EQ(form->dumpEdit->geometry(), QRect(0, 386, 375, 24));

    form->resize(1200, 700);
    ASSERT_TRUE(vesper::test::waitUntil([&] { return form->size() == QSize(1200, 700); }));
    // The window grew from 949 x 425 by 251 and 275. The text takes both: 946 + 251 = 1197 and 324
    // + 275 = 599. The close button keeps its size and moves by both, to 853 + 251 = 1104 and 385
    // + 275 = 660. The name field keeps its width and its place at the left and only moves down.
    EXPECT_EQ(form->debugMemo->geometry(), QRect(0, 32, 1197, 599));
    EXPECT_EQ(form->closeButton->geometry(), QRect(1104, 660, 92, 31));
    EXPECT_EQ(form->dumpEdit->geometry(), QRect(0, 661, 375, 24));
    EXPECT_EQ(form->DbgDumpLabel->pos(), QPoint(0, 639));

    // The open find bar takes its room from the text, not from the bottom row.
    form->openFindBar();
    EXPECT_LT(form->debugMemo->height(), 621);
    EXPECT_LE(form->findBar->geometry().bottom(), form->DbgDumpLabel->y());
    // QRect::bottom() is y + height - 1, the last row inside, so a bar directly below the text
    // begins one further down.
    EXPECT_GE(form->findBar->y(), form->debugMemo->geometry().bottom());

    // At the smallest size the paused indicator still shows in full.
    form->resize(form->minimumSize());
    ASSERT_TRUE(vesper::test::waitUntil([&] { return form->size() == form->minimumSize(); }));
    QTest::keyClick(form->debugMemo, Qt::Key_PageUp);
    for (int i = 0; i < 3; ++i) {
        form->pendingLines.append(std::string(100, 'x'));
        poll(*form);
    }
    // The label's text has just changed; the layout takes that in only when the event loop turns,
    // so this comes before measuring.
    QCoreApplication::processEvents();
    // sizeHint() is the width that the present text needs, so a label at least that wide shows it
    // uncut. The next check maps its right edge into the window, since it could be wide enough and
    // still stick out.
    EXPECT_GE(form->followLabel->width(), form->followLabel->sizeHint().width());
    EXPECT_LE(form->followLabel->mapTo(form.get(), QPoint(form->followLabel->width(), 0)).x(), form->width());
    EXPECT_TRUE(form->followLabel->text().startsWith(QStringLiteral("paused")));
}

TEST_F(ConsoleFormTest, LabelsAreLegibleOnEveryConsoleColour)
{
    const struct {
        const char* name;
        QColor background;
        QColor text;
    } cases[] = {
        { "white", QColor(255, 255, 255), Qt::black },
        { "brown", QColor(128, 0, 0), Qt::white },
        { "red", QColor(255, 0, 0), Qt::black },
        { "teal", QColor(0, 128, 128), Qt::white },
        { "yellow", QColor(255, 255, 0), Qt::black },
        { "green", QColor(0, 128, 0), Qt::white },
        { "blue", QColor(0, 0, 255), Qt::white },
        { "pink", QColor(128, 0, 128), Qt::white },
        { "grey", QColor(128, 128, 128), Qt::black },
    };
    // One window goes through all the colours, so each setColor() also has to undo the text colour
    // of the one before: black on white, white on brown, black again on red.
    for (const auto& c : cases) {
        form->setColor(c.background);
        for (const QWidget* label : { static_cast<QWidget*>(form->DbgDumpLabel),
                 static_cast<QWidget*>(form->followLabel), static_cast<QWidget*>(form->findCaseBox) }) {
            const QColor shown = label->palette().color(QPalette::WindowText);
            EXPECT_EQ(shown, c.text) << c.name << " " << label->objectName().toStdString();
            EXPECT_GE(vesper::contrastRatio(shown, c.background), 4.5) << c.name;
        }
    }
}

// Receives the file URLs that would otherwise go to the desktop. QDesktopServices calls open() by
// its name as a slot, which needs Q_OBJECT; as the class is defined in a .cpp file, its moc output
// is included at the end.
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
    // The handler is set for the whole process and refers to the local catcher, so it is taken
    // back before the ASSERT below can leave the test early.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_TRUE(catcher.urls[0].isLocalFile());
    // The relative name is taken from the program's folder, unlike that of a dump, which goes by
    // the current folder. cleanPath() removes the "./" that may be left in the middle.
    EXPECT_EQ(QDir::cleanPath(catcher.urls[0].toLocalFile()),
        QDir::cleanPath(QString::fromStdString(vesper::programFolder() + "debCli7.txt")));
    // Opening the file is not a dump, so no report may appear in the text.
    EXPECT_EQ(form->memoText(), "");
}

} // namespace

#include "TSimpleDebugFormTest.moc"
