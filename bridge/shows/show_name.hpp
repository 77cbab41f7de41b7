// A show's name: the file STATE_DIR/shows/NAME.show, and a part of the API's
// paths as it is. Letters, digits, '-', '_' and '.', not first; at most 64.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace shows {

inline constexpr std::size_t kMaxNameLength = 64;

inline bool valid_name(const std::string &name) {
    if (name.empty() || name.size() > kMaxNameLength || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
}

}  // namespace shows
