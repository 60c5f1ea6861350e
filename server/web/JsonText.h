#pragma once
// Console lines for the web page's JSON (written with appendJsonString).
#include <string>
#include <string_view>

namespace vesper::web {

// A console line's bytes (the locale's 8-bit text) as valid UTF-8.
std::string consoleTextUtf8(std::string_view text);

} // namespace vesper::web
