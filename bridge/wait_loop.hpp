// The bridge's wait loop, on the main thread: it waits on standard input,
// the stopping signals, each network side's descriptors and the wake-up of
// the links' workers, and on the earliest thing that falls due (a side's
// keep-alive or time-out, a source falling silent, the look after the
// interfaces, the status page's snapshot, the watchdog, a show's next
// change). It returns when
// "q" is read from standard input, or a stopping signal arrives when the
// bridge was asked to stop on one; SIGHUP reloads the configuration.
#pragma once

#include <functional>
#include <vector>

#include "settings/config.hpp"
#include "network/network_sides.hpp"
#include "ports/ports.hpp"
#include "service.hpp"
#include "shows/port_shows.hpp"
#include "shows/show_control.hpp"
#include "web/status.hpp"
#include "web/status_feed.hpp"
#include "wake.hpp"

namespace bridge {

struct LoopParts {
    const BridgeConfig &config;
    Ports &ports;
    // Read again each pass: a change of the settings may open or close one.
    const NetworkSides &sides;
    Service &service;
    const Wake &wake;
    StatusFeed &feed;
    StatusBoard &board;
    // After a pass that handled the network: what it may have changed is kept.
    std::function<void()> after_network;
    // After a wake-up: a change another thread submitted is applied.
    std::function<void()> after_wake;
    // SIGHUP: the configuration is read again and what changed applied.
    std::function<void()> reload;
    // The shows: what they feed falls due, their commands come by wake.
    shows::ShowControl *shows = nullptr;
    const PortShows *port_shows = nullptr;
};

void run_wait_loop(const LoopParts &parts);

}  // namespace bridge
