#pragma once
// JSON written by hand where it is written most: the console lines that go
// to every page ten thousand times a second.
#include <string>
#include <string_view>

namespace vesper::web {

// Appends `text` (UTF-8) as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view text);

// A console line's bytes (the locale's 8-bit text) as valid UTF-8.
std::string consoleTextUtf8(std::string_view text);

} // namespace vesper::web
