#include "wait_set.hpp"

#include <utility>

namespace bridge {

WaitSet::WaitSet(int wake, int signals, int standard_input)
    : fds_{{wake, POLLIN, 0}, {signals, POLLIN, 0}, {standard_input, POLLIN, 0}}, input_(2) {}

bool WaitSet::current(std::uint64_t generation) const {
    // The generation first: a side that went is never asked.
    if (generation_ != generation) return false;
    for (const auto &[side, version] : made_with_) {
        if (side->descriptors_version() != version) return false;
    }
    return true;
}

void WaitSet::follow(const std::vector<NetworkSide *> &sides, std::uint64_t generation) {
    if (current(generation)) return;
    generation_ = generation;
    made_with_.clear();
    for (const NetworkSide *side : sides) made_with_.emplace_back(side, side->descriptors_version());
    // The three at the end stay as they are (standard input perhaps no longer watched).
    std::vector<pollfd> fds;
    std::vector<NetworkSide *> owners;
    for (NetworkSide *side : sides) {
        for (int fd : side->descriptors()) {
            fds.push_back({fd, POLLIN, 0});
            owners.push_back(side);
        }
    }
    fds.insert(fds.end(), fds_.end() - 3, fds_.end());
    fds_ = std::move(fds);
    owners_ = std::move(owners);
    input_ = fds_.size() - 1;
}

}  // namespace bridge
