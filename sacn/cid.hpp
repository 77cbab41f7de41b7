// The CID: the 16-octet UUID that names a source for the life of the
// equipment. A bridge derives its own from a stable text (the machine's ID
// and the port), so that restarts keep it without a file to store it in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sacn {

struct Cid {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const Cid &, const Cid &) = default;
};

// 8-4-4-4-12 lower-case hexadecimal digits.
std::string to_string(const Cid &cid);

// The text form, in either case; anything else gives nullopt.
std::optional<Cid> parse_cid(std::string_view text);

// A version 5 (SHA-1, name-based) UUID of text in this project's namespace:
// the same text gives the same CID on every machine and in every run.
Cid name_based_cid(std::string_view text);

}  // namespace sacn
