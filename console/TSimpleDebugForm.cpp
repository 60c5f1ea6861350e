#include "TSimpleDebugForm.h"

#include "ProgramPath.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <fstream>

namespace {

QString fromBytes(std::string_view bytes)
{
    return QString::fromLocal8Bit(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string toBytes(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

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
    setFixedSize(949, 425);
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

    dumpButton = new QPushButton(QStringLiteral("dumpBuffer"), this);
    dumpButton->setObjectName(QStringLiteral("dumpButton"));
    dumpButton->setGeometry(385, 385, 93, 31);

    clrBufButton = new QPushButton(QStringLiteral("ClrBuffer"), this);
    clrBufButton->setObjectName(QStringLiteral("clrBufButton"));
    clrBufButton->setGeometry(512, 385, 92, 31);

    optCommentLabel = new QLabel(this);
    optCommentLabel->setObjectName(QStringLiteral("optCommentLabel"));
    optCommentLabel->setGeometry(632, 392, 3, 16);

    closeButton = new QPushButton(QStringLiteral("close"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setGeometry(853, 385, 92, 31);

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

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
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
        appendLines(pendingLines.lines(), true);
        pendingLines.clear();
    }
    return result;
}

std::string TSimpleDebugForm::caption() const
{
    return toBytes(windowTitle());
}

void TSimpleDebugForm::setCaption(std::string_view text)
{
    setWindowTitle(fromBytes(text));
}

std::string TSimpleDebugForm::dumpFileName() const
{
    return toBytes(dumpEdit->text());
}

void TSimpleDebugForm::setDumpFileName(std::string_view name)
{
    dumpEdit->setText(fromBytes(name));
}

void TSimpleDebugForm::setColor(const QColor& color)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, color);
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
    return toBytes(text);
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
    // becomes its first line.
    debugMemo->clear();
    QTextCursor(debugMemo->document()).insertText(QStringLiteral(">> content cleared"));
    scrollToEnd();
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
    QDesktopServices::openUrl(QUrl::fromLocalFile(fromBytes(path)));
}

void TSimpleDebugForm::historyItemClick(QObject* sender)
{
    const auto* action = qobject_cast<QAction*>(sender);
    if (action == nullptr)
        return;
    typedCommand = action->data().toByteArray().toStdString();
    appendLine(typedCommand);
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
    const QString shown = fromBytes(text);
    auto* entry = new QAction(menuCaption(shown), this);
    entry->setToolTip(shown);
    entry->setStatusTip(shown);
    entry->setData(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    connect(entry, &QAction::triggered, this, [this, entry] { historyItemClick(entry); });
    thePopupMenu->insertAction(actions.isEmpty() ? nullptr : thePopupMenu->actions().first(), entry);
}

void TSimpleDebugForm::closeEvent(QCloseEvent* event)
{
    ++closeRequests;
    event->ignore();
}

void TSimpleDebugForm::keyPressEvent(QKeyEvent* event)
{
    // Keys that a focused control passed on (Enter in dumpEdit, letters on a
    // button) are not the window's own.
    const QWidget* focused = focusWidget();
    if (focused == nullptr || focused == this)
        handleKeyEvent(*event, false);
    QWidget::keyPressEvent(event);
}

void TSimpleDebugForm::contextMenuEvent(QContextMenuEvent* event)
{
    if (!thePopupMenu->isEmpty())
        thePopupMenu->popup(event->globalPos());
    event->accept();
}

bool TSimpleDebugForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == debugMemo && event->type() == QEvent::KeyPress) {
        // Seen before the text area edits; the key is left to it.
        handleKeyEvent(*static_cast<QKeyEvent*>(event), true);
    } else if (watched == debugMemo && event->type() == QEvent::InputMethod) {
        // Characters composed by an input method (dead keys, compose
        // sequences) are typed characters too, though no key press carries them.
        typeCharacters(static_cast<QInputMethodEvent*>(event)->commitString(), true);
    } else if (watched == dumpEdit && event->type() == QEvent::MouseButtonDblClick) {
        dumpEditDblClick();
    }
    return QWidget::eventFilter(watched, event);
}

void TSimpleDebugForm::handleKeyEvent(const QKeyEvent& event, bool fromMemo)
{
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        debugMemoKeyPress(QStringLiteral("\r"), fromMemo);
        return;
    case Qt::Key_Backspace:
        debugMemoKeyPress(QStringLiteral("\b"), fromMemo);
        return;
    default:
        break;
    }
    // Only keys that type a character count: shortcuts, Tab, Escape, Delete
    // and the navigation keys carry control characters or nothing at all.
    // (Ctrl with Alt is AltGr on some desktops and does type.)
    const Qt::KeyboardModifiers mods = event.modifiers();
    if ((mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier))
        return;
    typeCharacters(event.text(), fromMemo);
}

void TSimpleDebugForm::typeCharacters(const QString& text, bool fromMemo)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            continue;
        if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            debugMemoKeyPress(text.mid(i, 2), fromMemo);
            ++i;
        } else {
            debugMemoKeyPress(QString(ch), fromMemo);
        }
    }
}

void TSimpleDebugForm::debugMemoKeyPress(const QString& key, bool fromMemo)
{
    if (key == QStringLiteral("\r")) {
        commandQueue.append(typedCommand);
        typedCommand.clear();
        return;
    }
    if (key == QStringLiteral("\n"))
        return;
    QTextCursor end(debugMemo->document());
    end.movePosition(QTextCursor::End);
    if (key == QStringLiteral("\b")) {
        dropLastCharacter(typedCommand);
        if (!fromMemo)
            end.deletePreviousChar();
        return;
    }
    typedCommand += toBytes(key);
    if (!fromMemo) {
        end.insertText(key);
        enforceTextLimit();
    }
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
        kept.append(fromBytes(*it));
        keptLength += kept.last().size() + 1;
    }
    std::reverse(kept.begin(), kept.end());

    QTextDocument* doc = debugMemo->document();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    QString text = kept.join(QLatin1Char('\n'));
    if (keptLength >= maxTextLength) {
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
    enforceTextLimit();
    scrollToEnd();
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
    QTextCursor cursor(doc);
    cursor.setPosition(cut, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TSimpleDebugForm::scrollToEnd()
{
    // As the window toolkit's memo does on an added line: the caret goes to
    // the end and the view follows it.
    debugMemo->moveCursor(QTextCursor::End);
}
