/*
 * Writes a text as a quoted JSON string, appending to the caller's buffer in one pass. Bytes from
 * 0x80 up are handled as whole UTF-8 sequences, and ASCII is escaped only where JSON requires it.
 */
#include "JsonString.h"

#include "Utf8Text.h"

namespace vesper {
namespace {

// U+FFFD, encoded as UTF-8.
constexpr std::string_view replacementCharacter = "\xef\xbf\xbd";

} // namespace

void appendJsonString(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, i);
            // Skips just one byte, so valid text right after a bad byte is still kept.
            if (length == 0) {
                out += replacementCharacter;
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0xf]);
            } else {
                out.push_back(c);
            }
        }
        ++i;
    }
    out.push_back('"');
}

} // namespace vesper
