#pragma once
// Text colour that stays legible on a given background.
#include <QColor>

namespace vesper {

// Relative luminance of a colour (0 black to 1 white), as the usual contrast
// rules define it for sRGB.
double relativeLuminance(const QColor& color);

// Contrast ratio of two colours, 1 (none) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b);

// White on a dark background, black on a light one: whichever of the two
// gives the higher contrast.
QColor readableTextColor(const QColor& background);

} // namespace vesper
