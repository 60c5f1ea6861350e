#pragma once
// JSON strings written by hand where they are written most: console lines
// that go to every web page, and log rows in JSON Lines.
#include <string>
#include <string_view>

namespace vesper {

// Appends text as a JSON string, quotes included. Bytes that are no valid
// UTF-8 (a stray byte of another encoding, a cut or overlong sequence, a
// surrogate) each become U+FFFD, so the result is always valid JSON text.
void appendJsonString(std::string& out, std::string_view text);

} // namespace vesper
