#include "TSimpleDebugForm.h"

#include "ConsoleHighlighter.h"
#include "ConsoleLineState.h"
#include "ConsoleTextArea.h"
#include "LocalText.h"
#include "ProgramPath.h"
#include "ReadableText.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <fstream>

namespace {

// Drops the last character of an 8-bit text in the locale's (UTF-8) encoding,
// so that Backspace never leaves half a character behind.
void dropLastCharacter(std::string& text)
{
    if (text.empty())
        return;
    std::size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80)
        --end;
    if (end == 0) {
        text.pop_back();
        return;
    }
    const auto lead = static_cast<unsigned char>(text[end - 1]);
    const std::size_t continuation = text.size() - end;
    const std::size_t expected = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    if (continuation == expected)
        text.resize(end - 1);
    else
        text.pop_back();
}

// A menu entry's caption shows the text as typed: "&" would otherwise mark a
// mnemonic and vanish.
QString menuCaption(const QString& text)
{
    QString caption = text;
    caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return caption;
}

constexpr int findBarHeight = 28;
constexpr int viewBarHeight = 26;
// The text area's top: below the bar of view controls.
constexpr int memoTop = viewBarHeight + 6;

// A push button that leaves the keyboard focus where it is: a click on it
// must not take typing away from the text; Tab still reaches it.
QPushButton* makeButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QCheckBox* makeCheckBox(const QString& text, const char* name, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setFocusPolicy(Qt::TabFocus);
    return box;
}

int msOfDayNow()
{
    return QTime::currentTime().msecsSinceStartOfDay();
}

int lineState(ConsoleLineState::Kind kind, std::optional<int> msOfDay)
{
    return ConsoleLineState { kind, msOfDay }.encode();
}

ConsoleLineState::Kind kindOf(const QTextBlock& block)
{
    return ConsoleLineState::decode(block.userState()).kind;
}

} // namespace

TSimpleDebugForm::TSimpleDebugForm(QWidget* parent)
    : QWidget(parent,
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowCloseButtonHint)
{
    FormCreate();
}

TSimpleDebugForm::~TSimpleDebugForm() = default;

void TSimpleDebugForm::FormCreate()
{
    setObjectName(QStringLiteral("SimpleDebugForm"));
    setWindowTitle(QStringLiteral("SimpleDebugForm"));
    resize(initialWidth, initialHeight);
    // Narrower, and the bottom row's buttons would overlap.
    setMinimumSize(720, 200);
    // A secondary window: the program ends with its main window, not when the
    // last console goes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setColor(palette().color(QPalette::Button));

    debugMemo = new ConsoleTextArea(this);
    debugMemo->setObjectName(QStringLiteral("debugMemo"));
    debugMemo->setGeometry(0, memoTop, 946, 324);
    debugMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    debugMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    debugMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab walks through the console's controls; it types nothing.
    debugMemo->setTabChangesFocus(true);
    QTextBlock first = debugMemo->document()->firstBlock();
    setLineState(first, lineState(ConsoleLineState::Kind::Gap, std::nullopt));
    highlighter_ = new ConsoleHighlighter(debugMemo->document());
    // The text is a window onto a stream: an undo stack would keep every line
    // that ever passed through it.
    debugMemo->setUndoRedoEnabled(false);
    // The console puts every typed character at the end itself; the area
    // never edits itself at the caret, but the user can still select, copy
    // and move around by mouse and keyboard.
    debugMemo->setReadOnly(true);
    debugMemo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    debugMemo->setAttribute(Qt::WA_InputMethodEnabled, true);
    debugMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    debugMemo->installEventFilter(this);

    DbgDumpLabel = new QLabel(QStringLiteral("Name of DebugDump-File"), this);
    DbgDumpLabel->setObjectName(QStringLiteral("DbgDumpLabel"));
    DbgDumpLabel->move(0, 364);
    DbgDumpLabel->adjustSize();

    dumpEdit = new QLineEdit(QStringLiteral("./deb.txt"), this);
    dumpEdit->setObjectName(QStringLiteral("dumpEdit"));
    dumpEdit->setGeometry(0, 386, 375, 24);
    dumpEdit->installEventFilter(this);

    dumpButton = makeButton(QStringLiteral("dumpBuffer"), "dumpButton", this);
    clrBufButton = makeButton(QStringLiteral("ClrBuffer"), "clrBufButton", this);

    optCommentLabel = new QLabel(this);
    optCommentLabel->setObjectName(QStringLiteral("optCommentLabel"));

    closeButton = makeButton(QStringLiteral("close"), "closeButton", this);

    buildViewBar();
    buildFindBar();

    thePopupMenu = new QMenu(this);
    thePopupMenu->setObjectName(QStringLiteral("thePopupMenu"));
    thePopupMenu->setToolTipsVisible(true);

    connect(dumpButton, &QPushButton::clicked, this, &TSimpleDebugForm::dumpButtonClick);
    connect(clrBufButton, &QPushButton::clicked, this, &TSimpleDebugForm::clrBufButtonClick);
    connect(closeButton, &QPushButton::clicked, this, &TSimpleDebugForm::closeButtonClick);
    connect(debugMemo, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (!thePopupMenu->isEmpty())
            thePopupMenu->popup(debugMemo->viewport()->mapToGlobal(pos));
    });
    // A click that selects nothing (to focus the console) goes on
    // following, but only once no second click can follow it: the word a
    // double click selects must not scroll away between the clicks.
    resumeAfterClick = new QTimer(this);
    resumeAfterClick->setSingleShot(true);
    resumeAfterClick->setInterval(QApplication::doubleClickInterval());
    connect(resumeAfterClick, &QTimer::timeout, this, [this] {
        if (!debugMemo->textCursor().hasSelection())
            followEnd();
    });
    connect(debugMemo, &ConsoleTextArea::leftPressed, this, [this] {
        pressedWhileFollowing = following || resumeAfterClick->isActive();
        resumeAfterClick->stop();
        setFollowing(false);
    });
    connect(debugMemo, &ConsoleTextArea::leftReleased, this, [this] {
        if (std::exchange(pressedWhileFollowing, false) && !debugMemo->textCursor().hasSelection())
            resumeAfterClick->start();
    });
    connect(debugMemo, &ConsoleTextArea::zoomWheel, this, &TSimpleDebugForm::zoomBy);

    // Scrolling away from the end pauses following, scrolling back to the
    // end resumes it; the console's own moves of the view decide nothing.
    QScrollBar* vertical = debugMemo->verticalScrollBar();
    connect(vertical, &QScrollBar::valueChanged, this, [this, vertical](int value) {
        if (!movingView) {
            setFollowing(value >= vertical->maximum());
            if (filter_.active())
                filterAnchor = QTextCursor(debugMemo->topBlock());
        }
        // The console's own moves show the matches once they are done.
        if (!findBar->isHidden() && !movingView)
            showMatches();
    });
    connect(vertical, &QScrollBar::rangeChanged, this, [this, vertical] {
        if (following && !movingView) {
            movingView = true;
            vertical->setValue(vertical->maximum());
            movingView = false;
        }
        // The console's own moves show the matches once they are done.
        if (!findBar->isHidden() && !movingView)
            showMatches();
    });

    relayout();
    showFollowState();
    keepDarkOrLight();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TSimpleDebugForm::buildViewBar()
{
    viewBar = new QWidget(this);
    viewBar->setObjectName(QStringLiteral("viewBar"));
    auto* row = new QHBoxLayout(viewBar);
    row->setContentsMargins(4, 0, 4, 0);

    auto* label = new QLabel(QStringLiteral("filter:"), viewBar);
    filterEdit = new QLineEdit(viewBar);
    filterEdit->setObjectName(QStringLiteral("filterEdit"));
    filterEdit->setPlaceholderText(QStringLiteral("show only lines with this text"));
    filterEdit->setClearButtonEnabled(true);
    filterEdit->setMinimumWidth(120);
    filterRegexBox = makeCheckBox(QStringLiteral("regex"), "filterRegexBox", viewBar);
    filterRegexBox->setToolTip(QStringLiteral("the filter is a regular expression"));
    timeBox = makeCheckBox(QStringLiteral("time"), "timeBox", viewBar);
    timeBox->setToolTip(QStringLiteral("show when each line was received"));
    statusLabel = new QLabel(viewBar);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    // Long reports are cut at the window's edge; the tooltip holds them whole.
    statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    followLabel = new QLabel(viewBar);
    followLabel->setObjectName(QStringLiteral("followLabel"));
    followLabel->setToolTip(QStringLiteral("click (or End) to follow the end again"));
    followLabel->installEventFilter(this);

    row->addWidget(label);
    row->addWidget(filterEdit, 2);
    row->addWidget(filterRegexBox);
    row->addWidget(timeBox);
    row->addWidget(statusLabel, 3);
    row->addWidget(followLabel);

    // A filter is applied once typing pauses: each change looks at every
    // line held.
    filterDelay = new QTimer(this);
    filterDelay->setSingleShot(true);
    filterDelay->setInterval(150);
    connect(filterDelay, &QTimer::timeout, this, &TSimpleDebugForm::applyFilter);
    connect(filterEdit, &QLineEdit::textChanged, filterDelay, qOverload<>(&QTimer::start));
    connect(filterRegexBox, &QCheckBox::toggled, this, &TSimpleDebugForm::applyFilter);
    connect(timeBox, &QCheckBox::toggled, this, &TSimpleDebugForm::setTimeColumnShown);
}

void TSimpleDebugForm::buildFindBar()
{
    findBar = new QWidget(this);
    findBar->setObjectName(QStringLiteral("findBar"));
    findBar->hide();
    auto* row = new QHBoxLayout(findBar);
    row->setContentsMargins(0, 0, 0, 0);

    auto* label = new QLabel(QStringLiteral("find:"), findBar);
    findEdit = new QLineEdit(findBar);
    findEdit->setObjectName(QStringLiteral("findEdit"));
    findEdit->setPlaceholderText(QStringLiteral("text to find in the console"));
    findEdit->installEventFilter(this);
    findCaseBox = makeCheckBox(QStringLiteral("match case"), "findCaseBox", findBar);
    findPreviousButton = makeButton(QStringLiteral("previous"), "findPreviousButton", findBar);
    findPreviousButton->setToolTip(QStringLiteral("previous match (Shift+Enter, Shift+F3)"));
    findNextButton = makeButton(QStringLiteral("next"), "findNextButton", findBar);
    findNextButton->setToolTip(QStringLiteral("next match (Enter, F3)"));
    findCountLabel = new QLabel(findBar);
    findCountLabel->setObjectName(QStringLiteral("findCountLabel"));
    findCountLabel->setMinimumWidth(110);
    findCloseButton = makeButton(QStringLiteral("\u00d7"), "findCloseButton", findBar);
    findCloseButton->setToolTip(QStringLiteral("close the find bar (Esc)"));

    row->addWidget(label);
    row->addWidget(findEdit, 1);
    row->addWidget(findCaseBox);
    row->addWidget(findPreviousButton);
    row->addWidget(findNextButton);
    row->addWidget(findCountLabel);
    row->addWidget(findCloseButton);

    connect(findEdit, &QLineEdit::textChanged, this, [this] {
        // Searching as the user types: the current match stays while it
        // still matches, else the next one from there becomes current.
        const int from = currentMatchStart >= 0
            ? currentMatchStart
            : debugMemo->cursorForPosition(QPoint(0, 0)).block().position();
        currentMatchStart = -1;
        refreshMatches();
        if (matchStarts.empty())
            return;
        // A search begun while following looks from the end for as long as
        // its text is being typed.
        if (following || searchFromEnd) {
            searchFromEnd = true;
            selectMatch(static_cast<int>(matchStarts.size()) - 1);
            return;
        }
        const auto at = std::lower_bound(matchStarts.begin(), matchStarts.end(), from);
        selectMatch(at == matchStarts.end() ? 0 : static_cast<int>(at - matchStarts.begin()));
    });
    connect(findCaseBox, &QCheckBox::toggled, this, [this] { refreshMatches(); });
    connect(findPreviousButton, &QPushButton::clicked, this, &TSimpleDebugForm::findPrevious);
    connect(findNextButton, &QPushButton::clicked, this, &TSimpleDebugForm::findNext);
    connect(findCloseButton, &QPushButton::clicked, this, &TSimpleDebugForm::closeFindBar);
}

void TSimpleDebugForm::relayout()
{
    if (debugMemo == nullptr)
        return;
    const int w = width();
    const int h = height();
    const bool findOpen = !findBar->isHidden();
    // The bottom row keeps the window's design positions from the bottom edge.
    viewBar->setGeometry(0, 3, w - 3, viewBarHeight);
    const int memoHeight = std::max(40, h - memoTop - 69 - (findOpen ? findBarHeight + 4 : 0));
    debugMemo->setGeometry(0, memoTop, w - 3, memoHeight);
    if (findOpen)
        findBar->setGeometry(4, memoTop + memoHeight + 2, w - 11, findBarHeight);
    DbgDumpLabel->move(0, h - 61);
    dumpEdit->setGeometry(0, h - 39, 375, 24);
    dumpButton->setGeometry(385, h - 40, 93, 31);
    clrBufButton->setGeometry(512, h - 40, 92, 31);
    optCommentLabel->setGeometry(632, h - 33, 3, 16);
    closeButton->setGeometry(w - 96, h - 40, 92, 31);
}

bool TSimpleDebugForm::PollConsole(std::string& command, bool& closed)
{
    command.clear();
    closed = false;
    bool result = false;
    if (closeRequests > 0) {
        closed = true;
        result = true;
    } else if (!commandQueue.empty()) {
        command = commandQueue.get(0);
        commandQueue.remove(0);
        AddToHistory(command);
        result = true;
    }
    if (!pendingEntries.empty() || !pendingLines.empty()) {
        std::vector<NewLine> lines;
        lines.reserve(pendingEntries.size() + static_cast<std::size_t>(pendingLines.count()) + 1);
        const int now = msOfDayNow();
        // The offset from UTC is looked up for the first and the last line:
        // the same, it holds for all between (a clock change within one
        // poll's lines makes each line look its own up).
        const auto offsetAt = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).offsetFromUtc(); };
        std::optional<qint64> offsetMs;
        if (!pendingEntries.empty() && pendingEntries.front().receivedMs >= 0
            && pendingEntries.back().receivedMs >= 0) {
            const int first = offsetAt(pendingEntries.front().receivedMs);
            if (first == offsetAt(pendingEntries.back().receivedMs))
                offsetMs = qint64 { first } * 1000;
        }
        constexpr qint64 dayMs = 86'400'000;
        for (ConsoleEntry& entry : pendingEntries) {
            std::optional<int> time = now;
            if (entry.receivedMs >= 0) {
                const qint64 local = entry.receivedMs
                    + (offsetMs ? *offsetMs : qint64 { offsetAt(entry.receivedMs) } * 1000);
                time = static_cast<int>(((local % dayMs) + dayMs) % dayMs);
            }
            lines.push_back({ vesper::fromLocal8Bit(entry.text),
                lineState(
                    entry.mark ? ConsoleLineState::Kind::Mark : ConsoleLineState::Kind::Output, time) });
        }
        for (const std::string& line : pendingLines.lines())
            lines.push_back({ vesper::fromLocal8Bit(line), lineState(ConsoleLineState::Kind::Output, now) });
        if (!following)
            unseenLines += static_cast<int>(lines.size());
        if (!std::exchange(pendingContinues, false))
            lines.push_back({ QString(), lineState(ConsoleLineState::Kind::Gap, std::nullopt) });
        pendingEntries.clear();
        pendingLines.clear();
        appendLines(std::move(lines));
    }
    return result;
}

std::string TSimpleDebugForm::caption() const
{
    return vesper::toLocal8Bit(windowTitle());
}

void TSimpleDebugForm::setCaption(std::string_view text)
{
    setWindowTitle(vesper::fromLocal8Bit(text));
}

std::string TSimpleDebugForm::dumpFileName() const
{
    return vesper::toLocal8Bit(dumpEdit->text());
}

void TSimpleDebugForm::setDumpFileName(std::string_view name)
{
    dumpEdit->setText(vesper::fromLocal8Bit(name));
}

void TSimpleDebugForm::setColor(const QColor& color)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
    // Labels (and the find bar's check box) are drawn on the background.
    pal.setColor(QPalette::WindowText, vesper::readableTextColor(color));
    setPalette(pal);
    setAutoFillBackground(true);
}

vesper::StringList TSimpleDebugForm::historyEntries() const
{
    vesper::StringList entries;
    for (const QAction* action : thePopupMenu->actions())
        entries.append(action->data().toByteArray().toStdString());
    return entries;
}

std::string TSimpleDebugForm::memoText() const
{
    // The raw text, not toPlainText(): that one turns no-break spaces into
    // blanks and line separators inside a line into line breaks.
    QString text = debugMemo->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return vesper::toLocal8Bit(text);
}

std::string TSimpleDebugForm::freeDumpName(const std::string& name)
{
    const QString path = vesper::fromLocal8Bit(name);
    if (!QFileInfo::exists(path))
        return name;
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    QString stem = path.left(path.size() - suffix.size());
    // A name this function made counts up from the name it was made from.
    static const QRegularExpression counted(QStringLiteral("-\\d+$"));
    const QString base = QString(stem).remove(counted);
    if (base != stem && QFileInfo::exists(base + suffix))
        stem = base;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1-%2%3").arg(stem).arg(n).arg(suffix);
        if (!QFileInfo::exists(candidate))
            return vesper::toLocal8Bit(candidate);
    }
}

void TSimpleDebugForm::setTextLimits(int lines, int characters)
{
    lineLimit_ = std::max(1, lines);
    charLimit_ = std::max(1, characters);
    editAtEnd([this] { enforceTextLimit(); });
}

void TSimpleDebugForm::setColorRules(std::vector<ConsoleColorRule> rules)
{
    highlighter_->setRules(std::move(rules));
}

void TSimpleDebugForm::showStatus(const QString& text)
{
    statusLabel->setText(text);
    statusLabel->setToolTip(text);
}

void TSimpleDebugForm::dumpButtonClick()
{
    std::string name = dumpFileName();
    if (askDumpFile) {
        const std::optional<std::string> chosen = askDumpFile(freeDumpName(name));
        if (!chosen || chosen->empty())
            return;
        name = *chosen;
        setDumpFileName(name);
    }
    bool written = false;
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        if (out) {
            const std::string text = memoText();
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.close();
            written = !out.fail();
        }
    }
    const std::string report
        = (written ? ">> content dumped to file " : ">!> exception on dump to file ") + name;
    appendLine(report);
    showStatus(vesper::fromLocal8Bit(report));
}

void TSimpleDebugForm::clrBufButtonClick()
{
    // An emptied area holds no line at all, unlike a new one: the report
    // becomes its first line. A command being typed stays, on the next line.
    echoLength = 0;
    echoOwnsLine = false;
    debugMemo->clear();
    gapLines_ = 0;
    QTextCursor(debugMemo->document()).insertText(QStringLiteral(">> content cleared"));
    QTextBlock first = debugMemo->document()->firstBlock();
    setLineState(first, lineState(ConsoleLineState::Kind::Local, msOfDayNow()));
    restoreEcho(vesper::fromLocal8Bit(typedCommand));
    currentMatchStart = -1;
    if (!findBar->isHidden())
        refreshMatches();
    followEnd();
    Q_EMIT contentCleared();
}

void TSimpleDebugForm::closeButtonClick()
{
    ++closeRequests;
}

void TSimpleDebugForm::dumpEditDblClick()
{
    // An owner may name the dump by its whole path (in its log folder).
    const std::string name = dumpFileName();
    const std::string path
        = QDir::isAbsolutePath(vesper::fromLocal8Bit(name)) ? name : vesper::programFolder() + name;
    // The opener's answer is of no use here: a missing file or a desktop
    // without an opener leaves the console as it is.
    QDesktopServices::openUrl(QUrl::fromLocalFile(vesper::fromLocal8Bit(path)));
}

void TSimpleDebugForm::historyItemClick(QObject* sender)
{
    const auto* action = qobject_cast<QAction*>(sender);
    if (action == nullptr)
        return;
    // What was typed before stays shown but is no longer the command; the
    // chosen one is, on a line of its own at the end.
    echoLength = 0;
    echoOwnsLine = false;
    historyIndex = -1;
    typedCommand = action->data().toByteArray().toStdString();
    appendLine(typedCommand);
    echoLength = static_cast<int>(vesper::fromLocal8Bit(typedCommand).size());
    echoOwnsLine = true;
    followEnd();
}

void TSimpleDebugForm::AddToHistory(const std::string& text)
{
    if (text.empty())
        return;
    const QList<QAction*> actions = thePopupMenu->actions();
    for (const QAction* action : actions) {
        if (action->data().toByteArray().toStdString() == text)
            return;
    }
    if (actions.size() >= maxHistoryEntries) {
        QAction* oldest = actions.last();
        thePopupMenu->removeAction(oldest);
        delete oldest;
    }
    const QString shown = vesper::fromLocal8Bit(text);
    auto* entry = new QAction(menuCaption(shown), this);
    entry->setToolTip(shown);
    entry->setStatusTip(shown);
    entry->setData(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    connect(entry, &QAction::triggered, this, [this, entry] { historyItemClick(entry); });
    thePopupMenu->insertAction(actions.isEmpty() ? nullptr : thePopupMenu->actions().first(), entry);
}

void TSimpleDebugForm::recallHistory(int step)
{
    const vesper::StringList entries = historyEntries();
    const int next = std::clamp(historyIndex + step, -1, entries.count() - 1);
    if (next == historyIndex)
        return;
    if (historyIndex == -1)
        draftCommand = typedCommand;
    historyIndex = next;
    replaceTypedCommand(next == -1 ? draftCommand : entries.get(next));
}

void TSimpleDebugForm::replaceTypedCommand(const std::string& text)
{
    editAtEnd([&] {
        takeEcho();
        typedCommand = text;
        restoreEcho(vesper::fromLocal8Bit(typedCommand));
        enforceTextLimit();
    });
    followEnd();
}

void TSimpleDebugForm::closeEvent(QCloseEvent* event)
{
    ++closeRequests;
    event->ignore();
}

void TSimpleDebugForm::keyPressEvent(QKeyEvent* event)
{
    // Find is the window's own wherever the focus is; other keys that a
    // focused control passed on (Enter in dumpEdit) are not.
    if (event->matches(QKeySequence::Find)) {
        openFindBar();
        return;
    }
    if (event->matches(QKeySequence::FindNext) || event->matches(QKeySequence::FindPrevious)) {
        handleViewKey(*event);
        return;
    }
    const QWidget* focused = focusWidget();
    if ((focused == nullptr || focused == this) && handleKeyEvent(*event))
        return;
    QWidget::keyPressEvent(event);
}

void TSimpleDebugForm::contextMenuEvent(QContextMenuEvent* event)
{
    if (!thePopupMenu->isEmpty())
        thePopupMenu->popup(event->globalPos());
    event->accept();
}

void TSimpleDebugForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool TSimpleDebugForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == debugMemo && event->type() == QEvent::KeyPress) {
        // Seen before the text area: what the console handles goes no further.
        if (handleKeyEvent(*static_cast<QKeyEvent*>(event)))
            return true;
    } else if (watched == debugMemo && event->type() == QEvent::InputMethod) {
        // Characters composed by an input method (dead keys, compose
        // sequences) are typed characters too, though no key press carries them.
        typeCharacters(static_cast<QInputMethodEvent*>(event)->commitString());
        return true;
    } else if (watched == dumpEdit && event->type() == QEvent::MouseButtonDblClick) {
        dumpEditDblClick();
    } else if (watched == findEdit && event->type() == QEvent::KeyPress) {
        if (handleFindKey(*static_cast<QKeyEvent*>(event)))
            return true;
    } else if (watched == followLabel && event->type() == QEvent::MouseButtonPress) {
        followEnd();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool TSimpleDebugForm::handleFindKey(const QKeyEvent& event)
{
    const bool backwards = event.modifiers() & Qt::ShiftModifier;
    if (event.key() == Qt::Key_Escape) {
        closeFindBar();
    } else if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) {
        backwards ? findPrevious() : findNext();
    } else if (event.matches(QKeySequence::FindNext)) {
        findNext();
    } else if (event.matches(QKeySequence::FindPrevious)) {
        findPrevious();
    } else if (event.matches(QKeySequence::Find)) {
        findEdit->selectAll();
    } else {
        return false;
    }
    return true;
}

bool TSimpleDebugForm::handleViewKey(const QKeyEvent& event)
{
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods == Qt::ControlModifier;
    if (event.matches(QKeySequence::FindNext) || event.matches(QKeySequence::FindPrevious)) {
        if (findBar->isHidden())
            openFindBar();
        findStep(event.matches(QKeySequence::FindNext));
        return true;
    }
    // Plus is Shift with "=" on many keyboards.
    const bool ctrlMaybeShift = (mods & ~Qt::ShiftModifier) == Qt::ControlModifier;
    if (ctrlMaybeShift && (event.key() == Qt::Key_Plus || event.key() == Qt::Key_Equal)) {
        zoomBy(1);
    } else if (ctrl && event.key() == Qt::Key_Minus) {
        zoomBy(-1);
    } else if (ctrl && event.key() == Qt::Key_0) {
        setZoomSteps(0);
    } else if (event.key() == Qt::Key_End && (mods == Qt::NoModifier || ctrl)) {
        followEnd();
    } else if (event.key() == Qt::Key_Home && ctrl) {
        setFollowing(false);
        debugMemo->verticalScrollBar()->setValue(0);
    } else if (event.key() == Qt::Key_PageUp && mods == Qt::NoModifier) {
        scrollPage(-1);
    } else if (event.key() == Qt::Key_PageDown && mods == Qt::NoModifier) {
        scrollPage(1);
    } else {
        // Other moves (with Shift they extend a selection) are the text
        // area's; a page up leaves the end.
        if (event.key() == Qt::Key_PageUp)
            setFollowing(false);
        return false;
    }
    return true;
}

bool TSimpleDebugForm::handleKeyEvent(const QKeyEvent& event)
{
    if (event.matches(QKeySequence::Find)) {
        openFindBar();
        return true;
    }
    if (handleViewKey(event))
        return true;
    if (!findBar->isHidden()
        && (event.key() == Qt::Key_Escape || event.matches(QKeySequence::FindNext)
            || event.matches(QKeySequence::FindPrevious)))
        return handleFindKey(event);
    if (event.matches(QKeySequence::Paste)) {
        // Pasting types the clipboard's first line.
        const QString text = QGuiApplication::clipboard()->text();
        typeCharacters(text.left(text.indexOf(QLatin1Char('\n'))));
        return true;
    }
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool plain = (mods & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        debugMemoKeyPress(QStringLiteral("\r"));
        return true;
    case Qt::Key_Backspace:
        debugMemoKeyPress(QStringLiteral("\b"));
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (!plain)
            return false;
        recallHistory(event.key() == Qt::Key_Up ? 1 : -1);
        return true;
    default:
        break;
    }
    // Only keys that type a character count: shortcuts, Tab, Escape, Delete
    // and the navigation keys carry control characters or nothing at all,
    // and are left to the text area (selecting, copying, moving around).
    // (Ctrl with Alt is AltGr on some desktops and does type.)
    if ((mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier))
        return false;
    const QString text = event.text();
    const bool types = std::any_of(
        text.begin(), text.end(), [](QChar ch) { return ch.unicode() >= 0x20 && ch.unicode() != 0x7F; });
    if (!types)
        return false;
    typeCharacters(text);
    return true;
}

void TSimpleDebugForm::typeCharacters(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            continue;
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            debugMemoKeyPress(text.mid(i, 2));
            ++i;
        } else {
            debugMemoKeyPress(QString(ch));
        }
    }
}

void TSimpleDebugForm::debugMemoKeyPress(const QString& key)
{
    if (key == QStringLiteral("\n"))
        return;
    if (key == QStringLiteral("\r")) {
        commandQueue.append(typedCommand);
        typedCommand.clear();
        historyIndex = -1;
        draftCommand.clear();
        // The command stays on its line; the next one starts a new line.
        editAtEnd([this] {
            QTextCursor end = endCursor();
            QTextBlock command = end.block();
            setLineState(command, lineState(ConsoleLineState::Kind::Local, msOfDayNow()));
            end.insertText(QStringLiteral("\n"));
            QTextBlock next = end.block();
            setLineState(next, lineState(ConsoleLineState::Kind::Gap, std::nullopt));
            echoLength = 0;
            echoOwnsLine = false;
            enforceTextLimit();
        });
    } else if (key == QStringLiteral("\b")) {
        if (typedCommand.empty())
            return;
        dropLastCharacter(typedCommand);
        editAtEnd([this] {
            const int kept = static_cast<int>(vesper::fromLocal8Bit(typedCommand).size());
            const int end = debugMemo->document()->characterCount() - 1;
            QTextCursor cursor(debugMemo->document());
            cursor.setPosition(std::max(0, end - (echoLength - kept)));
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            echoLength = kept;
        });
    } else {
        typedCommand += vesper::toLocal8Bit(key);
        editAtEnd([this, &key] {
            // After output or a report without a line of its own, typing
            // starts a new line.
            QTextCursor end = endCursor();
            if (echoLength == 0 && !echoOwnsLine && !end.block().text().isEmpty()) {
                end.insertText(QStringLiteral("\n"));
                echoOwnsLine = true;
            }
            QTextBlock line = end.block();
            if (kindOf(line) != ConsoleLineState::Kind::Local)
                setLineState(line, lineState(ConsoleLineState::Kind::Local, std::nullopt));
            end.insertText(key);
            echoLength += static_cast<int>(key.size());
            enforceTextLimit();
        });
    }
    // Matches in the command line come and go with its characters.
    if (!findBar->isHidden())
        extendMatches(std::max(0, endCursor().block().position() - matchLength));
    followEnd();
}

QTextCursor TSimpleDebugForm::endCursor() const
{
    QTextCursor end(debugMemo->document());
    end.movePosition(QTextCursor::End);
    return end;
}

QString TSimpleDebugForm::takeEcho()
{
    QTextCursor cursor = endCursor();
    // The echo never reaches past its line (the text limit may have cut it).
    const int length = std::min(echoLength, cursor.positionInBlock());
    // A line that only the typing made goes with it, so the text is laid
    // out as if nothing had been typed.
    const bool withLine = echoOwnsLine && length == cursor.positionInBlock() && cursor.block().position() > 0;
    echoLength = 0;
    echoOwnsLine = false;
    cursor.setPosition(cursor.position() - length - (withLine ? 1 : 0), QTextCursor::KeepAnchor);
    if (!cursor.hasSelection())
        return {};
    QString echo = cursor.selectedText();
    cursor.removeSelectedText();
    if (withLine) {
        echo.remove(0, 1);
    } else if (QTextBlock line = cursor.block(); line.text().isEmpty()) {
        // The empty line the typing took is an empty line between polls again.
        setLineState(line, lineState(ConsoleLineState::Kind::Gap, std::nullopt));
    }
    return echo;
}

void TSimpleDebugForm::restoreEcho(const QString& echo)
{
    if (echo.isEmpty())
        return;
    QTextCursor end = endCursor();
    if (!end.block().text().isEmpty()) {
        end.insertText(QStringLiteral("\n"));
        echoOwnsLine = true;
    }
    QTextBlock line = end.block();
    if (kindOf(line) != ConsoleLineState::Kind::Local)
        setLineState(line, lineState(ConsoleLineState::Kind::Local, std::nullopt));
    end.insertText(echo);
    echoLength = static_cast<int>(echo.size());
}

template <typename Edit> void TSimpleDebugForm::editAtEnd(Edit edit)
{
    QScrollBar* vertical = debugMemo->verticalScrollBar();
    QScrollBar* horizontal = debugMemo->horizontalScrollBar();
    const int top = vertical->value();
    const int left = horizontal->value();
    const QTextCursor user = debugMemo->textCursor();
    const int anchor = user.anchor();
    const int position = user.position();
    removedTopChars = 0;
    removedTopLines = 0;
    const bool wasMoving = movingView;
    movingView = true;

    edit();

    QTextDocument* doc = debugMemo->document();
    const int length = doc->characterCount() - 1;
    const auto shifted = [&](int at) { return std::clamp(at - removedTopChars, 0, length); };
    // Text added at the end would stretch a selection that reaches the end:
    // the selection stays what the user made it.
    if (anchor != position) {
        const QTextCursor now = debugMemo->textCursor();
        if (now.anchor() != shifted(anchor) || now.position() != shifted(position)) {
            QTextCursor kept(doc);
            kept.setPosition(shifted(anchor));
            kept.setPosition(shifted(position), QTextCursor::KeepAnchor);
            debugMemo->setTextCursor(kept);
        }
    }
    if (currentMatchStart >= 0)
        currentMatchStart = currentMatchStart >= removedTopChars ? currentMatchStart - removedTopChars : -1;
    vertical->setValue(following ? vertical->maximum() : std::max(0, top - removedTopLines));
    horizontal->setValue(left);
    movingView = wasMoving;
}

void TSimpleDebugForm::appendLine(std::string_view line)
{
    std::vector<NewLine> lines;
    lines.push_back({ vesper::fromLocal8Bit(line), lineState(ConsoleLineState::Kind::Local, msOfDayNow()) });
    appendLines(std::move(lines));
}

void TSimpleDebugForm::setLineState(QTextBlock& block, int state)
{
    const bool wasGap = block.userState() >= 0 && kindOf(block) == ConsoleLineState::Kind::Gap;
    const bool isGap = ConsoleLineState::decode(state).kind == ConsoleLineState::Kind::Gap;
    gapLines_ += (isGap ? 1 : 0) - (wasGap ? 1 : 0);
    block.setUserState(state);
}

void TSimpleDebugForm::appendLines(std::vector<NewLine> lines)
{
    // Lines that the limits would cut at once are never laid out: walking
    // back from the newest, stop once the kept ones alone fill the text
    // area. This keeps a poll's cost bounded by the limits, however many
    // lines waited. keptLength is the length of the kept lines joined by
    // line breaks.
    std::size_t first = lines.size();
    qsizetype keptLength = -1;
    int keptLines = 0;
    while (first > 0 && keptLength < charLimit_ && keptLines < lineLimit_) {
        --first;
        keptLength += lines[first].text.size() + 1;
        if (ConsoleLineState::decode(lines[first].state).kind != ConsoleLineState::Kind::Gap)
            ++keptLines;
    }
    const bool fillsAll = keptLength >= charLimit_ || keptLines >= lineLimit_;

    int searchFrom = 0;
    editAtEnd([&] {
        const QString echo = takeEcho();
        QTextDocument* doc = debugMemo->document();
        searchFrom = fillsAll ? 0 : doc->characterCount() - 1;
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        QStringList texts;
        texts.reserve(static_cast<qsizetype>(lines.size() - first));
        for (std::size_t i = first; i < lines.size(); ++i)
            texts.append(lines[i].text);
        QString text = texts.join(QLatin1Char('\n'));
        int firstNew = 0;
        if (fillsAll) {
            removedTopChars = doc->characterCount() - 1;
            removedTopLines = debugMemo->verticalScrollBar()->maximum() + 1;
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
            gapLines_ = 0;
        } else {
            // The area always holds at least one line, if only the empty one a
            // new console starts with: new lines go after it.
            cursor.movePosition(QTextCursor::End);
            text.prepend(QLatin1Char('\n'));
            firstNew = doc->blockCount();
        }
        cursor.insertText(text);
        // Kind, time and filter are settled within the edit, so the colours
        // and the layout see each new line once, as it will stay.
        QTextBlock block = doc->findBlockByNumber(firstNew);
        for (std::size_t i = first; i < lines.size() && block.isValid(); ++i, block = block.next()) {
            block.setUserState(-1);
            setLineState(block, lines[i].state);
            block.setVisible(passesFilter(block));
        }
        // The line that was last is no longer exempt from the filter.
        if (firstNew > 0) {
            QTextBlock before = doc->findBlockByNumber(firstNew - 1);
            before.setVisible(passesFilter(before));
        }
        cursor.endEditBlock();
        restoreEcho(echo);
        enforceTextLimit();
    });
    showFollowState();
    // Matches are looked for in the new text only.
    if (!findBar->isHidden())
        extendMatches(std::max(0, searchFrom - removedTopChars - matchLength));
}

void TSimpleDebugForm::enforceTextLimit()
{
    QTextDocument* doc = debugMemo->document();
    int excessLines = doc->blockCount() - gapLines_ - lineLimit_;
    const int excessChars = doc->characterCount() - 1 - charLimit_;
    // Lines go in batches of a sixteenth of the limit, not a few every
    // poll: the document compacts its storage, copying all of its text,
    // once enough text was removed from it, and with 100,000 lines held
    // that copy every poll took a third of the window's time (measured).
    if (excessLines <= lineLimit_ / 16)
        excessLines = 0;
    if (excessLines <= 0 && excessChars <= 0)
        return;
    // Whole lines go from the top: enough for the line limit, and up to the
    // first line that starts at or after the excess characters. A line longer
    // than the whole character limit could never be kept whole: it loses its
    // oldest characters instead of vanishing.
    QTextBlock block = doc->firstBlock();
    int linesGone = 0;
    int visibleGone = 0;
    int gapsGone = 0;
    const auto drop = [&] {
        if (kindOf(block) == ConsoleLineState::Kind::Gap && block.userState() >= 0)
            ++gapsGone;
        else
            ++linesGone;
        if (block.isVisible())
            ++visibleGone;
        block = block.next();
    };
    while (block.next().isValid() && linesGone < excessLines)
        drop();
    int cut = block.position();
    if (excessChars > 0 && cut < excessChars) {
        const QTextBlock straddling = doc->findBlock(excessChars);
        while (block.next().isValid() && block.blockNumber() < straddling.blockNumber())
            drop();
        cut = block.position();
        if (cut < excessChars) {
            const bool tooLong = block.length() - 1 > charLimit_;
            if (tooLong || !block.next().isValid()) {
                cut = excessChars;
            } else {
                drop();
                cut = block.position();
            }
        }
    }
    if (cut <= 0)
        return;
    QTextCursor cursor(doc);
    cursor.setPosition(cut, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    gapLines_ -= gapsGone;
    removedTopChars += cut;
    removedTopLines += visibleGone;
    if (!matchStarts.empty()) {
        // Matches in the lines gone go with them; the others move up.
        const auto kept = std::lower_bound(matchStarts.begin(), matchStarts.end(), cut);
        matchStarts.erase(matchStarts.begin(), kept);
        for (int& start : matchStarts)
            start -= cut;
    }
}

bool TSimpleDebugForm::passesFilter(const QTextBlock& block) const
{
    if (!filter_.active() || !block.next().isValid())
        return true;
    const ConsoleLineState::Kind kind = kindOf(block);
    if (block.userState() >= 0
        && (kind == ConsoleLineState::Kind::Mark || kind == ConsoleLineState::Kind::Local))
        return true;
    return filter_.accepts(block.text());
}

int TSimpleDebugForm::shownLineCount() const
{
    int shown = 0;
    for (QTextBlock block = debugMemo->document()->firstBlock(); block.isValid(); block = block.next())
        shown += block.isVisible() ? 1 : 0;
    return shown;
}

void TSimpleDebugForm::setFilter(const QString& text, bool regularExpression)
{
    const QSignalBlocker blockRegex(filterRegexBox);
    filterRegexBox->setChecked(regularExpression);
    filterEdit->setText(text);
    applyFilter();
}

void TSimpleDebugForm::applyFilter()
{
    filterDelay->stop();
    const bool wasActive = filter_.active();
    filter_ = ConsoleFilter(filterEdit->text(), filterRegexBox->isChecked());
    filterEdit->setToolTip(filter_.error());
    QPalette pal = filterEdit->palette();
    pal.setColor(
        QPalette::Text, filter_.error().isEmpty() ? palette().color(QPalette::Text) : QColor(Qt::red));
    filterEdit->setPalette(pal);

    QTextDocument* doc = debugMemo->document();
    // The line at the top of the view before the filter stays there, or the
    // first shown one after it, while the user does not scroll: clearing the
    // filter returns to the same place. The cursor moves with the text.
    if (!wasActive || filterAnchor.isNull())
        filterAnchor = QTextCursor(debugMemo->topBlock());
    const int topNumber = doc->findBlock(filterAnchor.position()).blockNumber();
    if (!filter_.active())
        filterAnchor = QTextCursor();
    bool changed = false;
    for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
        const bool show = passesFilter(block);
        if (show != block.isVisible()) {
            block.setVisible(show);
            changed = true;
        }
    }
    if (!changed)
        return;
    QScrollBar* vertical = debugMemo->verticalScrollBar();
    const bool wasMoving = movingView;
    movingView = true;
    doc->markContentsDirty(0, doc->characterCount());
    if (following) {
        vertical->setValue(vertical->maximum());
    } else {
        QTextBlock top = doc->findBlockByNumber(topNumber);
        while (top.isValid() && !top.isVisible())
            top = top.next();
        vertical->setValue(top.isValid() ? top.firstLineNumber() : vertical->maximum());
    }
    movingView = wasMoving;
    debugMemo->viewport()->update();
    if (!findBar->isHidden())
        refreshMatches();
}

void TSimpleDebugForm::keepDarkOrLight()
{
    highlighter_->setDarkBackground(debugMemo->palette().color(QPalette::Base).lightness() < 128);
}

void TSimpleDebugForm::zoomBy(int steps)
{
    setZoomSteps(zoom_ + steps);
}

void TSimpleDebugForm::scrollPage(int direction)
{
    // Up is a move away from the end, even where there is nothing above;
    // down reaches the end, and follows, only if the view gets there.
    if (direction < 0)
        setFollowing(false);
    QScrollBar* vertical = debugMemo->verticalScrollBar();
    vertical->triggerAction(
        direction < 0 ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd);
}

void TSimpleDebugForm::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && debugMemo != nullptr)
        keepDarkOrLight();
}

void TSimpleDebugForm::setZoomSteps(int steps)
{
    debugMemo->setZoomSteps(steps);
    zoom_ = debugMemo->zoomSteps();
}

void TSimpleDebugForm::setTimeColumnShown(bool shown)
{
    timeShown_ = shown;
    debugMemo->setTimeColumnShown(shown);
    if (timeBox->isChecked() != shown)
        timeBox->setChecked(shown);
}

void TSimpleDebugForm::followEnd()
{
    QScrollBar* vertical = debugMemo->verticalScrollBar();
    const bool wasMoving = movingView;
    movingView = true;
    vertical->setValue(vertical->maximum());
    movingView = wasMoving;
    setFollowing(true);
    if (!findBar->isHidden() && !movingView)
        showMatches();
}

void TSimpleDebugForm::setFollowing(bool follow)
{
    if (follow)
        unseenLines = 0;
    if (follow == following && follow)
        return;
    following = follow;
    showFollowState();
}

void TSimpleDebugForm::showFollowState()
{
    const QString text = following ? QStringLiteral("following")
                                   : QStringLiteral("paused \u2014 %1 new lines").arg(unseenLines);
    if (followLabel->text() != text)
        followLabel->setText(text);
}

// ---- find ------------------------------------------------------------

void TSimpleDebugForm::openFindBar()
{
    if (findBar->isHidden()) {
        searchFromEnd = false;
        // A selection within one line is what the user wants to find.
        const QString selected = debugMemo->textCursor().selectedText();
        if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator))
            findEdit->setText(selected);
        findBar->show();
        relayout();
        refreshMatches();
    }
    findEdit->setFocus();
    findEdit->selectAll();
}

void TSimpleDebugForm::closeFindBar()
{
    if (findBar->isHidden())
        return;
    findBar->hide();
    matchStarts.clear();
    currentMatchStart = -1;
    debugMemo->setExtraSelections({});
    relayout();
    debugMemo->setFocus();
}

int TSimpleDebugForm::currentMatchIndex() const
{
    const auto at = std::lower_bound(matchStarts.begin(), matchStarts.end(), currentMatchStart);
    return at != matchStarts.end() && *at == currentMatchStart ? static_cast<int>(at - matchStarts.begin())
                                                               : -1;
}

void TSimpleDebugForm::findNext()
{
    findStep(true);
}

void TSimpleDebugForm::findPrevious()
{
    findStep(false);
}

void TSimpleDebugForm::findStep(bool forward)
{
    if (matchStarts.empty())
        return;
    const bool fromEnd = following;
    searchFromEnd = false;
    // A find jump is a move away from the end, even to a match near it.
    setFollowing(false);
    const int last = static_cast<int>(matchStarts.size()) - 1;
    if (fromEnd) {
        selectMatch(last);
        return;
    }
    const int viewTop = debugMemo->cursorForPosition(QPoint(0, 0)).block().position();
    const QTextBlock bottom
        = debugMemo->cursorForPosition(QPoint(0, debugMemo->viewport()->height() - 1)).block();
    const int viewEnd = bottom.position() + bottom.length();
    const bool currentInView
        = currentMatchStart >= 0 && currentMatchStart >= viewTop && currentMatchStart < viewEnd;
    if (forward) {
        const int from = currentInView ? currentMatchStart + 1 : viewTop;
        const auto at = std::lower_bound(matchStarts.begin(), matchStarts.end(), from);
        selectMatch(at == matchStarts.end() ? 0 : static_cast<int>(at - matchStarts.begin()));
    } else {
        const int before = currentInView ? currentMatchStart : viewEnd;
        const auto at = std::lower_bound(matchStarts.begin(), matchStarts.end(), before);
        selectMatch(at == matchStarts.begin() ? last : static_cast<int>(at - matchStarts.begin()) - 1);
    }
}

void TSimpleDebugForm::selectMatch(int index)
{
    setFollowing(false);
    currentMatchStart = matchStarts[static_cast<std::size_t>(index)];
    // The match becomes the selection, ready to be copied, and comes into
    // view; the view stays paused there, also when the match is near the end.
    QTextCursor match(debugMemo->document());
    match.setPosition(currentMatchStart);
    match.setPosition(currentMatchStart + matchLength, QTextCursor::KeepAnchor);
    const bool wasMoving = movingView;
    movingView = true;
    debugMemo->setTextCursor(match);
    debugMemo->ensureCursorVisible();
    movingView = wasMoving;
    showMatches();
}

void TSimpleDebugForm::refreshMatches()
{
    matchStarts.clear();
    extendMatches(0);
}

void TSimpleDebugForm::extendMatches(int from)
{
    matchStarts.erase(std::lower_bound(matchStarts.begin(), matchStarts.end(), from), matchStarts.end());
    const QString needle = findEdit->text();
    matchLength = static_cast<int>(needle.size());
    if (!needle.isEmpty() && !findBar->isHidden()) {
        // Document positions are positions in its raw text: each line break
        // is one character there too.
        QTextCursor range(debugMemo->document());
        range.setPosition(from);
        range.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        const QString text = from == 0 ? debugMemo->document()->toRawText() : range.selectedText();
        const Qt::CaseSensitivity sensitivity
            = findCaseBox->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
        QTextBlock block;
        for (qsizetype at = text.indexOf(needle, 0, sensitivity); at >= 0;
             at = text.indexOf(needle, at + needle.size(), sensitivity)) {
            const int position = from + static_cast<int>(at);
            // Only what the filter shows is searched.
            if (!block.isValid() || position >= block.position() + block.length())
                block = debugMemo->document()->findBlock(position);
            if (block.isVisible())
                matchStarts.push_back(position);
        }
    }
    if (currentMatchIndex() < 0)
        currentMatchStart = -1;
    showMatches();
}

void TSimpleDebugForm::showMatches()
{
    // Only the matches in view are painted: with thousands of matches in
    // the held text, highlighting them all would cost every poll.
    QList<QTextEdit::ExtraSelection> selections;
    if (!matchStarts.empty()) {
        const QTextBlock first = debugMemo->cursorForPosition(QPoint(0, 0)).block();
        const QTextBlock last
            = debugMemo->cursorForPosition(QPoint(0, debugMemo->viewport()->height() - 1)).block();
        const int from = first.position();
        const int to = last.position() + last.length();
        QTextCharFormat any;
        any.setBackground(QColor(255, 226, 92));
        any.setForeground(QColor(Qt::black));
        QTextCharFormat current = any;
        current.setBackground(QColor(255, 140, 0));
        auto at = std::lower_bound(matchStarts.begin(), matchStarts.end(), from - matchLength);
        for (; at != matchStarts.end() && *at < to; ++at) {
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(debugMemo->document());
            selection.cursor.setPosition(*at);
            selection.cursor.setPosition(*at + matchLength, QTextCursor::KeepAnchor);
            selection.format = *at == currentMatchStart ? current : any;
            selections.append(selection);
        }
    }
    debugMemo->setExtraSelections(selections);

    QString count;
    const int total = findMatchCount();
    if (!findEdit->text().isEmpty()) {
        const int index = currentMatchIndex();
        if (total == 0)
            count = QStringLiteral("no match");
        else if (index >= 0)
            count = QStringLiteral("%1 of %2").arg(index + 1).arg(total);
        else
            count = total == 1 ? QStringLiteral("1 match") : QStringLiteral("%1 matches").arg(total);
    }
    findCountLabel->setText(count);
}

// The meta-object code of the class joins this translation unit: compiled
// on its own it would parse the same Qt headers a second time.
#include "moc_TSimpleDebugForm.cpp"
