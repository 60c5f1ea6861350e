#pragma once
// The programs hold their texts as 8-bit strings in the locale's encoding;
// Qt holds them as QString. These two cross between them whole: every byte
// counts, a NUL inside the text included, so nothing is cut at the first NUL.
#include <QString>

#include <string>
#include <string_view>

namespace vesper {

QString fromLocal8Bit(std::string_view text);
std::string toLocal8Bit(const QString& text);

} // namespace vesper
