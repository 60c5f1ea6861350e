#pragma once
// Well-formed UTF-8 as RFC 3629 has it: what the syslog messages and the
// JSON that leave the server must hold, whatever bytes a client sent.
#include <cstddef>
#include <string_view>

namespace vesper {

// The length of the well-formed UTF-8 sequence that begins at text[i] (1 for
// ASCII), 0 when there is none there: a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate, a code point above U+10FFFF.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

} // namespace vesper
