/*
 * Builds a version block as one growing byte vector, low byte first, in the layout that
 * parseVersionBlock reads. Each entry is a bracket: open() writes a header with a blank length and
 * returns the start offset, the value or child entries are appended, and close() fills the length
 * in from that offset. An entry must be closed after its last child and before its next sibling
 * opens, because its length is whatever has been appended by then. The caller's strings go through
 * utf8ToUtf16 first, and an entry too long for its 16-bit length field throws std::length_error.
 */
#include "VersionBlockWriter.h"

#include <cstdio>
#include <stdexcept>

namespace vesper {

namespace {

constexpr std::uint16_t binaryType = 0;
constexpr std::uint16_t textType = 1;
constexpr std::uint32_t fixedInfoSignature = 0xFEEF04BDu;

class Writer final {
public:
    // Entries are remembered as offsets into this vector, not pointers, since growth may move the
    // bytes. Alignment is also counted from index 0.
    std::vector<std::uint8_t> bytes;

    void word(std::uint16_t value)
    {
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void dword(std::uint32_t value)
    {
        word(static_cast<std::uint16_t>(value & 0xFFFF));
        word(static_cast<std::uint16_t>(value >> 16));
    }
    void text(const std::u16string& value)
    {
        for (const char16_t unit : value)
            word(static_cast<std::uint16_t>(unit));
        word(0);
    }
    void align()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    }

    // Opens an entry: header with a length to be patched by close(), the
    // key, and the padding that puts the value on a 32-bit boundary.
    std::size_t open(std::uint16_t valueLength, std::uint16_t type, const std::u16string& key)
    {
        // Pads before taking the start, so the gap after a closed sibling counts towards the
        // parent and not towards either child.
        align();
        const std::size_t start = bytes.size();
        word(0);
        word(valueLength);
        word(type);
        text(key);
        align();
        return start;
    }
    // The entry's length covers its children but not the padding after it.
    void close(std::size_t start)
    {
        const std::size_t length = bytes.size() - start;
        if (length > 0xFFFF)
            throw std::length_error("version block entry longer than 65535 bytes");
        bytes[start] = static_cast<std::uint8_t>(length & 0xFF);
        bytes[start + 1] = static_cast<std::uint8_t>(length >> 8);
    }
};

// Packs the first two parts, most significant on top: {1, 2, 3, 4} gives 0x00010002 here and
// 0x00030004 from low().
std::uint32_t high(const std::array<std::uint16_t, 4>& v)
{
    return (std::uint32_t { v[0] } << 16) | v[1];
}

std::uint32_t low(const std::array<std::uint16_t, 4>& v)
{
    return (std::uint32_t { v[2] } << 16) | v[3];
}

std::u16string tableKey(std::uint16_t language, std::uint16_t codePage)
{
    // Eight hex digits and the NUL.
    char key[9];
    std::snprintf(key, sizeof key, "%04X%04X", unsigned { language }, unsigned { codePage });
    return utf8ToUtf16(key);
}

} // namespace

std::u16string utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // The last continuation byte must lie inside the text; a sequence cut off by the end is
        // malformed.
        bool valid = i + static_cast<std::size_t>(extra) < text.size();
        for (int k = 1; valid && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (next & 0x3F);
        }
        // Smallest code point for each count of continuation bytes. Longer spellings are refused:
        // C0 80 decodes to 0, below 0x80.
        static constexpr char32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (!valid || cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(u'\uFFFD');
            // Skips the lead byte alone, so the bytes after it are examined again: a text ending
            // in E2 82 gives two U+FFFD.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // Splits into a surrogate pair: U+1F600 leaves 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += 1 + static_cast<std::size_t>(extra);
    }
    return out;
}

std::vector<std::uint8_t> writeVersionBlock(const VersionBlockContent& content)
{
    Writer w;
    // 52 is the size of the thirteen dwords that follow.
    const std::size_t root = w.open(52, binaryType, u"VS_VERSION_INFO");
    w.dword(fixedInfoSignature);
    w.dword(0x00010000); // structure version 1.0
    w.dword(high(content.fileVersion));
    w.dword(low(content.fileVersion));
    w.dword(high(content.productVersion));
    w.dword(low(content.productVersion));
    w.dword(0x3F); // every flag is meaningful ...
    w.dword(0); // ... and none is set
    w.dword(0x00040004); // 32-bit Windows NT
    w.dword(1); // an application
    w.dword(0); // no subtype
    w.dword(0); // no date: keeps the block reproducible
    w.dword(0);

    const std::size_t stringInfo = w.open(0, textType, u"StringFileInfo");
    const std::size_t table = w.open(0, textType, tableKey(content.language, content.codePage));
    for (const auto& [key, value] : content.strings) {
        const std::u16string text = utf8ToUtf16(value);
        // Text values count their length in UTF-16 units, the ending NUL included.
        const std::size_t units = text.size() + 1;
        // Guards the cast below, which would wrap. A value that passes can still fail in close(),
        // whose limit counts bytes, two per unit.
        if (units > 0xFFFF)
            throw std::length_error("version string too long");
        const std::size_t entry = w.open(static_cast<std::uint16_t>(units), textType, utf8ToUtf16(key));
        w.text(text);
        w.close(entry);
    }
    w.close(table);
    w.close(stringInfo);

    const std::size_t varInfo = w.open(0, textType, u"VarFileInfo");
    const std::size_t translation = w.open(4, binaryType, u"Translation");
    w.word(content.language);
    w.word(content.codePage);
    w.close(translation);
    w.close(varInfo);

    w.close(root);
    // A member is not moved implicitly on return; without std::move the vector would be copied.
    return std::move(w.bytes);
}

} // namespace vesper
