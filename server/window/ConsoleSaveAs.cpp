/*
 * Gives a console its suggested dump path and the callback that turns this suggestion into the
 * user's choice through a file dialog.
 */
#include "ConsoleSaveAs.h"

#include "LocalText.h"
#include "TSimpleDebugForm.h"

#include <QFileDialog>
#include <QPointer>

namespace vesper {

void offerSaveAs(TSimpleDebugForm& console, const std::string& folder, const std::string& fileName)
{
    console.setDumpFileName(folder.empty() ? "./" + fileName : folder + "/" + fileName);
    // The callback is stored in the console itself, so it holds a guarded pointer, not an owning
    // one.
    QPointer<TSimpleDebugForm> window(&console);
    console.askDumpFile = [window](const std::string& offered) -> std::optional<std::string> {
        // The dialog asks before it replaces a file.
        const QString chosen = QFileDialog::getSaveFileName(window, QStringLiteral("Save the console as"),
            fromLocal8Bit(offered), QStringLiteral("Text files (*.txt);;All files (*)"));
        // A cancelled dialog gives an empty name, passed on as nullopt.
        if (chosen.isEmpty())
            return std::nullopt;
        return toLocal8Bit(chosen);
    };
}

} // namespace vesper
