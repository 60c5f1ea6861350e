#pragma once
// The font the windows are designed in: "MS Sans Serif" at 13 pixels, or the
// platform's sans serif where that family is missing, so that the design
// positions and sizes keep their proportions.
#include <QFont>

namespace vesper {

QFont formFont();

} // namespace vesper
