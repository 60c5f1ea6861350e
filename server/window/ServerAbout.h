#pragma once
// VesperSrv's About window: its texts, its version lines, and the two steps
// by which the main window opens it and its main cycle releases it.
#include "TVersionInfo.h"

#include <QPointer>

#include <string>
#include <vector>

class QWidget;
class TSimpleAboutForm;

namespace vesper {

// The maker's contact address shown in the About window.
inline constexpr const char* aboutContactAddress = "vesper-dev@example.org";

// The nine lines of the version list: the file version with the internal
// name, one line for each of the program's own modules, and two blanks.
std::vector<std::string> aboutVersionLines(const TVersionInfo& info);

// Sets caption, goal, contact and version lines for VesperSrv.
void setUpServerAboutForm(TSimpleAboutForm& form, const TVersionInfo& info);

// The work of the "About" menu entry: when `slot` holds no About window,
// makes one as a child window of `parent`, sets it up from VersionInfo, shows
// it (not modal) centred on `parent` and within its screen's free area, and
// returns true; the caller then logs "AboutForm opened".
// When `slot` already holds one, shown or hidden and not yet released, does
// nothing (not even raising it) and returns false.
bool openAboutForm(QPointer<TSimpleAboutForm>& slot, QWidget* parent);

// The About step at the start of each main cycle: when `slot` holds a window
// that the user has closed (hidden), releases it with deleteLater(), empties
// `slot` and returns true; the caller then logs "AboutForm closed". Returns
// false otherwise, so the closing is reported once.
bool releaseHiddenAboutForm(QPointer<TSimpleAboutForm>& slot);

} // namespace vesper
