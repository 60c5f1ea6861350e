#pragma once
// $XDG_RUNTIME_DIR/vesper/web-url: the web console's address with its token,
// for the user's own scripts. Only the user may read it (the folder 0700,
// the file 0600), and it is replaced whole, never seen half written.
#include <string>

namespace vesper::web {

// The file's path, or empty when XDG_RUNTIME_DIR is not set.
std::string webUrlFilePath();

// Writes url and a line end; the reason in `error` when it could not.
bool writeWebUrlFile(const std::string& path, const std::string& url, std::string& error);

// Removes the file when it still holds url (a later server may have
// replaced it).
void removeWebUrlFile(const std::string& path, const std::string& url);

} // namespace vesper::web
