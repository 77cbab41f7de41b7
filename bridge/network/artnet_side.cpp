/*
 * Runs the bridge's Art-Net end: a root node, plus one bound node for each further group of ports.
 * Input arrives through readable, where artnet_read calls the static take_ handlers; these turn
 * node and id into a bridge port and pass frames and commands to the sink. In the other direction,
 * send puts a port's DMX on the network and output_state tells the node how the port stands.
 * groups_ and nodes_ share one index, and places_ is the way back from port to node and id, so
 * reconfigure has to change the three together.
 */
#include "network/artnet_side.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "log.hpp"
#include "settings/options.hpp"
#include "web/status.hpp"

namespace bridge {
namespace {

// Builds the tail of the start line in the log. Ports count from 1 here, as they do for the user,
// and from 0 in the code.
std::string universes_text(const BridgeConfig &config) {
    std::string text;
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        const ArtNetAddresses &artnet = config.ports[p].artnet;
        text += "; port " + std::to_string(p + 1) + ": ";
        text += artnet.output ? "universe " + format_port_address(*artnet.output) + " out of its interface" : "no output";
        text += artnet.input ? ", its input to universe " + format_port_address(*artnet.input) : ", no input";
    }
    return text;
}

// Counts from the clock's own epoch, which lets next_due turn such a number back into a time point
// of the same clock.
std::int64_t milliseconds(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Status3's failsafe bits (7-6), and "failsafe programmable" (bit 5).
constexpr std::uint8_t kStatus3FailsafeProgrammable = 0x20;
// The mode's number lands in bits 7-6, so it must fit in two bits: a mode of value 2 gives 0x80,
// and with the programmable bit 0xA0.
constexpr std::uint8_t status3_of(Failsafe mode) {
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(mode) << 6 | kStatus3FailsafeProgrammable);
}
// Status2: 15-bit Port-Addresses; a port can switch between Art-Net and sACN.
constexpr std::uint8_t kStatus2PortAddress15 = 0x08, kStatus2SacnSwitch = 0x10;
// GoodOutputB: no RDM; the interface sends DMX continuously, not on change.
constexpr std::uint8_t kGoodOutputBNoRdmContinuous = 0xC0;
// GoodOutput bit 0: the port outputs sACN.
constexpr std::uint8_t kGoodOutputSacn = 0x01;

// Whether a console programmed a Net, Sub-Net or universe on the node.
bool addresses_programmed(const artnet_programmed_t &programmed) {
    // Zero is a valid Net, Sub-Net or universe, so a negative value is what marks one as not
    // programmed.
    const auto set = [](std::int16_t value) { return value >= 0; };
    return set(programmed.net) || set(programmed.subnet) ||
           std::any_of(std::begin(programmed.sw_in), std::end(programmed.sw_in), set) ||
           std::any_of(std::begin(programmed.sw_out), std::end(programmed.sw_out), set);
}

// "port 2", "ports 1, 2": bridge ports as the log names them.
std::string ports_text(const std::vector<std::size_t> &ports) {
    std::string text = ports.size() == 1 ? "port " : "ports ";
    for (std::size_t i = 0; i < ports.size(); ++i) text += (i ? ", " : "") + std::to_string(ports[i] + 1);
    return text;
}

// What a node holds when no console programmed it: every setting local.
constexpr artnet_programmed_t kNothingProgrammed{-1, -1, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {}, {}};

}  // namespace

// artnet_init: creates, configures and starts the nodes.
ArtNetSide::ArtNetSide(const BridgeConfig &config, const std::optional<net::Interface> &network,
                       const std::vector<artnet_programmed_t> &kept, std::string &why)
    : config_(config),
      groups_(artnet_groups(config)),
      places_(config.ports.size()),
      states_(config.ports.size()) {
    // Quiet wins over verbose when both are set: 0 for quiet, 2 for verbose, 1 with neither.
    const int verbose = config.quiet ? 0 : config.verbose ? 2 : 1;
    // The dotted text is a temporary that lives until the end of this statement, long enough for
    // the call. Without a chosen network the library gets null in place of an address.
    artnet_node root = artnet_new(network ? net::dotted(network->ip).c_str() : nullptr, verbose);
    if (root == nullptr) {
        std::string error;
        // error.empty() is read after the call that may fill it. An empty list with no error means
        // that no interface is up; an empty list with an error means that listing failed, which
        // gets the general message instead.
        if (!network && net::usable_interfaces(error).empty() && error.empty()) {
            why = "no network interface is up (IPv4): connect the lighting network and bring its interface up, or name "
                  "one with --net-interface";
        } else {
            why = std::string("cannot create the Art-Net node: ") + artnet_strerror();
        }
        // nodes_ stays empty, which the destructor and output_state check. interface, descriptors,
        // readable and status use nodes_.front() unchecked, so they must not be called once the
        // constructor has failed.
        return;
    }
    nodes_.push_back(root);
    // The root serves group 0 and the bound nodes follow in group order, so nodes_[g] belongs to
    // groups_[g]. node_index and port_at rely on that.
    for (std::size_t g = 1; g < groups_.size(); ++g) nodes_.push_back(artnet_new_bound(root));
    // With no groups this still runs once, so the root gets its profile and handlers; the test
    // further down then skips the port steps.
    for (std::size_t g = 0; g < std::max<std::size_t>(groups_.size(), 1); ++g) {
        artnet_node node = nodes_[g];
        apply_profile(node, config, g < groups_.size() ? groups_[g] : ArtNetGroup{}, nullptr, nullptr);
        // Kept values are matched to nodes by position, so they must be in the order programmed()
        // returns. Nodes past the end of kept stay as the profile set them.
        if (g < kept.size()) artnet_set_programmed(node, &kept[g]);
        // The ports merge every protocol's sources: the nodes hand over each frame.
        artnet_set_dmx_source_handler(node, take_frame, this);
        artnet_set_address_handler(node, take_address, this);
        if (g >= groups_.size()) continue;
        for (std::size_t i = 0; i < groups_[g].ports.size(); ++i) {
            const std::size_t p = groups_[g].ports[i];
            places_[p] = Place{g, static_cast<int>(i)};
            // An output starts as not available; output_state changes that when the port reports
            // its state.
            artnet_set_output_available(node, static_cast<int>(i), 0);
        }
        announce_abilities(g);
    }
    // The starting point for restore_programmed: until something newer is accepted, a restore
    // comes back to these values.
    accepted_ = programmed();
    artnet_set_sync_handler(root, take_sync, this);
    artnet_set_poll_reply_handler(root, take_name, this);
    if (network) artnet_bind_to_interface(root);
    if (artnet_start(root) != ARTNET_EOK) {
        why = std::string("cannot start the Art-Net node: ") + artnet_strerror() +
              " (is another program using UDP port 6454?)";
        // Destroying the root takes the bound nodes with it. nodes_ is cleared so that the
        // destructor does not stop and destroy them again.
        artnet_destroy(root);
        nodes_.clear();
        return;
    }
    // Asked of the node, not taken from the network argument, since that may be empty and the
    // library has then picked the interface.
    const net::Interface chosen = interface();
    log().err("Art-Net node on %s (%s)%s", chosen.name.c_str(), net::dotted(chosen.ip).c_str(),
              universes_text(config).c_str());
}

// artnet_close: stops and destroys the nodes (the bound ones with the root).
ArtNetSide::~ArtNetSide() {
    if (nodes_.empty()) return;
    artnet_stop(nodes_.front());
    artnet_destroy(nodes_.front());
}

// One entry per node, in node order. The index is what ties an entry to its group when reconfigure
// and restore_programmed use the list later.
std::vector<artnet_programmed_t> ArtNetSide::programmed() const {
    std::vector<artnet_programmed_t> programmed(nodes_.size());
    for (std::size_t g = 0; g < nodes_.size(); ++g) artnet_get_programmed(nodes_[g], &programmed[g]);
    return programmed;
}

net::Interface ArtNetSide::interface() const {
    artnet_interface_t chosen{};
    artnet_get_interface(nodes_.front(), &chosen);
    return net::Interface{chosen.name, chosen.ip, chosen.broadcast, {}};
}

// One socket serves the root and its bound nodes, so there is one descriptor to watch; the
// handlers are told which node a packet was for.
std::vector<int> ArtNetSide::descriptors() const { return {artnet_get_sd(nodes_.front())}; }

void ArtNetSide::readable(int, Clock::time_point now, FrameSink &sink) {
    // The library's handlers get just the self pointer, so the sink and the time reach them
    // through these two fields. sink_ is valid during the read alone: take_frame, take_sync and
    // take_address dereference it and must run inside artnet_read. The timeout of 0 keeps the read
    // from blocking the loop.
    sink_ = &sink;
    now_ = now;
    artnet_read(nodes_.front(), 0);
    sink_ = nullptr;
}

// Gives no time when sync_ has no revert pending. Otherwise the number is in milliseconds since
// the clock's epoch, the unit that milliseconds() feeds to sync_.
std::optional<Clock::time_point> ArtNetSide::next_due() const {
    const auto revert = sync_.revert_due_ms();
    if (!revert) return std::nullopt;
    return Clock::time_point(std::chrono::milliseconds(*revert));
}

void ArtNetSide::due(Clock::time_point now, FrameSink &sink) {
    // Back to immediate output: what was held goes out.
    if (sync_.revert(milliseconds(now))) release_all(sink, now);
}

// Reads the states last handed to output_state, so it is as fresh as that call.
bool ArtNetSide::any_port_merging() const {
    return std::any_of(states_.begin(), states_.end(), [](const OutputState &s) { return s.merging; });
}

// The key has to equal the one take_frame holds frames under. Ports without a place have no
// Art-Net node and are passed over.
void ArtNetSide::release_all(FrameSink &sink, Clock::time_point now) {
    for (std::size_t p = 0; p < places_.size(); ++p) {
        if (places_[p]) sink.release(p, merge::SyncKey{merge::SyncKey::Kind::kArtSync, 0}, nullptr, now);
    }
}

// An unknown node gives nodes_.size(), one past the end. That is not below groups_.size(), so
// port_at turns it into -1 and take_address ignores it.
std::size_t ArtNetSide::node_index(artnet_node node) const {
    return static_cast<std::size_t>(std::find(nodes_.begin(), nodes_.end(), node) - nodes_.begin());
}

// Maps a node's port id to the bridge port, or -1 when there is none: if the group holds ports 2
// and 3, id 1 gives 3. The sign of id is tested before the cast, which would make a negative id
// huge.
int ArtNetSide::port_at(std::size_t node, int id) const {
    if (node >= groups_.size() || id < 0 || static_cast<std::size_t>(id) >= groups_[node].ports.size()) return -1;
    return static_cast<int>(groups_[node].ports[static_cast<std::size_t>(id)]);
}

// artnet_recv: an ArtDmx for an Art-Net port's output universe, from any source.
int ArtNetSide::take_frame(artnet_node node, int id, const artnet_dmx_frame_t *frame, void *self) {
    auto &side = *static_cast<ArtNetSide *>(self);
    const int port = side.port_at(side.node_index(node), id);
    if (port < 0) return 1;
    // The sender's IP is the identity of the source, so two consoles on one universe count as two
    // sources to merge. The priority comes from the settings, as ArtDmx carries none.
    const merge::Update update{merge::SourceId::artnet(frame->source_ip),
                               side.config_.artnet_priority,
                               {frame->data, static_cast<std::size_t>(frame->length)},
                               merge::Tail::kKept,
                               nullptr,
                               kArtNetSourceTimeOut,
                               frame->source_ip};
    // A key is set while sync_ says this source's frames wait for an ArtSync; without one the sink
    // gets the frame with nothing to wait for.
    std::optional<merge::SyncKey> hold;
    if (side.sync_.dmx(frame->source_ip, milliseconds(side.now_))) hold = merge::SyncKey{merge::SyncKey::Kind::kArtSync, 0};
    // The frame is handed over before the merge test below, so a frame held just now is among
    // those release_all lets go.
    const bool taken = side.sink_->take(static_cast<std::size_t>(port), update, side.now_, hold);
    // ArtSync is ignored while a port merges: once one does, the node
    // outputs at once, and every port's held frames go out now.
    if (hold && side.any_port_merging() && side.sync_.end()) side.release_all(*side.sink_, side.now_);
    if (!taken) return 1;
    // The line per frame; --verbose gives a line per port and second instead.
    if (!side.config_.quiet && !side.config_.verbose) {
        // The number logged is the output's universe address as the node has it, not the bridge's
        // port number.
        log().out_number("got dmx on port ", artnet_get_universe_addr(node, id, ARTNET_OUTPUT_PORT));
    }
    return 0;
}

// An ArtSync: every port's held frames go out together, back to back.
int ArtNetSide::take_sync(artnet_node, std::uint32_t source, void *self) {
    auto &side = *static_cast<ArtNetSide *>(self);
    // sync_ is told whether a port merges and decides from that, the source and the time whether
    // this ArtSync counts. Held frames stay where they are when it does not.
    if (side.sync_.sync(source, side.any_port_merging(), milliseconds(side.now_))) side.release_all(*side.sink_, side.now_);
    return 0;
}

// A name another node announces. The table is bounded: a network of forged
// replies must not grow it without end.
int ArtNetSide::take_name(artnet_node, std::uint32_t source, const char *short_name, void *self) {
    constexpr std::size_t kMostNames = 256;
    auto &names = static_cast<ArtNetSide *>(self)->names_;
    // A full table still takes a new name for an address it knows. With 256 entries, a 257th
    // address is ignored while a renamed known node is updated.
    if (names.size() < kMostNames || names.count(source) != 0) names[source] = short_name;
    return 0;
}

// An ArtAddress the node took: its settings (names, universes, merge modes)
// go to the live step, its commands to the node's ports.
int ArtNetSide::take_address(artnet_node node, const artnet_address_command_t *command, void *self) {
    auto &side = *static_cast<ArtNetSide *>(self);
    const std::size_t index = side.node_index(node);
    // A root without ports has no group, so there is nothing a command could act on.
    if (index >= side.groups_.size()) return 0;
    if (side.programmed_handler_) side.programmed_handler_();
    // Valid because the handler runs inside artnet_read, while readable has sink_ set.
    FrameSink &sink = *side.sink_;
    const std::vector<std::size_t> &ports = side.groups_[index].ports;
    const std::uint8_t asked = command->command;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::size_t p = ports[i];
        const int id = static_cast<int>(i);
        // An ArtAddress carries one command byte. Cancel, failsafe and record name no port and so
        // apply to each port of the node; the codes compared with "+ id" match a single port, so
        // ARTNET_PC_CLR_0 + 2 clears id 2 and leaves the others.
        if (asked == ARTNET_PC_CANCEL) sink.forget(p, merge::Protocol::kArtNet);
        if (asked >= ARTNET_PC_FAIL_HOLD && asked <= ARTNET_PC_FAIL_SCENE) {
            // The subtraction makes the first failsafe command 0 and counts up from there, so the
            // Failsafe values must stay in the order of the commands.
            sink.set_failsafe(p, static_cast<Failsafe>(asked - ARTNET_PC_FAIL_HOLD));
        }
        if (asked == ARTNET_PC_FAIL_RECORD) sink.record_scene(p);
        if (asked == ARTNET_PC_CLR_0 + id) sink.clear_output(p, side.now_);
        if (asked == ARTNET_PC_ARTNET_SEL_0 + id) sink.select_output(p, OutputSelection::kArtNet);
        if (asked == ARTNET_PC_ACN_SEL_0 + id) sink.select_output(p, OutputSelection::kSacn);
        // Values above the sACN maximum leave the priority alone. Art-Net sends 255 here to mean
        // no change, so this test must stay ahead of the call.
        if (command->acn_priority <= kMaxSacnPriority) sink.set_sacn_priority(p, command->acn_priority);
    }
    side.announce_abilities(index);
    // Set for each command that reaches the node's ports, without comparing values, so it can be
    // true when nothing differs.
    side.programmed_changed_ = true;
    return 0;
}

// Builds the whole set of abilities from zero out of config_ and states_, so it has to run again
// after either changes. The index must be that of a group: a root without ports may not be passed.
void ArtNetSide::announce_abilities(std::size_t node) {
    const ArtNetGroup &group = groups_[node];
    artnet_abilities_t abilities{};
    abilities.status2 = kStatus2PortAddress15;
    for (std::size_t i = 0; i < group.ports.size(); ++i) {
        const std::size_t p = group.ports[i];
        if (config_.ports[p].sacn.output) abilities.status2 |= kStatus2SacnSwitch;
        abilities.good_output_b[i] = kGoodOutputBNoRdmContinuous;
    }
    // Status3 is one byte for the node while failsafe is kept per port, so the first port speaks
    // for the group.
    abilities.status3 = status3_of(group.ports.empty() ? Failsafe::kHold : states_[group.ports.front()].failsafe);
    // The priority of the sACN the node's ports send, where one sends any.
    for (std::size_t p : group.ports) {
        if (config_.ports[p].sacn.input) {
            abilities.acn_priority = states_[p].sacn_priority;
            break;
        }
    }
    artnet_set_abilities(nodes_[node], &abilities);
}

// False means that nothing was sent: the port has no Art-Net input, has no node, or the library
// refused the frame.
bool ArtNetSide::send(std::size_t port, const DmxFrame &input, Clock::time_point) {
    if (!config_.ports[port].artnet.input || !places_[port]) return false;
    const Place &place = *places_[port];
    return artnet_send_dmx(nodes_[place.node], place.id, static_cast<std::int16_t>(input.size()), input.data()) ==
           ARTNET_EOK;
}

void ArtNetSide::output_state(std::size_t port, const OutputState &state) {
    // Stored before the early return, so the state is kept for a port without a node too. follow
    // puts it on the node if a later reconfigure gives the port a place.
    states_[port] = state;
    if (nodes_.empty() || !places_[port]) return;
    const Place &place = *places_[port];
    artnet_node node = nodes_[place.node];
    artnet_set_output_available(node, place.id, state.available);
    artnet_set_output_merging(node, place.id, state.merging);
    artnet_set_output_sacn(node, place.id, state.selection == OutputSelection::kSacn);
    announce_abilities(place.node);
}


// The nodes follow any change of the ports' Art-Net: the groups are made as
// at start (a reload gives what a restart would), nodes are bound or
// destroyed (the last ones: the BindIndex of the others stays), and each
// node's ports are turned off, moved or turned on in place. A node whose
// ports stay the same keeps what consoles programmed on it; one whose ports
// change drops the consoles' Net, Sub-Net and universes (they were set for
// other ports), unless its ports as a whole were another node's before:
// those ports take that node's programmed addresses along. Names stay where
// they are. Nothing is read between the steps, so no frame of a port that
// keeps its universe is lost, and each node announces only the end.
void ArtNetSide::reconfigure(const BridgeConfig &old, Clock::time_point, FrameSink &) {
    // config_ already holds the new settings at this point and old the previous ones. The former
    // groups are kept because before[g] is still needed to read what nodes_[g] carried.
    const std::vector<ArtNetGroup> before = std::exchange(groups_, artnet_groups(config_));
    // Taken before a node is destroyed or changed: the hand-over of addresses, the log lines and
    // the final comparison all work from this copy.
    const std::vector<artnet_programmed_t> programmed_before = programmed();
    // Each port's merge mode as it stands: a console may have set it.
    std::vector<std::optional<merge::Mode>> modes(config_.ports.size());
    // Has to run while places_ still describes the old layout and the old nodes exist. Ports that
    // had no output get no entry and fall back to the settings in follow.
    for (std::size_t p = 0; p < places_.size() && p < old.ports.size(); ++p) {
        if (!places_[p] || !old.ports[p].artnet.output) continue;
        const bool ltp = artnet_get_merge_mode(nodes_[places_[p]->node], places_[p]->id) == ARTNET_MERGE_LTP;
        modes[p] = ltp ? merge::Mode::kLtp : merge::Mode::kHtp;
    }
    const std::size_t existing = nodes_.size(), wanted = std::max<std::size_t>(groups_.size(), 1);
    // Each node announces itself once, as it stands at the end.
    for (artnet_node node : nodes_) artnet_set_announce_changes(node, 0);
    // Taking nodes from the back leaves the other indices unchanged. wanted is at least 1, so the
    // root, which owns the socket, stays.
    while (nodes_.size() > wanted) {
        artnet_destroy(nodes_.back());
        nodes_.pop_back();
    }
    while (nodes_.size() < wanted) {
        artnet_node node = artnet_new_bound(nodes_.front());
        artnet_set_announce_changes(node, 0);
        artnet_set_node_type(node, kNodeType);
        artnet_set_dmx_source_handler(node, take_frame, this);
        artnet_set_address_handler(node, take_address, this);
        nodes_.push_back(node);
    }
    // Emptied in full; follow fills in the ports that have a group now. A port that lost its
    // Art-Net thus ends without a place, and send and release_all skip it.
    places_.assign(config_.ports.size(), std::nullopt);
    for (std::size_t g = 0; g < nodes_.size(); ++g) {
        const bool fresh = g >= existing;
        // A fresh node starts from an empty group. The size test also covers a root that had no
        // ports before, where one node existed but no group.
        const ArtNetGroup was = g < before.size() && !fresh ? before[g] : ArtNetGroup{};
        const ArtNetGroup is = g < groups_.size() ? groups_[g] : ArtNetGroup{};
        follow(g, was, is, fresh, old, modes);
        if (was.ports == is.ports || is.ports.empty()) continue;
        artnet_node node = nodes_[g];
        // Looks for the former node with exactly these ports. If the groups were {0,1} and {2,3}
        // and are now just {2,3}, node 0 takes over what was programmed on node 1. This must come
        // after follow, which clears the node's addresses first.
        const auto from = std::find_if(before.begin(), before.end(), [&](const ArtNetGroup &b) { return b.ports == is.ports; });
        if (from != before.end()) {
            artnet_programmed_t taken = programmed_before[static_cast<std::size_t>(from - before.begin())];
            // An empty name counts as not programmed, so just the Net, Sub-Net and universes
            // travel with the ports.
            taken.short_name[0] = taken.long_name[0] = 0;
            artnet_set_programmed(node, &taken);
        }
    }
    for (artnet_node node : nodes_) {
        artnet_set_announce_changes(node, 1);
        artnet_announce(node);
    }
    for (std::size_t h = 0; h < before.size() && h < programmed_before.size(); ++h) {
        // The loss is logged when no present group has the same ports and a console had in fact
        // set an address there. A group that moved to another node is not a loss.
        const bool kept = std::any_of(groups_.begin(), groups_.end(), [&](const ArtNetGroup &g) { return g.ports == before[h].ports; });
        if (!kept && addresses_programmed(programmed_before[h])) {
            log().err("Art-Net: the node of %s changed: the Net, Sub-Net and universes consoles programmed on it are "
                      "dropped",
                      ports_text(before[h].ports).c_str());
        }
    }
    const std::vector<artnet_programmed_t> now = programmed();
    // An earlier change not yet collected stays flagged. The sizes are compared first because
    // std::equal walks programmed_before for as long as now lasts.
    programmed_changed_ = programmed_changed_ || now.size() != programmed_before.size() ||
                          !std::equal(now.begin(), now.end(), programmed_before.begin(), [](const auto &a, const auto &b) {
                              return std::memcmp(&a, &b, sizeof a) == 0;
                          });
    accepted_ = now;
}

// Brings one node from its former group to its present one and records the places of its ports.
// was and is may be empty: a fresh node has no past, and a root without ports has no present.
void ArtNetSide::follow(std::size_t g, const ArtNetGroup &was, const ArtNetGroup &is, bool fresh,
                        const BridgeConfig &old, const std::vector<std::optional<merge::Mode>> &modes) {
    artnet_node node = nodes_[g];
    if (fresh || config_.short_name != old.short_name) artnet_set_short_name(node, config_.short_name.c_str());
    if (fresh || config_.long_name != old.long_name) artnet_set_long_name(node, config_.long_name.c_str());
    const bool same_ports = was.ports == is.ports;
    // The consoles' addresses were for the ports that were here.
    if (!same_ports && !fresh) artnet_restore_addresses(node, &kNothingProgrammed);
    // Off first, then the node's Net and Sub-Net, then each port on where it is now.
    for (std::size_t i = 0; i < was.ports.size(); ++i) {
        const int id = static_cast<int>(i);
        const ArtNetAddresses &had = old.ports[was.ports[i]].artnet;
        // With the ports unchanged, has points to the new settings and a direction is turned off
        // if it is gone from them. With other ports, has is null and whatever was on goes off.
        const ArtNetAddresses *has = i < is.ports.size() && same_ports ? &config_.ports[is.ports[i]].artnet : nullptr;
        if (had.output && !(has && has->output)) artnet_disable_port(node, id, ARTNET_OUTPUT_PORT);
        if (had.input && !(has && has->input)) artnet_disable_port(node, id, ARTNET_INPUT_PORT);
    }
    // The group number is the Port-Address without its lowest four bits: 0x12 becomes 0x120, which
    // is Net 1, Sub-Net 2.
    const PortAddress net_subnet{static_cast<std::uint16_t>(is.net_subnet << 4)};
    if (net_subnet.net() != PortAddress{static_cast<std::uint16_t>(was.net_subnet << 4)}.net()) {
        artnet_set_net_addr(node, net_subnet.net());
    }
    artnet_set_subnet_addr(node, net_subnet.subnet());
    for (std::size_t i = 0; i < is.ports.size(); ++i) {
        const std::size_t p = is.ports[i];
        const int id = static_cast<int>(i);
        const PortConfig &port = config_.ports[p];
        places_[p] = Place{g, id};
        if (port.artnet.output) {
            artnet_set_port_type(node, id, ARTNET_ENABLE_OUTPUT, kPortProtocol);
            // The port gets just the universe within the Sub-Net; the upper part of its address
            // comes from the node, which is why Net and Sub-Net are set first.
            artnet_set_port_addr(node, id, ARTNET_OUTPUT_PORT, port.artnet.output->universe());
            // A console's merge mode stays with its port, until the settings change it.
            const merge::Mode mode = port.merge != old.ports[p].merge ? port.merge : modes[p].value_or(port.merge);
            artnet_set_merge_mode(node, id, mode == merge::Mode::kLtp ? ARTNET_MERGE_LTP : ARTNET_MERGE_HTP);
        }
        if (port.artnet.input) {
            artnet_set_port_type(node, id, ARTNET_ENABLE_INPUT, kPortProtocol);
            artnet_set_port_addr(node, id, ARTNET_INPUT_PORT, port.artnet.input->universe());
        }
        // The port may sit on another node or id than before, so its last known state is put on
        // the new place.
        const OutputState &state = states_[p];
        artnet_set_output_available(node, id, state.available);
        artnet_set_output_merging(node, id, state.merging);
        artnet_set_output_sacn(node, id, state.selection == OutputSelection::kSacn);
    }
    // A root without ports announces no abilities, as at start.
    if (g < groups_.size()) announce_abilities(g);
}

// Lists the settings whose value in force comes from a console, keyed as the settings name them.
// Names are taken from the root alone, as the settings have one pair for the bridge.
ConsoleValues ArtNetSide::console_values() const {
    ConsoleValues values;
    for (std::size_t g = 0; g < groups_.size() && g < nodes_.size(); ++g) {
        artnet_node node = nodes_[g];
        artnet_programmed_t programmed{};
        artnet_get_programmed(node, &programmed);
        if (g == 0 && programmed.short_name[0] != 0) values[Field{std::nullopt, "short-name"}] = programmed.short_name;
        if (g == 0 && programmed.long_name[0] != 0) values[Field{std::nullopt, "long-name"}] = programmed.long_name;
        // A Net or Sub-Net set on the node moves the ports it carries, so their universes are
        // reported even if none was set itself: 0x012 with Sub-Net 3 programmed is live as 0x032.
        const bool node_moved = programmed.subnet >= 0 || programmed.net >= 0;
        for (std::size_t i = 0; i < groups_[g].ports.size(); ++i) {
            const std::size_t p = groups_[g].ports[i];
            const int id = static_cast<int>(i);
            const PortConfig &port = config_.ports[p];
            const auto live = [&](artnet_port_dir_t direction) {
                return format_port_address(
                    PortAddress{static_cast<std::uint16_t>(artnet_get_universe_addr(node, id, direction))});
            };
            if (port.artnet.output && (node_moved || programmed.sw_out[i] >= 0)) {
                values[Field{p, "output-universe"}] = live(ARTNET_OUTPUT_PORT);
            }
            if (port.artnet.input && (node_moved || programmed.sw_in[i] >= 0)) {
                values[Field{p, "input-universe"}] = live(ARTNET_INPUT_PORT);
            }
        }
    }
    return values;
}

// No value for a port that is out of range, has no node or has no Art-Net output, since a merge
// mode means nothing there.
std::optional<merge::Mode> ArtNetSide::merge_mode(std::size_t port) const {
    if (port >= places_.size() || !places_[port] || !config_.ports[port].artnet.output) return std::nullopt;
    const Place &place = *places_[port];
    return artnet_get_merge_mode(nodes_[place.node], place.id) == ARTNET_MERGE_LTP ? merge::Mode::kLtp
                                                                                     : merge::Mode::kHtp;
}

// Makes what the nodes hold now the state that restore_programmed returns to. Call it once a
// console's change is to stay, and restore_programmed when it is to be undone.
void ArtNetSide::accept_programmed() { accepted_ = programmed(); }

void ArtNetSide::restore_programmed() {
    for (std::size_t g = 0; g < nodes_.size() && g < accepted_.size(); ++g) artnet_restore_addresses(nodes_[g], &accepted_[g]);
    // Read back from the nodes, so that accepted_ matches what they hold after the restore.
    accepted_ = programmed();
}

std::string ArtNetSide::source_name(const merge::SourceId &source) const {
    if (source.protocol != merge::Protocol::kArtNet) return {};
    const auto name = names_.find(source.ip());
    return name != names_.end() ? name->second : std::string();
}

// Adds the Art-Net part to a snapshot whose ports are already filled in, as it indexes
// snapshot.ports by bridge port and edits their sources. It needs a started root.
void ArtNetSide::status(StatusSnapshot &snapshot, Clock::time_point now) const {
    artnet_node root = nodes_.front();
    char short_name[ARTNET_SHORT_NAME_LENGTH], long_name[ARTNET_LONG_NAME_LENGTH];
    artnet_get_names(root, short_name, long_name);
    snapshot.short_name = short_name;
    snapshot.long_name = long_name;
    const net::Interface network = interface();
    snapshot.network_interface = network.name;
    snapshot.address = net::dotted(network.ip);
    snapshot.broadcast = net::dotted(network.broadcast);
    artnet_get_counters(root, &snapshot.datagrams);
    snapshot.artnet_synchronous = sync_.synchronous(milliseconds(now));
    for (PortStatus &port : snapshot.ports) {
        if (!port.output) continue;
        for (SourceStatus &source : port.output->sources) {
            const auto name = names_.find(source.ip);
            // The same address may also send sACN, so the protocol is checked before an Art-Net
            // name is put on the source.
            if (source.protocol == merge::Protocol::kArtNet && name != names_.end()) source.name = name->second;
        }
    }
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        artnet_node node = nodes_[g];
        artnet_programmed_t programmed{};
        artnet_get_programmed(node, &programmed);
        NodeStatus status;
        // The root is 1 and bound nodes count on from there, in the order of nodes_.
        status.bind_index = static_cast<std::uint8_t>(g + 1);
        artnet_get_names(node, short_name, long_name);
        status.short_name = short_name;
        status.long_name = long_name;
        if (programmed.short_name[0] != 0) status.from_network.push_back("short_name");
        if (programmed.long_name[0] != 0) status.from_network.push_back("long_name");
        if (programmed.net >= 0) status.from_network.push_back("net");
        if (programmed.subnet >= 0) status.from_network.push_back("subnet");
        for (std::size_t i = 0; i < groups_[g].ports.size(); ++i) {
            const std::size_t p = groups_[g].ports[i];
            const int id = static_cast<int>(i);
            status.ports.push_back(p + 1);
            // The universes in force: a console may have moved them.
            PortStatus &port = snapshot.ports[p];
            const auto live = [&](artnet_port_dir_t direction) {
                return PortAddress{static_cast<std::uint16_t>(artnet_get_universe_addr(node, id, direction))};
            };
            // Replaced only where the settings have a universe, so an unused direction stays
            // empty.
            if (port.artnet.output) port.artnet.output = live(ARTNET_OUTPUT_PORT);
            if (port.artnet.input) port.artnet.input = live(ARTNET_INPUT_PORT);
            const bool node_moved = programmed.subnet >= 0 || programmed.net >= 0;
            if (port.artnet.output && (node_moved || programmed.sw_out[i] >= 0)) port.from_network.push_back("output_universe");
            if (port.artnet.input && (node_moved || programmed.sw_in[i] >= 0)) port.from_network.push_back("input_universe");
            if (i == 0) {
                // Runs after the live universes are in place, so it shows the Net in force. A port
                // in a group must have an output or an input, because input is read without a test
                // when there is no output.
                status.net = port.artnet.output ? port.artnet.output->net() : port.artnet.input->net();
                status.subnet = port.artnet.output ? port.artnet.output->subnet() : port.artnet.input->subnet();
            }
        }
        snapshot.artnet_nodes.push_back(status);
    }
}

}  // namespace bridge
