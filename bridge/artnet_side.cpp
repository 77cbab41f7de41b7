/*
 * Runs one Art-Net node and carries frames between it and the bridge's ports. Methods that use the
 * node need usable() to be true; output_state() and the destructor check for themselves. During a
 * read the node calls back with frames and console commands, which go to the sink set for that
 * read, while ids_ translates between the node's port ids and the bridge's port indexes. DMX input
 * and the state of the outputs travel the other way, straight into the node.
 */
#include "artnet_side.hpp"

#include "log.hpp"
#include "node_profile.hpp"
#include "options.hpp"
#include "status.hpp"

namespace bridge {
namespace {

// Each part starts with "; " so that it can follow the interface in the log line. Ports count from
// 1 here: index 1 with neither universe gives "; port 2: no output, no input".
std::string universes_text(const BridgeConfig &config) {
    std::string text;
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        const PortConfig &port = config.ports[p];
        text += "; port " + std::to_string(p + 1) + ": ";
        const auto &artnet = port.artnet;
        text += artnet.output ? "universe " + format_port_address(*artnet.output) + " out of its interface" : "no output";
        text += artnet.input ? ", its input to universe " + format_port_address(*artnet.input) : ", no input";
    }
    return text;
}

}  // namespace

// artnet_init: creates, configures and starts the node.
ArtNetSide::ArtNetSide(const BridgeConfig &config, const std::optional<net::Interface> &network, std::string &why)
    : config_(config), ids_(artnet_port_ids(config)) {
    const int verbose = config.quiet ? 0 : config.verbose ? 2 : 1;
    node_ = artnet_new(network ? net::dotted(network->ip).c_str() : nullptr, verbose);
    if (node_ == nullptr) {
        why = std::string("cannot create the Art-Net node: ") + artnet_strerror() + " (no IPv4 interface that is up?)";
        return;
    }
    apply_profile(node_, config, nullptr, nullptr);
    // The ports merge every protocol's sources: the node hands over each frame.
    artnet_set_dmx_source_handler(node_, take_frame, this);
    artnet_set_address_handler(node_, take_address, this);
    for (int id : ids_) {
        // Each output is marked unavailable before the node starts, until output_state() says
        // otherwise.
        if (id >= 0) artnet_set_output_available(node_, id, 0);
    }
    if (network) artnet_bind_to_interface(node_);
    if (artnet_start(node_) != ARTNET_EOK) {
        why = std::string("cannot start the Art-Net node: ") + artnet_strerror() +
              " (is another program using UDP port 6454?)";
        // Clearing the pointer makes usable() false and keeps the destructor from destroying the
        // node a second time.
        artnet_destroy(node_);
        node_ = nullptr;
        return;
    }
    // Ports without an Art-Net id get an entry too, which keeps the indexes equal to those of
    // ids_. take_address() compares against these first values.
    for (int id : ids_) output_addresses_.push_back(id < 0 ? -1 : artnet_get_universe_addr(node_, id, ARTNET_OUTPUT_PORT));
    const net::Interface chosen = interface();
    log().err("Art-Net node on %s (%s)%s", chosen.name.c_str(), net::dotted(chosen.ip).c_str(),
              universes_text(config).c_str());
}

// artnet_close: stops and destroys the node.
ArtNetSide::~ArtNetSide() {
    if (node_ == nullptr) return;
    artnet_stop(node_);
    artnet_destroy(node_);
}

net::Interface ArtNetSide::interface() const {
    artnet_interface_t chosen{};
    artnet_get_interface(node_, &chosen);
    return net::Interface{chosen.name, chosen.ip, chosen.broadcast, {}};
}

std::vector<int> ArtNetSide::descriptors() const { return {artnet_get_sd(node_)}; }

// The handlers find their sink and time only in these members, so both are set before
// artnet_read(), whose zero time-out means that it does not wait. The sink is cleared afterwards
// because the reference is promised for this call alone.
void ArtNetSide::readable(int, Clock::time_point now, FrameSink &sink) {
    sink_ = &sink;
    now_ = now;
    artnet_read(node_, 0);
    sink_ = nullptr;
}

// With ids_ holding 0, -1, 1, the id 1 gives bridge port index 2.
int ArtNetSide::port_of(int id) const {
    for (std::size_t p = 0; p < ids_.size(); ++p) {
        if (ids_[p] == id) return static_cast<int>(p);
    }
    return -1;
}

// artnet_recv: an ArtDmx for an Art-Net port's output universe, from any source.
int ArtNetSide::take_frame(artnet_node node, int id, const artnet_dmx_frame_t *frame, void *self) {
    auto &side = *static_cast<ArtNetSide *>(self);
    const int port = side.port_of(id);
    if (port < 0) return 1;
    // The source is told apart by its IP address alone, so two programs sending from one address
    // count as one source.
    const merge::Update update{merge::SourceId::artnet(frame->source_ip),
                               side.config_.artnet_priority,
                               {frame->data, static_cast<std::size_t>(frame->length)},
                               merge::Tail::kKept,
                               nullptr,
                               kArtNetSourceTimeOut};
    if (!side.sink_->take(static_cast<std::size_t>(port), update, side.now_)) return 1;
    if (!side.config_.quiet) log().out_number("got dmx on port ", artnet_get_universe_addr(node, id, ARTNET_OUTPUT_PORT));
    return 0;
}

// What an ArtAddress asked of the ports' merges; the node applied the rest.
int ArtNetSide::take_address(artnet_node node, const artnet_address_command_t *command, void *self) {
    auto &side = *static_cast<ArtNetSide *>(self);
    for (std::size_t p = 0; p < side.ids_.size(); ++p) {
        const int id = side.ids_[p];
        if (id < 0) continue;
        side.sink_->set_merge_mode(p, artnet_get_merge_mode(node, id) == ARTNET_MERGE_LTP ? merge::Mode::kLtp
                                                                                          : merge::Mode::kHtp);
        const int address = artnet_get_universe_addr(node, id, ARTNET_OUTPUT_PORT);
        // A port moved from 0.0.0 to 0.0.9 no longer matches its remembered address and drops its
        // Art-Net sources; those of other protocols stay in the merge. Cancel does the same for
        // each port with an Art-Net id. The comparison has to come before the new address is
        // stored.
        if (command->command == ARTNET_PC_CANCEL || address != side.output_addresses_[p]) {
            side.sink_->forget(p, merge::Protocol::kArtNet);
        }
        side.output_addresses_[p] = address;
    }
    return 0;
}

bool ArtNetSide::send(std::size_t port, const DmxFrame &input, Clock::time_point) {
    if (!config_.ports[port].artnet.input) return false;
    return artnet_send_dmx(node_, ids_[port], static_cast<std::int16_t>(input.size()), input.data()) == ARTNET_EOK;
}

void ArtNetSide::output_state(std::size_t port, const OutputState &state) {
    // A port may have no Art-Net id, and its output state then has nowhere to go.
    if (node_ == nullptr || ids_[port] < 0) return;
    artnet_set_output_available(node_, ids_[port], state.available);
    artnet_set_output_merging(node_, ids_[port], state.merging);
}

void ArtNetSide::status(StatusSnapshot &snapshot, Clock::time_point) const {
    char short_name[ARTNET_SHORT_NAME_LENGTH], long_name[ARTNET_LONG_NAME_LENGTH];
    artnet_get_names(node_, short_name, long_name);
    // The names come from the node, not from config_, so they are the ones it holds now.
    snapshot.short_name = short_name;
    snapshot.long_name = long_name;
    const net::Interface network = interface();
    snapshot.network_interface = network.name;
    snapshot.address = net::dotted(network.ip);
    snapshot.broadcast = net::dotted(network.broadcast);
    artnet_get_counters(node_, &snapshot.datagrams);
}

}  // namespace bridge
