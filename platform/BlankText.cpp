/*
 * Compares bytes as unsigned, so UTF-8 bytes count as text.
 */
#include "BlankText.h"

namespace vesper {

bool isBlank(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

} // namespace vesper
