/*
 * Decodes one sequence and checks its code point, so that a well-shaped but forbidden form is
 * refused too; at must lie inside text.
 */
#include "utf8.hpp"

namespace bridge {

std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned long least = 0;  // the lowest code point the length may carry
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, least = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, least = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, least = 0x10000;
    else return 0;
    if (at + length > text.size()) return 0;
    // The mask keeps the lead byte's payload bits: for E2 82 AC, 0x7F >> 3 is 0x0F, leaving 2, and
    // the loop makes 0x82, then 0x20AC.
    unsigned long code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace bridge
