#pragma once
// A console window: shows the output lines its owner hands it and hands back
// the commands the user types into it, one per poll. It talks to nobody by
// itself and never closes itself: a close request is counted and reported by
// the next poll, and the owner disposes of the window.
//
// Because it refuses every close, QCoreApplication::quit() (which first asks
// each window to close) does not end the program while a console is shown:
// dispose of the consoles first, or end with QCoreApplication::exit().
#include "StringList.h"

#include <QWidget>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QColor;
class QContextMenuEvent;
class QEvent;
class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;

class TSimpleDebugForm final : public QWidget {
    Q_OBJECT

public:
    // Most characters the text area keeps; past it the oldest whole lines go.
    static constexpr int maxTextLength = 90000;
    // Most entries of the command history in the context menu.
    static constexpr int maxHistoryEntries = 10;

    // A top-level window, centred on the screen, not yet shown. The owner
    // keeps it (std::unique_ptr or TSimpleDebugFormList); pass no parent.
    explicit TSimpleDebugForm(QWidget* parent = nullptr);
    ~TSimpleDebugForm() override;
    TSimpleDebugForm(const TSimpleDebugForm&) = delete;
    TSimpleDebugForm& operator=(const TSimpleDebugForm&) = delete;
    TSimpleDebugForm(TSimpleDebugForm&&) = delete;
    TSimpleDebugForm& operator=(TSimpleDebugForm&&) = delete;

    // Number of the client the console belongs to; -1 until the owner sets it
    // (the server's own console keeps -1).
    std::int32_t clientNo = -1;

    // Output lines, one entry a line, shown at the next poll. The owner
    // appends to it directly and may keep a pointer to it for as long as the
    // window exists; the pointer must be dropped before the window is disposed of.
    vesper::StringList pendingLines;

    // Once per cycle of the owner. Sets command to "" and closed to false, then:
    // - after any close request: closed = true, result true, no command taken;
    // - else if a typed command waits: command = the oldest one (it may be
    //   empty: Enter with nothing typed), it enters the history, result true;
    // - else result false.
    // In every case the pending lines, if any, are appended to the text area
    // in order, followed by one empty line, and pendingLines is emptied.
    // Call it from the owner's timer, not from within the window's own handlers.
    bool PollConsole(std::string& command, bool& closed);

    // The window title as 8-bit text (locale encoding), and its setter.
    std::string caption() const;
    void setCaption(std::string_view text);

    // The dump file name shown in dumpEdit.
    std::string dumpFileName() const;
    void setDumpFileName(std::string_view name);

    // Background of the window (the button-face colour until set).
    void setColor(const QColor& color);

    // State for inspection: the characters typed since the last Enter, the
    // finished commands waiting for a poll (oldest first), the close requests
    // counted so far (never reset), and the history entries, newest first.
    const std::string& currentTypedCommand() const { return typedCommand; }
    const vesper::StringList& queuedCommands() const { return commandQueue; }
    std::int32_t closeRequestCount() const { return closeRequests; }
    vesper::StringList historyEntries() const;

    // The whole text of the text area, lines joined by CR LF, in 8-bit text.
    std::string memoText() const;

    // The controls, owned by the window. Each carries its name as objectName
    // ("debugMemo", "DbgDumpLabel", "dumpEdit", "dumpButton", "clrBufButton",
    // "closeButton", "optCommentLabel", "thePopupMenu").
    QPlainTextEdit* debugMemo = nullptr;
    QLabel* DbgDumpLabel = nullptr;
    QLineEdit* dumpEdit = nullptr;
    QPushButton* dumpButton = nullptr;
    QPushButton* clrBufButton = nullptr;
    QPushButton* closeButton = nullptr;
    QLabel* optCommentLabel = nullptr;
    QMenu* thePopupMenu = nullptr;

    // Handlers, public so that tests and the owner can name them; the window
    // connects them to its controls.
    void dumpButtonClick();
    void clrBufButtonClick();
    void closeButtonClick();
    void dumpEditDblClick();
    void historyItemClick(QObject* sender);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    // One typed character (CR for Enter, BS for Backspace); fromMemo is false
    // for keys that reach the window itself while none of its controls has
    // the focus.
    void debugMemoKeyPress(const QString& key, bool fromMemo);
    void handleKeyEvent(const QKeyEvent& event, bool fromMemo);
    // Each printable character of text, as typed; control characters are dropped.
    void typeCharacters(const QString& text, bool fromMemo);
    void AddToHistory(const std::string& text);

    // Appends lines at the end of the text area, each as a new line, then
    // keeps the newest maxTextLength characters.
    void appendLines(const std::vector<std::string>& lines, bool trailingEmptyLine);
    void appendLine(std::string_view line);
    void enforceTextLimit();
    void scrollToEnd();

    std::string typedCommand;
    vesper::StringList commandQueue;
    std::int32_t closeRequests = 0;
};
