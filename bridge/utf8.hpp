// UTF-8 as text from the network or a file may break it: the one check the
// log's escaping and the metrics' label values share.
#pragma once

#include <cstddef>
#include <string_view>

namespace bridge {

// The length of the valid UTF-8 sequence at text[at] (1 for ASCII), or 0
// where none starts: a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, or a sequence cut short.
std::size_t utf8_length(std::string_view text, std::size_t at);

}  // namespace bridge
