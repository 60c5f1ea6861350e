#pragma once
// Opens a file with the desktop's viewer and says whether that worked.
// QDesktopServices::openUrl answers only whether the opener could be
// started: xdg-open that finds no program for the file ends with a status
// of its own that nobody hears, and the user sees nothing happen.
#include <QString>

#include <functional>

class QObject;

namespace vesper {

// Called once when the opening is over: an empty text when the opener
// ended well, else why the file was not opened.
using OpenOutcome = std::function<void(const QString& failure)>;

// Runs opener (a program name is looked up in PATH) with path as its one
// argument, no shell between, and calls done once it has ended: with
// nothing for status 0; else the opener not found, not started, its exit
// status (with what xdg-open means by it), or that it crashed. done is
// called from the event loop, never from within this call. The process is
// owner's child: when owner goes first, done is not called (and the opener,
// not the viewer it started, is ended). The opener's standard error is the
// program's; its input and output are /dev/null.
void openWithDesktop(QObject& owner, const QString& path, OpenOutcome done,
    const QString& opener = QStringLiteral("xdg-open"));

// What an exit status of xdg-open means; empty for one it does not give.
QString xdgOpenStatusText(int status);

} // namespace vesper
