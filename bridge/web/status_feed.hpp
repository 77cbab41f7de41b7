// What the bridge tells about itself: the status page's snapshot and the
// service manager's one-line status, from the ports and the network sides.
// Main thread only; the snapshot goes to the status board, which the HTTP
// side copies out.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "network/network_side.hpp"
#include "ports/ports.hpp"
#include "web/status.hpp"

namespace bridge {

class StatusFeed {
public:
    StatusFeed(const BridgeConfig &config, const Ports &ports, Clock::time_point started);

    // The sides whose part of the status the snapshot includes.
    void add(const NetworkSide &side) { sides_.push_back(&side); }
    void remove(const NetworkSide &side) { std::erase(sides_, &side); }

    StatusSnapshot snapshot(Clock::time_point now);
    // One line of state for the service manager.
    std::string service_line(Clock::time_point now);
    // With --verbose, once a second: a line for each port that had frames
    // in the last second, in the configuration's words (its output's rate
    // from each protocol's universe with that protocol's sources, and its
    // input's rate to its universes), and one when they stop.
    std::vector<std::string> verbose_lines(Clock::time_point now);

private:
    struct Rates {
        double from_network = 0, to_network = 0;  // frames per second
        std::array<double, merge::kProtocols> from_network_by_protocol{};
    };
    // Each port's rates over the last second or so, from its frame counts.
    Rates rates(std::size_t port, Clock::time_point now);

    struct Window {
        Clock::time_point at;
        std::uint64_t from_network = 0, to_network = 0;
        std::array<std::uint64_t, merge::kProtocols> from_network_by_protocol{};
        Rates rates;
    };

    const BridgeConfig &config_;
    const Ports &ports_;
    const Clock::time_point started_;
    std::vector<const NetworkSide *> sides_;
    std::vector<Window> windows_;
    std::vector<bool> flowing_;  // had frames in the last verbose line
    std::string host_;
};

}  // namespace bridge
