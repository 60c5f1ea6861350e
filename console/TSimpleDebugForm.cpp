#include "TSimpleDebugForm.h"

#include "LocalText.h"
#include "ProgramPath.h"
#include "ReadableText.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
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
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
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

// A push button that leaves the keyboard focus where it is: a click on it
// must not take typing away from the text.
QPushButton* makeButton(const QString& text, const char* name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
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

    debugMemo = new QPlainTextEdit(this);
    debugMemo->setObjectName(QStringLiteral("debugMemo"));
    debugMemo->setGeometry(0, 10, 946, 346);
    debugMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    debugMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    debugMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    debugMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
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

    followLabel = new QLabel(this);
    followLabel->setObjectName(QStringLiteral("followLabel"));
    followLabel->setToolTip(QStringLiteral("click to follow the end again"));
    followLabel->installEventFilter(this);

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

    // Scrolling away from the end pauses following, scrolling back to the
    // end resumes it; the console's own moves of the view decide nothing.
    QScrollBar* vertical = debugMemo->verticalScrollBar();
    connect(vertical, &QScrollBar::valueChanged, this, [this, vertical](int value) {
        if (!movingView)
            setFollowing(value >= vertical->maximum());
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

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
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
    findCaseBox = new QCheckBox(QStringLiteral("match case"), findBar);
    findCaseBox->setObjectName(QStringLiteral("findCaseBox"));
    findCaseBox->setFocusPolicy(Qt::NoFocus);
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
    // At the initial size these are the window's design positions.
    const int memoHeight = std::max(40, h - 79 - (findOpen ? findBarHeight + 4 : 0));
    debugMemo->setGeometry(0, 10, w - 3, memoHeight);
    if (findOpen)
        findBar->setGeometry(4, 10 + memoHeight + 2, w - 11, findBarHeight);
    DbgDumpLabel->move(0, h - 61);
    dumpEdit->setGeometry(0, h - 39, 375, 24);
    dumpButton->setGeometry(385, h - 40, 93, 31);
    clrBufButton->setGeometry(512, h - 40, 92, 31);
    optCommentLabel->setGeometry(632, h - 33, 3, 16);
    closeButton->setGeometry(w - 96, h - 40, 92, 31);
    followLabel->setGeometry(640, h - 33, std::max(0, closeButton->x() - 8 - 640), 16);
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
    if (!pendingLines.empty()) {
        if (!following)
            unseenLines += pendingLines.count();
        appendLines(pendingLines.lines(), true);
        pendingLines.clear();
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

void TSimpleDebugForm::dumpButtonClick()
{
    const std::string name = dumpFileName();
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
    appendLine((written ? ">> content dumped to file " : ">!> exception on dump to file ") + name);
}

void TSimpleDebugForm::clrBufButtonClick()
{
    // An emptied area holds no line at all, unlike a new one: the report
    // becomes its first line. A command being typed stays, on the next line.
    echoLength = 0;
    echoOwnsLine = false;
    debugMemo->clear();
    QTextCursor(debugMemo->document()).insertText(QStringLiteral(">> content cleared"));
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
    const std::string path = vesper::programFolder() + dumpFileName();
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

bool TSimpleDebugForm::handleKeyEvent(const QKeyEvent& event)
{
    if (event.matches(QKeySequence::Find)) {
        openFindBar();
        return true;
    }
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
            endCursor().insertText(QStringLiteral("\n"));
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
            end.insertText(key);
            echoLength += static_cast<int>(key.size());
            enforceTextLimit();
        });
    }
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
    if (withLine)
        echo.remove(0, 1);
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
    removedTopBlocks = 0;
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
    vertical->setValue(following ? vertical->maximum() : std::max(0, top - removedTopBlocks));
    horizontal->setValue(left);
    movingView = wasMoving;
}

void TSimpleDebugForm::appendLine(std::string_view line)
{
    appendLines({ std::string(line) }, false);
}

void TSimpleDebugForm::appendLines(const std::vector<std::string>& lines, bool trailingEmptyLine)
{
    // Lines that the limit would cut at once are never laid out: walking back
    // from the newest, stop once the kept ones alone fill the text area. This
    // keeps a poll's cost bounded by the limit, however many lines waited.
    // keptLength is the length of the kept lines joined by line breaks.
    QStringList kept;
    qsizetype keptLength = -1;
    if (trailingEmptyLine) {
        kept.append(QString());
        keptLength = 0;
    }
    for (auto it = lines.rbegin(); it != lines.rend() && keptLength < maxTextLength; ++it) {
        kept.append(vesper::fromLocal8Bit(*it));
        keptLength += kept.last().size() + 1;
    }
    std::reverse(kept.begin(), kept.end());

    editAtEnd([&] {
        const QString echo = takeEcho();
        QTextDocument* doc = debugMemo->document();
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        QString text = kept.join(QLatin1Char('\n'));
        if (keptLength >= maxTextLength) {
            removedTopChars = doc->characterCount() - 1;
            removedTopBlocks = doc->blockCount();
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
        } else {
            // The area always holds at least one line, if only the empty one a
            // new console starts with: new lines go after it.
            cursor.movePosition(QTextCursor::End);
            text.prepend(QLatin1Char('\n'));
        }
        cursor.insertText(text);
        cursor.endEditBlock();
        restoreEcho(echo);
        enforceTextLimit();
    });
    if (!following && !trailingEmptyLine)
        unseenLines += static_cast<int>(lines.size());
    showFollowState();
    if (!findBar->isHidden())
        refreshMatches();
}

void TSimpleDebugForm::enforceTextLimit()
{
    QTextDocument* doc = debugMemo->document();
    const int length = doc->characterCount() - 1;
    if (length <= maxTextLength)
        return;
    // Whole lines go from the top, up to the first line that starts at or
    // after the excess. A line longer than the whole limit could never be
    // kept whole: it loses its oldest characters instead of vanishing.
    const int excess = length - maxTextLength;
    const QTextBlock block = doc->findBlock(excess);
    int cut = block.position();
    if (cut < excess) {
        const bool tooLong = block.length() - 1 > maxTextLength;
        cut = (tooLong || !block.next().isValid()) ? excess : block.next().position();
    }
    const int blocksBefore = doc->blockCount();
    QTextCursor cursor(doc);
    cursor.setPosition(cut, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    removedTopChars += cut;
    removedTopBlocks += blocksBefore - doc->blockCount();
}

void TSimpleDebugForm::setZoomSteps(int steps)
{
    zoom_ = steps;
}

void TSimpleDebugForm::setTimeColumnShown(bool shown)
{
    timeShown_ = shown;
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
    if (matchStarts.empty())
        return;
    // From the current match, or else from the top of the view; past the
    // last match it starts again at the first.
    const int from = currentMatchStart >= 0 ? currentMatchStart + 1
                                            : debugMemo->cursorForPosition(QPoint(0, 0)).block().position();
    const auto at = std::lower_bound(matchStarts.begin(), matchStarts.end(), from);
    selectMatch(at == matchStarts.end() ? 0 : static_cast<int>(at - matchStarts.begin()));
}

void TSimpleDebugForm::findPrevious()
{
    if (matchStarts.empty())
        return;
    const int before = currentMatchStart >= 0
        ? currentMatchStart
        : debugMemo->cursorForPosition(QPoint(0, debugMemo->viewport()->height() - 1)).block().position() + 1;
    const auto at = std::lower_bound(matchStarts.begin(), matchStarts.end(), before);
    selectMatch(at == matchStarts.begin() ? static_cast<int>(matchStarts.size()) - 1
                                          : static_cast<int>(at - matchStarts.begin()) - 1);
}

void TSimpleDebugForm::selectMatch(int index)
{
    currentMatchStart = matchStarts[static_cast<std::size_t>(index)];
    // The match becomes the selection, ready to be copied, and comes into view.
    QTextCursor match(debugMemo->document());
    match.setPosition(currentMatchStart);
    match.setPosition(currentMatchStart + matchLength, QTextCursor::KeepAnchor);
    debugMemo->setTextCursor(match);
    debugMemo->ensureCursorVisible();
    showMatches();
}

void TSimpleDebugForm::refreshMatches()
{
    matchStarts.clear();
    const QString needle = findEdit->text();
    matchLength = static_cast<int>(needle.size());
    if (!needle.isEmpty() && !findBar->isHidden()) {
        // Document positions are positions in its raw text: each line break
        // is one character there too.
        const QString text = debugMemo->document()->toRawText();
        const Qt::CaseSensitivity sensitivity
            = findCaseBox->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
        for (qsizetype at = text.indexOf(needle, 0, sensitivity); at >= 0;
             at = text.indexOf(needle, at + needle.size(), sensitivity))
            matchStarts.push_back(static_cast<int>(at));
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
