// What the wait loop waits on: each network side's descriptors, in the
// sides' order, then the wake-up of the links' workers, the stopping
// signals and standard input. A side's descriptors stay the same while it
// lives, but sides come and go (sACN opened or closed by a change of the
// settings): the set is made again when the sides' generation changes, and
// only then. Main thread only.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "network/network_side.hpp"

namespace bridge {

class WaitSet {
public:
    // signals and standard_input: negative when not waited on.
    WaitSet(int wake, int signals, int standard_input);

    // Makes the set for sides when generation is not the one it was made for.
    void follow(const std::vector<NetworkSide *> &sides, std::uint64_t generation);
    // Standard input is waited on no more once it has ended.
    void stop_watching_input() { fds_[input_].fd = -1; }

    pollfd *fds() { return fds_.data(); }
    std::size_t size() const { return fds_.size(); }
    // The network descriptors come first: this many of them.
    std::size_t network() const { return owners_.size(); }
    // The side whose descriptor is at i (below network()).
    NetworkSide &owner(std::size_t i) const { return *owners_[i]; }
    std::size_t wake() const { return owners_.size(); }
    std::size_t signals() const { return owners_.size() + 1; }
    std::size_t input() const { return input_; }

private:
    std::vector<pollfd> fds_;
    std::vector<NetworkSide *> owners_;
    std::size_t input_ = 0;
    std::optional<std::uint64_t> generation_;
};

}  // namespace bridge
