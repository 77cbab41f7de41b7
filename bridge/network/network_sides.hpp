// The network sides the bridge runs: Art-Net always, sACN while some port
// has an sACN universe. sACN opens (UDP 5568, on the Art-Net node's
// interface) when the configuration first gives a port a universe of it, at
// start or by a change while the bridge runs, and closes once no port has
// one: a bridge without sACN universes has no sACN socket, as after a
// restart. A side that comes is attached to the ports and the status feed
// at once; one that goes is detached first. The wait loop takes the
// descriptors again when the generation changes.
//
// Threads: the main thread constructs it and calls everything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "network/artnet_side.hpp"
#include "network/network_side.hpp"
#include "network/sacn_side.hpp"
#include "ports/ports.hpp"
#include "settings/config.hpp"
#include "web/status_feed.hpp"

namespace bridge {

class NetworkSides {
public:
    // config: the running configuration, which the sides read (by
    // reference); artnet is attached at once. bind_to_device: the network
    // interface was named, and sACN's socket is bound to it.
    NetworkSides(const BridgeConfig &config, ArtNetSide &artnet, bool bind_to_device, Ports &ports, StatusFeed &feed);
    // Detaches every side; sACN, when open, terminates what it sends.
    ~NetworkSides();
    NetworkSides(const NetworkSides &) = delete;
    NetworkSides &operator=(const NetworkSides &) = delete;

    // Every side, Art-Net first.
    const std::vector<NetworkSide *> &all() const { return all_; }
    // Changes whenever a side comes or goes.
    std::uint64_t generation() const { return generation_; }
    bool sacn_open() const { return sacn_.has_value(); }

    // Before the running configuration becomes next: opens sACN when next
    // gives a port a universe of it and it is not open yet. It starts as the
    // running configuration says (without universes, while the bridge runs),
    // and follows next with the other sides' reconfigure. False, with why,
    // when it cannot be opened: nothing changed.
    bool open_for(const BridgeConfig &next, std::string &why);
    // After a change: closes sACN when the running configuration gives no
    // port a universe of it any more.
    void close_unused();

private:
    void add(NetworkSide &side);
    void remove(NetworkSide &side);

    const BridgeConfig &config_;
    ArtNetSide &artnet_;
    const bool bind_to_device_;
    Ports &ports_;
    StatusFeed &feed_;
    std::optional<SacnSide> sacn_;
    std::vector<NetworkSide *> all_;
    std::uint64_t generation_ = 0;
};

}  // namespace bridge
