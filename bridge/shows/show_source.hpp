// A playing show as one more source of a port's merge (merge::Protocol::
// kShow): its levels at the show priority, every slot, with no time-out (it
// stays until the show stops). A console above that priority takes the
// output the moment it sends, the show carrying on underneath, and the
// show is the output again when the console goes.
#pragma once

#include <cstdint>

#include "merge/source_merge.hpp"

namespace shows {

// Below a console's default (100, for Art-Net and sACN alike) so that any
// console at its default takes over, and above 0..49, where a backup
// console is usually put, so that a show is not hidden by a deliberately
// low-priority backup. The configuration's show-priority changes it.
inline constexpr std::uint8_t kDefaultShowPriority = 50;

inline merge::Update show_update(const merge::Levels &levels, std::uint8_t priority) {
    merge::Update update;
    update.source = merge::SourceId::show();
    update.priority = priority;
    update.levels = levels;
    update.tail = merge::Tail::kKept;
    return update;
}

}  // namespace shows
