// Art-Net through the network seam: the bridge's ports as Art-Net ports of
// one node, or of several nodes on one address (up to four ports a node,
// sharing a Net and Sub-Net; see node_profile.hpp). Every ArtDmx for a
// port's output universe goes to the port's merge with its source, held
// until the next ArtSync while the node is synchronous; the port's DMX input
// goes out as ArtDmx on its input universe. The nodes answer polls and
// ArtAddress themselves: the library takes an ArtAddress's names, Net,
// Sub-Net, universes and merge modes into its node (where a console's value
// stands over the local one until the console resets it) and answers with
// an ArtPollReply. Between the two, the settings it brought go to the
// handler given to on_programmed (the live step, live_settings.hpp), which
// judges them and makes the bridge follow; the commands (cancel, clear,
// failsafe, selection, sACN priority) then reach the ports through the sink.
// A change of the settings regroups the ports live (reconfigure): nodes are
// bound and destroyed, ports turned on, off or moved, as a restart would
// have them.
// Main thread only: the Art-Net library takes no locks, and nothing else
// touches it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <artnet/artnet.h>

#include "artnet/sync_mode.hpp"
#include "settings/change.hpp"
#include "settings/config.hpp"
#include "net/interfaces.hpp"
#include "network/network_side.hpp"
#include "settings/node_profile.hpp"
#include "settings/sources.hpp"

namespace bridge {

// How long an Art-Net source stays in a merge without sending: the
// protocol's merge time-out.
inline constexpr std::chrono::milliseconds kArtNetSourceTimeOut{10'000};

class ArtNetSide final : public NetworkSide {
public:
    // Creates, configures and starts the nodes on network (or on the first
    // interface that is up), each with what consoles programmed on it before
    // (kept, in node order). On failure, why says so and the side is not
    // usable.
    ArtNetSide(const BridgeConfig &config, const std::optional<net::Interface> &network,
               const std::vector<artnet_programmed_t> &kept, std::string &why);
    ~ArtNetSide() override;
    ArtNetSide(const ArtNetSide &) = delete;
    ArtNetSide &operator=(const ArtNetSide &) = delete;

    bool usable() const { return !nodes_.empty(); }
    // What consoles programmed by ArtAddress and did not reset: the names
    // (of the first node), and the universes in force of each port of a
    // node whose Net, Sub-Net or port universe a console set.
    ConsoleValues console_values() const;
    // The merge mode of port's Art-Net output as it stands (set locally or
    // by ArtAddress); nullopt for a port without one.
    std::optional<merge::Mode> merge_mode(std::size_t port) const;
    // handler runs inside each ArtAddress, after the node took its settings
    // and before its commands and its answer. The handler either accepts
    // the universes consoles programmed (accept_programmed) or puts them
    // back as they were at the last acceptance (restore_programmed), so
    // that the answer shows what is in force. An empty handler: none.
    void on_programmed(std::function<void()> handler) { programmed_handler_ = std::move(handler); }
    void accept_programmed();
    void restore_programmed();
    // The interface the nodes run on.
    net::Interface interface() const;
    // What consoles programmed on each node, in node order, and whether an
    // ArtAddress came since the last look.
    std::vector<artnet_programmed_t> programmed() const;
    bool take_programmed_changed() { return std::exchange(programmed_changed_, false); }

    std::vector<int> descriptors() const override;
    void readable(int fd, Clock::time_point now, FrameSink &sink) override;
    std::optional<Clock::time_point> next_due() const override;
    void due(Clock::time_point now, FrameSink &sink) override;
    bool send(std::size_t port, const DmxFrame &input, Clock::time_point now) override;
    void input_stopped(std::size_t) override {}
    void output_state(std::size_t port, const OutputState &state) override;
    void reconfigure(const BridgeConfig &old, Clock::time_point now, FrameSink &sink) override;
    void status(StatusSnapshot &snapshot, Clock::time_point now) const override;
    std::string source_name(const merge::SourceId &source) const override;

private:
    // Where a bridge port is: its node and its Art-Net port id there.
    struct Place {
        std::size_t node = 0;
        int id = 0;
    };

    static int take_frame(artnet_node node, int id, const artnet_dmx_frame_t *frame, void *self);
    static int take_address(artnet_node node, const artnet_address_command_t *command, void *self);
    static int take_sync(artnet_node node, std::uint32_t source, void *self);
    static int take_name(artnet_node node, std::uint32_t source, const char *short_name, void *self);

    std::size_t node_index(artnet_node node) const;
    // The bridge port at id of node, or -1.
    int port_at(std::size_t node, int id) const;
    // Releases what every port holds for ArtSync.
    void release_all(FrameSink &sink, Clock::time_point now);
    bool any_port_merging() const;
    // What node announces it can do, and its failsafe.
    void announce_abilities(std::size_t node);
    // Makes node g, which held the ports of was (none when fresh: bound just
    // now) under old, hold those of is as the configuration says now: each
    // port's universes, merge mode (modes: as it stood, by port) and output
    // state; places_ of its ports set.
    void follow(std::size_t g, const ArtNetGroup &was, const ArtNetGroup &is, bool fresh, const BridgeConfig &old,
                const std::vector<std::optional<merge::Mode>> &modes);

    const BridgeConfig &config_;
    std::vector<ArtNetGroup> groups_;     // as artnet_groups makes them of the configuration in force
    std::vector<artnet_node> nodes_;      // the root first, then the bound ones
    std::vector<std::optional<Place>> places_;  // of each bridge port
    std::vector<OutputState> states_;     // of each bridge port, as the ports told
    // What consoles programmed on each node as last accepted.
    std::vector<artnet_programmed_t> accepted_;
    std::function<void()> programmed_handler_;
    artnet::SyncMode sync_;
    // The short names other nodes and consoles announce, by address.
    std::map<std::uint32_t, std::string> names_;
    bool programmed_changed_ = false;
    // Set for the length of a read: where frames go, and the time they came.
    FrameSink *sink_ = nullptr;
    Clock::time_point now_{};
};

}  // namespace bridge
