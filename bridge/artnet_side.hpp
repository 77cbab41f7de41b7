// Art-Net through the network seam: one node (the Art-Net library) with one
// Art-Net port per bridge port. Every ArtDmx for a port's output universe
// goes to the port's merge with its source; the port's DMX input goes out as
// ArtDmx on its input universe. The node answers polls and ArtAddress
// itself; merge commands and cancel reach the ports. Main thread only: the
// node takes no locks, and nothing else touches it.
#pragma once

#include <optional>
#include <string>

#include <artnet/artnet.h>

#include "config.hpp"
#include "network_side.hpp"
#include "net/interfaces.hpp"

namespace bridge {

// How long an Art-Net source stays in a merge without sending: the
// protocol's merge time-out.
inline constexpr std::chrono::milliseconds kArtNetSourceTimeOut{10'000};

class ArtNetSide final : public NetworkSide {
public:
    // Creates, configures and starts the node on network (or on the first
    // interface that is up). On failure, why says so and the side is not
    // usable.
    ArtNetSide(const BridgeConfig &config, const std::optional<net::Interface> &network, std::string &why);
    ~ArtNetSide() override;
    ArtNetSide(const ArtNetSide &) = delete;
    ArtNetSide &operator=(const ArtNetSide &) = delete;

    bool usable() const { return node_ != nullptr; }
    // The interface the node runs on.
    net::Interface interface() const;

    std::vector<int> descriptors() const override;
    void readable(int fd, Clock::time_point now, FrameSink &sink) override;
    std::optional<Clock::time_point> next_due() const override { return std::nullopt; }
    void due(Clock::time_point, FrameSink &) override {}
    bool send(std::size_t port, const DmxFrame &input, Clock::time_point now) override;
    void input_stopped(std::size_t) override {}
    void output_state(std::size_t port, const OutputState &state) override;
    void status(StatusSnapshot &snapshot, Clock::time_point now) const override;

private:
    static int take_frame(artnet_node node, int id, const artnet_dmx_frame_t *frame, void *self);
    static int take_address(artnet_node node, const artnet_address_command_t *command, void *self);

    // The bridge port of an Art-Net port id, or -1.
    int port_of(int id) const;

    const BridgeConfig &config_;
    artnet_node node_ = nullptr;
    std::vector<int> ids_;  // the Art-Net port of each bridge port, or -1
    // Each port's output Port-Address as last seen: a port that a console
    // moves to another universe forgets the sources of the old one.
    std::vector<int> output_addresses_;
    // Set for the length of a read: where frames go, and the time they came.
    FrameSink *sink_ = nullptr;
    Clock::time_point now_{};
};

}  // namespace bridge
