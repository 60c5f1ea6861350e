#pragma once
// When a text the user wrote counts as empty: nothing in it but blanks and
// control characters (bytes up to and including the space), trimmed as the
// original toolkit trims. Bytes of other characters (UTF-8 included) count.
#include <string_view>

namespace vesper {

bool isBlank(std::string_view text);

} // namespace vesper
