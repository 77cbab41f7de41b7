#include "wait_set.hpp"

#include <utility>

namespace bridge {

WaitSet::WaitSet(int wake, int signals, int standard_input)
    : fds_{{wake, POLLIN, 0}, {signals, POLLIN, 0}, {standard_input, POLLIN, 0}}, input_(2) {}

void WaitSet::follow(const std::vector<NetworkSide *> &sides, std::uint64_t generation) {
    if (generation_ == generation) return;
    generation_ = generation;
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
