#pragma once
// Writes a version block in the published VS_VERSIONINFO layout: a root entry
// keyed "VS_VERSION_INFO" holding the fixed file information, a StringFileInfo
// with one string table, and a VarFileInfo with the Translation pair. Keys and
// values are UTF-16LE, every entry starts on a 32-bit boundary.
//
// Used at build time by the generator that links a block into a program, and
// by the tests to make blocks with chosen contents. Depends on nothing but the
// standard library, so the generator stays a small host tool.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesper {

struct VersionBlockContent {
    // Four 16-bit parts, most significant first (1.0.0.0 is {1, 0, 0, 0}).
    std::array<std::uint16_t, 4> fileVersion { 1, 0, 0, 0 };
    std::array<std::uint16_t, 4> productVersion { 1, 0, 0, 0 };
    // Language and code page: name the string table ("040904B0") and fill
    // the Translation entry.
    std::uint16_t language = 0x0409;
    std::uint16_t codePage = 0x04B0;
    // Keys and values as UTF-8, written in this order.
    std::vector<std::pair<std::string, std::string>> strings;
};

std::vector<std::uint8_t> writeVersionBlock(const VersionBlockContent& content);

// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(const std::string& text);

} // namespace vesper
