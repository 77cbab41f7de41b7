// The bridge's ports as the shows see them (shows/show_control.hpp): their
// merged outputs to record, their merges to feed, and which ports have a
// failsafe of "show" in force.
//
// Threads: the main thread only.
#pragma once

#include "ports/ports.hpp"
#include "settings/config.hpp"
#include "shows/show_control.hpp"

namespace bridge {

class PortShows final : public shows::ShowPorts {
public:
    PortShows(Ports &ports, const BridgeConfig &config) : ports_(ports), config_(config) {}

    std::size_t port_count() const override { return ports_.size(); }
    std::uint16_t output_universe(std::size_t port) const override {
        const PortConfig &configured = config_.ports[port];
        if (configured.artnet.output) return configured.artnet.output->value;
        return configured.sacn.output.value_or(0);
    }
    const merge::Levels &output(std::size_t port) const override { return ports_.output(port).frame(); }
    void show_levels(std::size_t port, const merge::Levels *levels, std::uint8_t priority, Clock::time_point now) override {
        ports_.show_levels(port, levels, priority, now);
    }

    // Tells control, for each port whose failsafe is the show, whether the
    // failsafe is in force now; control acts on the changes alone.
    void check_failsafe(shows::ShowControl &control, Clock::time_point now) const {
        for (std::size_t p = 0; p < ports_.size(); ++p) {
            if (config_.ports[p].failsafe_show) control.failsafe(p, ports_.output(p).failsafe_since().has_value(), now);
        }
    }

private:
    Ports &ports_;
    const BridgeConfig &config_;
};

}  // namespace bridge
