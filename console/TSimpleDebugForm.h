#pragma once
// A console window: shows the output lines its owner hands it and hands back
// the commands the user types into it, one per poll. It talks to nobody by
// itself and never closes itself: a close request is counted and reported by
// the next poll, and the owner disposes of the window.
//
// It is a log reader as much as a console. It keeps the newest lineLimit()
// lines (100,000 unless the owner says otherwise), each with the time it
// was received, coloured by rules, and shows them all or only those its
// filter lets through.
//
// Reading and typing do not get in each other's way: new lines are appended
// without moving the user's caret, selection or view, and typed characters
// always land at the end of the text, on the last line, whatever the caret
// and focus. One rule says whether the view follows the end: it follows
// while it is at the end; any move away from the end (wheel, scroll bar,
// PageUp, Ctrl+Home, a find jump, a press that starts a selection) pauses
// it; End, Ctrl+End, typing or a click on the indicator resumes it. A
// selection never moves and never grows by itself.
//
// Because it refuses every close, QCoreApplication::quit() (which first asks
// each window to close) does not end the program while a console is shown:
// dispose of the consoles first, or end with QCoreApplication::exit().
#include "ConsoleEntry.h"
#include "ConsoleFilter.h"
#include "ConsoleTextArea.h"
#include "StringList.h"

#include <QTextCursor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ConsoleHighlighter;
struct ConsoleColorRule;
class QCheckBox;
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
class QResizeEvent;
class QTextBlock;
class QTimer;

class TSimpleDebugForm final : public QWidget {
    Q_OBJECT

public:
    // Lines the text area keeps (empty lines between polls aside), and most
    // characters: past either the oldest whole lines go. Lines go in batches:
    // the area holds from the line limit up to a sixteenth more. The
    // character bound only matters for lines of many kilobytes.
    static constexpr int defaultLineLimit = 100000;
    static constexpr int defaultCharLimit = 32 << 20;
    // Most entries of the command history in the context menu.
    static constexpr int maxHistoryEntries = 10;

    // Size the window opens with; the user may resize it.
    static constexpr int initialWidth = 949;
    static constexpr int initialHeight = 425;

    // A top-level window, centred on the screen, not yet shown. The owner
    // keeps it (std::unique_ptr or TSimpleDebugFormList) and may place it
    // elsewhere before showing it; pass no parent.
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
    // The same, with each line's receive time and kind: shown before
    // pendingLines at the next poll, as one batch with them.
    std::vector<ConsoleEntry> pendingEntries;
    // Set by an owner that hands over a long history in parts, a poll each:
    // no empty line follows this poll's lines, as none was between them when
    // they arrived. The poll clears it.
    bool pendingContinues = false;

    // Once per cycle of the owner. Sets command to "" and closed to false, then:
    // - after any close request: closed = true, result true, no command taken;
    // - else if a typed command waits: command = the oldest one (it may be
    //   empty: Enter with nothing typed), it enters the history, result true;
    // - else result false.
    // In every case the pending lines, if any, are appended to the text area
    // in order, followed by one empty line, and pendingEntries and
    // pendingLines are emptied (no empty line when pendingContinues is set).
    // Call it from the owner's timer, not from within the window's own handlers.
    bool PollConsole(std::string& command, bool& closed);

    // The window title as 8-bit text (locale encoding), and its setter.
    std::string caption() const;
    void setCaption(std::string_view text);

    // The dump file name shown in dumpEdit.
    std::string dumpFileName() const;
    void setDumpFileName(std::string_view name);
    // When set, a dump first asks for the file (a "Save as" dialog), offering
    // the first free name after dumpEdit's (no file is overwritten unasked);
    // no answer, no dump. Unset, the dump goes to dumpEdit's name.
    std::function<std::optional<std::string>(const std::string& offered)> askDumpFile;
    // The name itself if no file has it, else the first of name-2.ext,
    // name-3.ext, ... that none has.
    static std::string freeDumpName(const std::string& name);

    // Lines kept, and characters (see defaultLineLimit).
    void setTextLimits(int lines, int characters = defaultCharLimit);
    int lineLimit() const { return lineLimit_; }

    // Colour rules tried before the default ones (ERROR, FATAL, WARN).
    void setColorRules(std::vector<ConsoleColorRule> rules);
    const ConsoleHighlighter& highlighter() const { return *highlighter_; }

    // A short message in the status line above the text (it stays until the
    // next one), for results the user must not miss in the stream.
    void showStatus(const QString& text);

    // Background of the window (the button-face colour until set). The
    // labels' text turns white on a dark background, black on a light one.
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

    // Whether the view follows the end of the text as lines arrive, and how
    // many lines arrived since it stopped following.
    bool isFollowing() const { return following; }
    int newLinesWhilePaused() const { return unseenLines; }
    // Scrolls to the end and follows it again.
    void followEnd();

    // The view's zoom, in steps from the system's fixed font size (Ctrl+plus,
    // Ctrl+minus, Ctrl+0), and whether each line shows the time it was
    // received: the owner keeps both across runs.
    int zoomSteps() const { return zoom_; }
    void setZoomSteps(int steps);
    bool timeColumnShown() const { return timeShown_; }
    void setTimeColumnShown(bool shown);

    // The find bar (Ctrl+F opens it, Esc closes it): every match of its text
    // in the held text is highlighted; one of them is the current match.
    void openFindBar();
    void closeFindBar();
    void findNext();
    void findPrevious();
    int findMatchCount() const { return static_cast<int>(matchStarts.size()); }
    // Index of the current match among all (0 is the first in the text), or -1.
    int currentMatchIndex() const;

    // Lines of the text that the filter lets through (every line while the
    // filter is empty).
    int shownLineCount() const;
    // Sets the filter box and whether it holds a regular expression.
    void setFilter(const QString& text, bool regularExpression);

    // The controls, owned by the window. Each carries its name as objectName
    // ("debugMemo", "DbgDumpLabel", "dumpEdit", "dumpButton", "clrBufButton",
    // "closeButton", "optCommentLabel", "thePopupMenu").
    ConsoleTextArea* debugMemo = nullptr;
    QLabel* DbgDumpLabel = nullptr;
    QLineEdit* dumpEdit = nullptr;
    QPushButton* dumpButton = nullptr;
    QPushButton* clrBufButton = nullptr;
    QPushButton* closeButton = nullptr;
    QLabel* optCommentLabel = nullptr;
    QMenu* thePopupMenu = nullptr;
    // Additions of ours: above the text, "filterEdit", "filterRegexBox",
    // "timeBox" (the time column), "statusLabel" and "followLabel", which
    // says whether the view follows the end (a click resumes following);
    // the find bar "findBar" holds "findEdit", "findCaseBox",
    // "findPreviousButton", "findNextButton", "findCountLabel" and
    // "findCloseButton".
    QWidget* viewBar = nullptr;
    QLineEdit* filterEdit = nullptr;
    QCheckBox* filterRegexBox = nullptr;
    QCheckBox* timeBox = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* followLabel = nullptr;
    QWidget* findBar = nullptr;
    QLineEdit* findEdit = nullptr;
    QCheckBox* findCaseBox = nullptr;
    QPushButton* findPreviousButton = nullptr;
    QPushButton* findNextButton = nullptr;
    QLabel* findCountLabel = nullptr;
    QPushButton* findCloseButton = nullptr;

    // Handlers, public so that tests and the owner can name them; the window
    // connects them to its controls.
    void dumpButtonClick();
    void clrBufButtonClick();
    void closeButtonClick();
    void dumpEditDblClick();
    void historyItemClick(QObject* sender);

Q_SIGNALS:
    // The user emptied the text area ("ClrBuffer"): an owner that keeps the
    // lines elsewhere lets them go too.
    void contentCleared();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void buildViewBar();
    void buildFindBar();
    // Places the controls for the window's size: the text area takes what
    // the window gains, the bottom row keeps to the bottom edge.
    void relayout();

    // One typed character (CR for Enter, BS for Backspace), wherever the key
    // was pressed (text area, or the window while none of its controls has
    // the focus); it always lands at the end of the text.
    void debugMemoKeyPress(const QString& key);
    // True when the key was the console's to handle (it is then not passed on).
    bool handleKeyEvent(const QKeyEvent& event);
    bool handleFindKey(const QKeyEvent& event);
    // Each printable character of text, as typed; control characters are dropped.
    void typeCharacters(const QString& text);
    void AddToHistory(const std::string& text);
    // Up (older) and Down (newer) through the history; past the newest
    // entry the command being typed comes back.
    void recallHistory(int step);
    // Shows text as the command being typed, in place of the one shown.
    void replaceTypedCommand(const std::string& text);

    struct NewLine {
        QString text;
        int state; // a ConsoleLineState, encoded
    };
    // Appends lines at the end of the text area, each as a new line, then
    // keeps the newest lines within the limits. The command being typed
    // stays on the last line, after them.
    void appendLines(std::vector<NewLine> lines);
    // A line of the console's own (a report), stamped with the time.
    void appendLine(std::string_view line);
    void enforceTextLimit();
    // Whether a line is shown under the current filter: the console's own
    // lines, the marks and the last line always are.
    bool passesFilter(const QTextBlock& block) const;
    void applyFilter();
    // Changes a block's kind, keeping gapLines_ true.
    void setLineState(QTextBlock& block, int state);
    void keepDarkOrLight();
    void zoomBy(int steps);
    // Scrolls by a page (-1 up, +1 down) as PageUp and PageDown do.
    void scrollPage(int direction);
    bool handleViewKey(const QKeyEvent& event);
    // Runs edit at the end of the text while the user's caret, selection and
    // view stay where they were (the view follows the end if it did).
    template <typename Edit> void editAtEnd(Edit edit);
    QTextCursor endCursor() const;
    // Takes the typed command's echo off the end of the text; it is put back
    // with restoreEcho.
    QString takeEcho();
    void restoreEcho(const QString& echo);
    void showFollowState();
    void setFollowing(bool follow);

    // Finds every match of the find bar's text; keeps the current one when
    // it is still there.
    void refreshMatches();
    // Adds the matches in the text from position from on (lines appended).
    void extendMatches(int from);
    void showMatches();
    void selectMatch(int index);
    // Next (forward) or previous match from where the view is: from the end
    // while following; from the current match while it is in view; else
    // from the top (next) or the bottom (previous) of the view.
    void findStep(bool forward);

    std::string typedCommand;
    vesper::StringList commandQueue;
    std::int32_t closeRequests = 0;

    // Characters at the end of the text that echo typedCommand, and whether
    // the typing started their line itself (after output or a report that
    // left no empty line).
    int echoLength = 0;
    bool echoOwnsLine = false;
    // Position in the history while Up/Down recall: -1 is the command being
    // typed, saved in draftCommand while an entry is shown.
    int historyIndex = -1;
    std::string draftCommand;

    bool following = true;
    int unseenLines = 0;
    // Set while the console moves the view itself, so that only the user's
    // scrolling decides whether the view follows.
    bool movingView = false;
    int removedTopChars = 0;
    int removedTopLines = 0;
    // A press on the text while following: if it ends without a selection
    // (a click to focus the console), following goes on.
    bool pressedWhileFollowing = false;
    QTimer* resumeAfterClick = nullptr;
    QTimer* filterDelay = nullptr;

    int lineLimit_ = defaultLineLimit;
    int charLimit_ = defaultCharLimit;
    // Blocks of kind Gap: the lines counted against lineLimit_ are the others.
    int gapLines_ = 0;
    ConsoleHighlighter* highlighter_ = nullptr;
    ConsoleFilter filter_;
    // Where the view was when the filter came on (see applyFilter).
    QTextCursor filterAnchor;

    int zoom_ = 0;
    bool timeShown_ = false;

    std::vector<int> matchStarts;
    int matchLength = 0;
    int currentMatchStart = -1;
    bool searchFromEnd = false;
};
