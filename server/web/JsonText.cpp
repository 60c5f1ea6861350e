#include "JsonText.h"

#include <QString>

namespace vesper::web {

std::string consoleTextUtf8(std::string_view text)
{
    // Plain ASCII, by far the most lines, is UTF-8 already.
    bool ascii = true;
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        return std::string(text);
    return QString::fromLocal8Bit(text.data(), qsizetype(text.size())).toUtf8().toStdString();
}

} // namespace vesper::web
