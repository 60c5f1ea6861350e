/*
 * Sizes the font in pixels, so logical DPI leaves it alone.
 */
#include "FormFont.h"

namespace vesper {

QFont formFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    return font;
}

} // namespace vesper
