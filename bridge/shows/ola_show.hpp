// OLA's plain-text show (what its ola_recorder writes and plays), both ways.
// That format, as ola_recorder 0.10 writes and reads it:
//   OLA Show                 the first line
//   1 0,255,12               a frame: the OLA universe, then its levels
//   25                       the milliseconds until the next frame
//   2 7,7,7                  ...
// A delay after the last frame is allowed (the show's still tail).
//
// Import: each OLA universe becomes a track of a port: universe N goes to
// port N when every universe in the file is 1..32, otherwise the universes
// in ascending order go to ports 1, 2, ... (a map may say otherwise).
// Export: port P's output track becomes universe P, each change a whole
// 512-slot frame, times rounded to the millisecond from the start (so the
// roundings do not add up).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shows/show_format.hpp"

namespace shows {

inline constexpr const char *kOlaFirstLine = "OLA Show";

// The show file's bytes; none with problem set ("line N: ...").
std::optional<std::vector<std::uint8_t>> import_ola(const std::string &text, std::uint64_t start_unix_us,
                                                    const std::map<std::uint32_t, std::uint8_t> &ports,
                                                    std::string &problem);
std::string export_ola(const Show &show);

}  // namespace shows
