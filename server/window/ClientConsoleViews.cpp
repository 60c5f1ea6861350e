/*
 * Keeps the check list, the open console windows and the core's client records in step.
 * UpdateCheckListBox takes the check marks as the wish and opens or closes windows to match, while
 * step carries lines from the core's buffers to the windows and typed commands back. Opening and
 * closing a window also set its mark, so that the next update does not undo them. Row k + 1 of the
 * list belongs to record k, whereas feeds_ is indexed by client number.
 */
#include "ClientConsoleViews.h"

#include "ConsoleColor.h"
#include "ConsolePlacement.h"
#include "ConsoleSaveAs.h"

#include "ConsoleBuffer.h"
#include "HighlightRule.h"
#include "LocalText.h"
#include "ServerConfig.h"
#include "ServerText.h"
#include "TClientAdmin.h"
#include "TClientAdminList.h"
#include "TSimpleDebugForm.h"
#include "TSimpleDebugFormList.h"
#include "VesperServer.h"

#include <QListWidget>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

namespace vesper {

ClientConsoleViews::ClientConsoleViews(VesperServer& server, QListWidget& checkList,
    TSimpleDebugFormList& consoles, ConsolePlacement& placement, QWidget& mainWindow)
    : server_(server)
    , checkList_(checkList)
    , consoles_(consoles)
    , placement_(placement)
    , mainWindow_(mainWindow)
{
}

void ClientConsoleViews::UpdateCheckListBox()
{
    const TClientAdminList* records = server_.theClientAdminList.get();
    if (records == nullptr)
        return;
    // One row more than there are records, for the header: three clients make four rows. Rows are
    // only added here, never removed. A new item joins the list through its parent argument, and
    // its placeholder text is replaced further down in the same call.
    while (checkList_.count() < records->count() + 1) {
        auto* item = new QListWidgetItem(QStringLiteral("dummy"), &checkList_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    const QString header = QLatin1String(headerItemText);
    QListWidgetItem* headerItem = checkList_.item(0);
    // Row 0 starts as an ordinary checkable item, so the first pass turns it into the header and
    // later passes find the text in place.
    if (headerItem->text() != header) {
        headerItem->setText(header);
        // A header line: no check box, cannot be checked.
        headerItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        headerItem->setData(Qt::CheckStateRole, QVariant());
    }
    for (int k = 0; k < records->count(); ++k) {
        const TClientAdmin& record = *records->at(k);
        QListWidgetItem* item = checkList_.item(k + 1);
        const QString text = fromLocal8Bit(record.PresentOnStr());
        if (item->text() != text)
            item->setText(text);
        // Both calls run for the clients on every update, so they are made to be repeated: with
        // the window already as wished, one only refreshes the caption and the other returns
        // false.
        if (item->checkState() == Qt::Checked)
            DebugConsoleOpened(record);
        else
            DebugConsoleClosed(record);
    }
}

bool ClientConsoleViews::DebugConsoleOpened(const TClientAdmin& record)
{
    bool created = false;
    try {
        const std::int32_t n = record.theCNb;
        TSimpleDebugForm* console = consoles_.FindByClientNo(n);
        if (console == nullptr) {
            // The list takes ownership at append; the plain pointer stays usable for the rest of
            // the setup.
            auto made = std::make_unique<TSimpleDebugForm>();
            console = made.get();
            console->clientNo = n;
            consoles_.append(std::move(made));
            // A caller other than the check list may open the window; without the mark the next
            // update would close it again.
            setItemChecked(record, true);
            // For client 3 the suggested name is debCli3.txt, with an empty folder when there is
            // no log folder.
            offerSaveAs(*console, server_.logFolderExists() ? server_.logDirectory : std::string(),
                "debCli" + std::to_string(n) + ".txt");
            if (const auto color = consoleColor(record.PresentOnColor))
                console->setColor(*color);
            console->setColorRules(colorRules());
            if (ConsoleBuffer* buffer = server_.consoleOf(n)) {
                // The window keeps as many lines as the core does (and, until its next
                // batch of the oldest goes, up to a sixteenth more).
                console->setTextLimits(static_cast<int>(std::min<std::size_t>(buffer->lineLimit(), INT_MAX)));
                // Clearing the window also clears the core's lines. The buffer is looked up again
                // when the signal comes, as it may no longer be the one seen here. The window is
                // the connection's context, so the connection ends with it, but this object must
                // outlive the windows because the handler uses it.
                QObject::connect(console, &TSimpleDebugForm::contentCleared, console, [this, n] {
                    if (ConsoleBuffer* lines = server_.consoleOf(n))
                        lines->clear();
                });
                // at throws for a client number outside the array, and the handler below turns
                // that into a line in the server's own console.
                feeds_.at(static_cast<std::size_t>(n)).open(*buffer, *console);
            }
            // Placed before it is shown, so the window does not appear elsewhere and then jump.
            placement_.place(*console, n, mainWindow_);
            console->show();
            created = true;
        }
        const std::string caption = record.PresentOnStr();
        if (console->caption() != caption)
            console->setCaption(caption);
    } catch (const std::exception& e) {
        server_.ownConsoleBuffer().append(exceptionReport("TClientAdmin", "DebugConsoleOpened", e.what()));
    }
    return created;
}

bool ClientConsoleViews::DebugConsoleClosed(const TClientAdmin& record)
{
    try {
        TSimpleDebugForm* console = consoles_.FindByClientNo(record.theCNb);
        if (console == nullptr)
            return false;
        // The placement has to be read first: DeleteAndFree ends the window, and console must not
        // be used after it.
        placement_.remember(*console, record.theCNb);
        consoles_.DeleteAndFree(consoles_.indexOf(console));
        // A mark left standing would make the next update open the window again.
        setItemChecked(record, false);
        return true;
    } catch (const std::exception& e) {
        server_.ownConsoleBuffer().append(exceptionReport("TClientAdmin", "DebugConsoleClosed", e.what()));
        return false;
    }
}

void ClientConsoleViews::step()
{
    const TClientAdminList* records = server_.theClientAdminList.get();
    if (records == nullptr)
        return;
    int i = 0;
    // The index moves by hand because closing removes an element. With windows for clients 2, 5
    // and 9, closing the one at index 1 brings 9 to index 1, so the loop goes on without
    // advancing.
    while (i < consoles_.count()) {
        TSimpleDebugForm* console = consoles_.at(i);
        const std::int32_t n = console->clientNo;
        const TClientAdmin* record = records->FindByCNb(n);
        ConsoleBuffer* buffer = server_.consoleOf(n);
        // A window without a record or buffer is left open and untouched.
        if (record == nullptr || buffer == nullptr) {
            ++i;
            continue;
        }
        ConsoleFeed& feed = feeds_.at(static_cast<std::size_t>(n));
        feed.feed(*buffer, *console);
        std::string command;
        bool closed = false;
        if (console->PollConsole(command, closed) && !command.empty()) {
            server_.sendCommand(n, command);
            // What the core said of it waits for the next poll.
            feed.feed(*buffer, *console);
        }
        // Asked separately from the command, so a line typed just before closing is still sent. If
        // closing fails, the index must advance, or the loop would stay on this window.
        if (closed && DebugConsoleClosed(*record))
            continue;
        ++i;
    }
}

// The result is kept even when it is empty: without a configuration at the first call, no rules
// are read later either.
const std::vector<ConsoleColorRule>& ClientConsoleViews::colorRules()
{
    if (colorRules_)
        return *colorRules_;
    colorRules_.emplace();
    const ServerConfig* config = server_.config();
    if (config == nullptr)
        return *colorRules_;
    for (const HighlightRule& rule : config->highlightRules) {
        const QColor color = QColor::fromString(fromLocal8Bit(rule.color));
        // Only this rule is skipped; the others keep their order from the configuration.
        if (!color.isValid()) {
            server_.ownConsoleBuffer().append(
                ">!VesperServer.Highlight: no colour is called \"" + rule.color + "\"; the rule is left out");
            continue;
        }
        colorRules_->push_back({ highlightExpression(rule.pattern), color });
    }
    return *colorRules_;
}

int ClientConsoleViews::rowOf(const TClientAdmin& record) const
{
    const TClientAdminList* records = server_.theClientAdminList.get();
    const int index = records != nullptr ? records->indexOf(&record) : -1;
    // A missing record must stay -1, since adding 1 would give row 0, the header.
    return index < 0 ? -1 : index + 1;
}

void ClientConsoleViews::setItemChecked(const TClientAdmin& record, bool checked) const
{
    const int row = rowOf(record);
    if (row < 0)
        return;
    // The list may not have grown to this row yet, in which case item returns null and there is no
    // mark to set.
    if (QListWidgetItem* item = checkList_.item(row))
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

} // namespace vesper
