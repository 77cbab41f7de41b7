/*
 * Converts CIDs to and from the dashed hexadecimal text form, and derives one from a text with
 * libuuid's SHA-1 generator. Writing and parsing share dash_before, so both agree on where the
 * dashes stand.
 */
#include "cid.hpp"

#include <uuid/uuid.h>

namespace sacn {
namespace {

// This project's namespace for name-based CIDs. Changing it changes every
// bridge's CID, so it never changes.
constexpr Cid kNamespace{{0xe4, 0x75, 0xb4, 0xf8, 0xb1, 0x90, 0x4a, 0x26, 0xac, 0x35, 0x9a, 0xf9,
                          0x5b, 0x4c, 0xf0, 0x64}};

// Where the dashes go: before octets 4, 6, 8 and 10.
constexpr bool dash_before(std::size_t octet) { return octet == 4 || octet == 6 || octet == 8 || octet == 10; }

// The -1 lies outside the digit values 0 to 15, so the caller can tell a bad character from a
// zero.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string to_string(const Cid &cid) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < cid.bytes.size(); ++i) {
        if (dash_before(i)) text += '-';
        text += kDigits[cid.bytes[i] >> 4];
        text += kDigits[cid.bytes[i] & 0x0f];
    }
    return text;
}

std::optional<Cid> parse_cid(std::string_view text) {
    // 16 octets take 32 digits and 4 dashes. This check keeps the unchecked reads of text below
    // within its 36 characters.
    if (text.size() != 36) return std::nullopt;
    Cid cid;
    std::size_t at = 0;
    for (std::size_t i = 0; i < cid.bytes.size(); ++i) {
        if (dash_before(i) && text[at++] != '-') return std::nullopt;
        const int high = hex_value(text[at++]);
        const int low = hex_value(text[at++]);
        // Both digits are tested before they are combined, as a -1 would spoil the shift. For
        // "e4", 14 << 4 | 4 gives 0xe4.
        if (high < 0 || low < 0) return std::nullopt;
        cid.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return cid;
}

Cid name_based_cid(std::string_view text) {
    Cid cid;
    uuid_generate_sha1(cid.bytes.data(), kNamespace.bytes.data(), text.data(), text.size());
    return cid;
}

}  // namespace sacn
