/*
 * Runs an Art-Net node: it reads datagrams from a transport, dispatches them by OpCode, merges
 * received levels into output ports, sends levels from input ports and answers polls. A root node
 * drives the transport; bound nodes borrow it and get their traffic through the root, so start,
 * read and stop are refused on them. Application setters and received ArtAddress packets change
 * the same state. For the Sub-Net and the port addresses, a flag records that the network took
 * control, and an application's later setting then only becomes the default. Handlers may stop the
 * node, so the running state is tested again after they are called.
 */
#include "node.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diagnostics.hpp"

namespace artnet {
namespace {

using net::dotted;

constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint8_t kMaxPortAddress = 16;  // 16 is taken as 0, like a nibble
constexpr std::uint8_t kMaxNet = 0x7F;
constexpr int kVerboseDrops = 2;  // verbosity from which dropped datagrams are reported

// Run before a port id is cast to size_t, where a negative one would turn into a huge index.
bool valid_port(int id) { return id >= 0 && id < static_cast<int>(wire::kPorts); }

// The closing text of the node report. A code without a case gives an empty string, so the report
// still carries its number.
const char *report_text(std::uint16_t code) {
    switch (code) {
        case kReportPowerOk: return "Power On Tests successful";
        case kReportShortNameOk: return "Short name programmed";
        case kReportLongNameOk: return "Long name programmed";
        case kReportUserFail: return "User input failure";
        default: return "";
    }
}

std::uint8_t style_of(artnet_node_type type) {
    switch (type) {
        case ARTNET_SRV: return 1;     // StController
        case ARTNET_MSRV: return 2;    // StMedia
        case ARTNET_ROUTE: return 3;   // StRoute
        case ARTNET_BACKUP: return 4;  // StBackup
        default: return 0;             // StNode
    }
}

// An ArtAddress that programs the Net, Sub-Net and universes given, and
// sends unset for each one not given (-1).
wire::Address addresses_of(const artnet_programmed_t &programmed, std::uint8_t unset) {
    // A given value carries the program bit: Sub-Net 3 becomes 0x80 | 0x03 = 0x83. The bit matters
    // most for 0, since 0x80 programs zero while a bare 0x00 means reset.
    const auto value = [unset](int v, int mask) {
        return v < 0 ? unset : static_cast<std::uint8_t>(wire::address::kProgram | (v & mask));
    };
    wire::Address address;
    address.net_switch = value(programmed.net, kMaxNet);
    address.sub_switch = value(programmed.subnet, 0x0F);
    for (std::size_t id = 0; id < wire::kPorts; ++id) {
        address.sw_in[id] = value(programmed.sw_in[id], 0x0F);
        address.sw_out[id] = value(programmed.sw_out[id], 0x0F);
    }
    return address;
}

}  // namespace

// Ownership stays in own_transport_, while the code works through the plain pointer transport_,
// which bound nodes copy. Members are initialized in declaration order, so own_transport_ has to
// be declared before transport_. The clock is borrowed and must outlive the node.
Node::Node(const NetworkInterface &interface, int verbose, std::unique_ptr<Transport> transport, Clock &clock)
    : interface_(interface),
      verbose_(verbose),
      own_transport_(std::move(transport)),
      transport_(own_transport_.get()),
      clock_(&clock) {}

// A bound node borrows the root's transport and clock and keeps a pointer to the root, so it must
// not outlive it. The reply address is set here because start, which fills it in for a root,
// refuses bound nodes.
Node::Node(Node &root, std::uint8_t bind_index)
    : interface_(root.interface_),
      verbose_(root.verbose_),
      transport_(root.transport_),
      clock_(root.clock_),
      root_(&root),
      bind_index_(bind_index),
      reply_ip_(root.interface_.broadcast) {}

Node *Node::add_bound() {
    constexpr std::size_t kMostBound = 254;  // BindIndex 2..255
    if (root_ != nullptr || bound_.size() == kMostBound) {
        set_error("artnet_new_bound : the node is bound itself, or has 254 bound nodes");
        return nullptr;
    }
    // BindIndex is position plus 2: the first bound node gets 0 + 2 = 2. Holding the nodes by
    // unique_ptr keeps the returned pointers valid when the vector grows.
    bound_.push_back(std::make_unique<Node>(*this, static_cast<std::uint8_t>(bound_.size() + 2)));
    return bound_.back().get();
}

int Node::destroy_bound(Node *bound) {
    const auto at = std::find_if(bound_.begin(), bound_.end(), [&](const auto &b) { return b.get() == bound; });
    if (at == bound_.end()) {
        set_error("artnet_destroy : the node is not bound to its root");
        return ARTNET_EARG;
    }
    // Erasing destroys the node, so the caller's pointer is dead afterwards. The nodes behind it
    // move down by one to keep the rule of position plus 2: with 2, 3 and 4 bound, removing 3
    // turns 4 into 3.
    for (auto later = bound_.erase(at); later != bound_.end(); ++later) --(*later)->bind_index_;
    return ARTNET_EOK;
}

// Undoes the numbering of add_bound. With two bound nodes, index 3 gives bound_[1], while index 4
// is past the end and gives nullptr.
Node *Node::bound_node(std::uint8_t bind_index) {
    if (bind_index <= 1) return this;
    const std::size_t at = bind_index - 2u;
    return at < bound_.size() ? bound_[at].get() : nullptr;
}

// Tests and records the error text in one step, so that a caller only has to return its code.
bool Node::refused_on_bound(const char *function) const {
    if (root_ == nullptr) return false;
    set_error(std::string(function) + " : the node is bound to another; call it on that one");
    return true;
}

int Node::set_abilities(const artnet_abilities_t &abilities) {
    // Once held, these also make poll_reply fill in the bind fields on a node that has nothing
    // bound to it.
    abilities_ = abilities;
    return ARTNET_EOK;
}

// A name longer than 17 characters is cut, not refused. Nothing is announced here; peers see the
// new name in the next ArtPollReply.
int Node::set_short_name(const char *name) {
    if (name == nullptr) return ARTNET_EARG;
    short_name_ = wire::name_field<wire::kShortNameSize>(name);
    return ARTNET_EOK;
}

int Node::set_long_name(const char *name) {
    if (name == nullptr) return ARTNET_EARG;
    long_name_ = wire::name_field<wire::kLongNameSize>(name);
    return ARTNET_EOK;
}

int Node::set_node_type(artnet_node_type type) {
    type_ = type;
    return ARTNET_EOK;
}

int Node::set_dmx_handler(int (*handler)(artnet_node, int, void *), void *data) {
    dmx_handler_ = handler;
    dmx_handler_data_ = data;
    return ARTNET_EOK;
}

// Bits are only added here; disable_port is what takes them away.
int Node::set_port_type(int id, artnet_port_settings_t settings, artnet_port_data_code data) {
    if (!valid_port(id)) {
        set_error("artnet_set_port_type : port index out of bounds (" + std::to_string(id) + ")");
        return ARTNET_EARG;
    }
    // ORed, so that an output and an input call build one bidirectional port.
    port_types_[static_cast<std::size_t>(id)] |= static_cast<std::uint8_t>(static_cast<int>(settings) | static_cast<int>(data));
    return ARTNET_EOK;
}

// Net, Sub-Net and universe from high to low bits: Net 1, Sub-Net 2 and universe 3 give 0x0123,
// which is 291. The port itself stores just the low byte.
std::uint16_t Node::port_address(const PortAddress &port) const {
    return static_cast<std::uint16_t>(net_ << 8 | port.address);
}

// The mask turns 16 into 0. It also lets readdress_ports pass a whole stored address back in: the
// universe is kept and the Sub-Net replaced, so with Sub-Net 2 the address 0x13 becomes 0x23.
void Node::set_port_address(PortAddress &port, std::uint8_t low_nibble) {
    port.address = static_cast<std::uint8_t>((subnet_ & 0x0F) << 4 | (low_nibble & 0x0F));
}

// Whenever a port's Port-Address changes, an input port starts its sequence
// afresh and an output port forgets its sources: they were sending to the
// old address.
void Node::readdress_ports() {
    for (InputPort &port : inputs_) {
        const std::uint8_t before = port.address;
        set_port_address(port, port.address);
        if (port.address != before) port.next_sequence = 1;
    }
    for (OutputPort &port : outputs_) {
        const std::uint8_t before = port.address;
        set_port_address(port, port.address);
        if (port.address != before) port.merge.cancel();
    }
}

// The ports do not store the Net, so comparing their addresses as readdress_ports does would show
// no change. The sequences and sources are therefore reset here for each port.
void Node::set_net(std::uint8_t net) {
    if (net == net_) return;
    net_ = net;
    for (InputPort &port : inputs_) port.next_sequence = 1;
    for (OutputPort &port : outputs_) port.merge.cancel();
}

int Node::set_net_addr(std::uint8_t net) {
    if (net > kMaxNet) {
        set_error("artnet_set_net_addr : net out of range (" + std::to_string(net) + ")");
        return ARTNET_EARG;
    }
    // Worked out before the fields below are overwritten. Enabling the Net counts as a change even
    // when its value stays the same, because the reply then gains the 15-bit Port-Address bit in
    // Status2.
    const bool changed = !net_enabled_ || net != net_;
    net_enabled_ = true;
    // The value that an ArtAddress reset brings back.
    default_net_ = net;
    set_net(net);
    return changed ? announce_if_running() : ARTNET_EOK;
}

// The flag is read only when start opens the transport, so setting it on a running node would do
// nothing until a restart.
int Node::bind_to_interface() {
    if (running_) {
        set_error("artnet_bind_to_interface : node is not in standby");
        return ARTNET_ESTATE;
    }
    bound_to_interface_ = true;
    return ARTNET_EOK;
}

int Node::set_merge_mode(int id, artnet_merge_t mode) {
    if (!valid_port(id) || (mode != ARTNET_MERGE_HTP && mode != ARTNET_MERGE_LTP)) {
        set_error("artnet_set_merge_mode : bad port (" + std::to_string(id) + ") or mode");
        return ARTNET_EARG;
    }
    // Applies from the next frame on; the known sources and the current output are left alone.
    outputs_[static_cast<std::size_t>(id)].merge.set_mode(mode == ARTNET_MERGE_LTP ? MergeMode::kLtp : MergeMode::kHtp);
    return ARTNET_EOK;
}

// Being unavailable only hides the data bit in the ArtPollReply. Frames for the port are still
// taken and handlers still called.
int Node::set_output_available(int id, bool available) {
    if (!valid_port(id)) {
        set_error("artnet_set_output_available : port index out of bounds (" + std::to_string(id) + ")");
        return ARTNET_EARG;
    }
    outputs_[static_cast<std::size_t>(id)].available = available;
    return ARTNET_EOK;
}

// While this handler is set, take_dmx gives it the frames as they came and bypasses the port's own
// merge. The DMX handler is then not called and the buffer behind read_dmx is not updated. Passing
// nullptr brings the merge back.
int Node::set_dmx_source_handler(int (*handler)(artnet_node, int, const artnet_dmx_frame_t *, void *), void *data) {
    source_handler_ = handler;
    source_handler_data_ = data;
    return ARTNET_EOK;
}

// The value is reported only while a source handler is set; otherwise the port's own merge knows
// whether it has two sources.
int Node::set_output_merging(int id, bool merging) {
    if (!valid_port(id)) {
        set_error("artnet_set_output_merging : port index out of bounds (" + std::to_string(id) + ")");
        return ARTNET_EARG;
    }
    outputs_[static_cast<std::size_t>(id)].merging_told = merging;
    return ARTNET_EOK;
}

int Node::set_output_sacn(int id, bool sacn) {
    if (!valid_port(id)) {
        set_error("artnet_set_output_sacn : port index out of bounds (" + std::to_string(id) + ")");
        return ARTNET_EARG;
    }
    outputs_[static_cast<std::size_t>(id)].sacn_told = sacn;
    return ARTNET_EOK;
}

int Node::get_merge_mode(int id) const {
    if (!valid_port(id)) {
        set_error("artnet_get_merge_mode : port index out of bounds (" + std::to_string(id) + ")");
        return ARTNET_EARG;
    }
    return outputs_[static_cast<std::size_t>(id)].merge.mode() == MergeMode::kLtp ? ARTNET_MERGE_LTP : ARTNET_MERGE_HTP;
}

int Node::set_address_handler(int (*handler)(artnet_node, const artnet_address_command_t *, void *), void *data) {
    address_handler_ = handler;
    address_handler_data_ = data;
    return ARTNET_EOK;
}

int Node::set_sync_handler(int (*handler)(artnet_node, std::uint32_t, void *), void *data) {
    sync_handler_ = handler;
    sync_handler_data_ = data;
    return ARTNET_EOK;
}

int Node::set_poll_reply_handler(int (*handler)(artnet_node, std::uint32_t, const char *, void *), void *data) {
    poll_reply_handler_ = handler;
    poll_reply_handler_data_ = data;
    return ARTNET_EOK;
}

// Fills at most max entries and returns how many were filled; sources may be null when max is 0. A
// source silent for 10 seconds or more is left out even if no later frame has yet made the merge
// forget it.
int Node::get_port_sources(int id, artnet_source_t *sources, int max) const {
    if (!valid_port(id) || (sources == nullptr && max > 0)) {
        set_error("artnet_get_port_sources : port index out of bounds (" + std::to_string(id) + ")");
        return ARTNET_EARG;
    }
    int count = 0;
    outputs_[static_cast<std::size_t>(id)].merge.for_each_source(clock_->now_ms(), [&](std::uint32_t ip, std::int64_t idle_ms) {
        if (count < max) sources[count++] = artnet_source_t{ip, idle_ms};
    });
    return count;
}

// The last step of setters whose change shows in an ArtPollReply. In standby, or with
// announcements switched off, it succeeds without sending.
int Node::announce_if_running() { return running() && announce_changes_ ? send_poll_reply(true) : ARTNET_EOK; }

// With this off, an application can make several changes and then send one reply through announce,
// which does not look at the flag.
int Node::set_announce_changes(bool on) {
    announce_changes_ = on;
    return ARTNET_EOK;
}

int Node::set_subnet_addr(std::uint8_t subnet) {
    // Stored even when the network controls the Sub-Net, so that a later reset by ArtAddress
    // brings this value in. In that case the live Sub-Net is kept and the call still succeeds; the
    // refusal shows only as "User input failure" in the node report.
    default_subnet_ = subnet & 0x0F;
    if (subnet_network_controlled_) {
        report_code_ = kReportUserFail;
        return ARTNET_EOK;
    }
    if ((subnet & 0x0F) == subnet_) return ARTNET_EOK;
    subnet_ = subnet & 0x0F;
    // Ports carry the Sub-Net in their high nibble, so they have to be rebuilt after subnet_
    // changes and before the reply goes out.
    readdress_ports();
    return announce_if_running();
}

int Node::set_port_addr(int id, artnet_port_dir_t direction, std::uint8_t address) {
    if (!valid_port(id)) {
        set_error("artnet_set_port_addr : port index out of bounds (" + std::to_string(id) + ")");
        return ARTNET_EARG;
    }
    if (address > kMaxPortAddress) {
        set_error("Attempt to set port " + std::to_string(id) + " to invalid address " +
                  std::to_string(address));
        return ARTNET_EARG;
    }
    if (direction != ARTNET_INPUT_PORT && direction != ARTNET_OUTPUT_PORT) {
        set_error("Invalid port direction");
        return ARTNET_EARG;
    }
    const auto index = static_cast<std::size_t>(id);
    // The casts give both branches one reference type, so the steps below serve inputs and outputs
    // alike.
    PortAddress &port = direction == ARTNET_INPUT_PORT ? static_cast<PortAddress &>(inputs_[index])
                                                       : static_cast<PortAddress &>(outputs_[index]);
    // Read before enabled is set. A newly enabled port may already hold the requested universe,
    // and it must still get past the comparison below to be given its Sub-Net and be announced.
    const bool newly_enabled = !port.enabled;
    port.enabled = true;
    port.default_address = address & 0x0F;
    // The port is enabled but stays at the address the network gave it; the requested one waits as
    // its default.
    if (port.network_controlled) {
        report_code_ = kReportUserFail;
        return ARTNET_EOK;
    }
    // Repeating the current address keeps the sequence and the known sources and sends nothing.
    if (!newly_enabled && (port.address & 0x0F) == (address & 0x0F)) return ARTNET_EOK;
    set_port_address(port, address);
    if (direction == ARTNET_INPUT_PORT) inputs_[index].next_sequence = 1;
    if (direction == ARTNET_OUTPUT_PORT) outputs_[index].merge.cancel();
    return announce_if_running();
}

// The port forgets what it was: its address (a console's too), its status,
// its sources or its sequence, so that enabling it again starts afresh.
int Node::disable_port(int id, artnet_port_dir_t direction) {
    if (!valid_port(id)) {
        set_error("artnet_disable_port : port index out of bounds (" + std::to_string(id) + ")");
        return ARTNET_EARG;
    }
    if (direction != ARTNET_INPUT_PORT && direction != ARTNET_OUTPUT_PORT) {
        set_error("Invalid port direction");
        return ARTNET_EARG;
    }
    const auto index = static_cast<std::size_t>(id);
    std::uint8_t &type = port_types_[index];
    type &= static_cast<std::uint8_t>(~(direction == ARTNET_INPUT_PORT ? ARTNET_ENABLE_INPUT : ARTNET_ENABLE_OUTPUT));
    // With neither direction left, the data code still in the byte has no use, and the next
    // set_port_type would OR its own code onto it.
    if ((type & (ARTNET_ENABLE_INPUT | ARTNET_ENABLE_OUTPUT)) == 0) type = 0;
    bool was_enabled = false;
    if (direction == ARTNET_INPUT_PORT) {
        was_enabled = inputs_[index].enabled;
        inputs_[index] = InputPort{};
    } else {
        OutputPort &port = outputs_[index];
        was_enabled = port.enabled;
        // The merge object is not replaced: cancel drops its sources, while its mode and output
        // buffer stay. A pointer obtained from read_dmx therefore still shows the last levels.
        port.merge.cancel();
        static_cast<PortAddress &>(port) = PortAddress{};
        port.merging_told = port.sacn_told = false;
    }
    // Disabling a port that was not enabled sends nothing.
    return was_enabled ? announce_if_running() : ARTNET_EOK;
}

int Node::announce() {
    if (!running()) return ARTNET_EACTION;
    return send_poll_reply(true);
}

// The result includes the Net, and a port that is not enabled has an address too.
int Node::get_universe_addr(int id, artnet_port_dir_t direction) const {
    if (!valid_port(id)) {
        set_error("artnet_get_universe_addr : port index out of bounds (" + std::to_string(id) + ")");
        return ARTNET_EARG;
    }
    const auto index = static_cast<std::size_t>(id);
    if (direction == ARTNET_INPUT_PORT) return port_address(inputs_[index]);
    if (direction == ARTNET_OUTPUT_PORT) return port_address(outputs_[index]);
    set_error("Invalid port direction");
    return ARTNET_EARG;
}

int Node::start() {
    if (refused_on_bound("artnet_start")) return ARTNET_EACTION;
    if (running_) {
        set_error("artnet_start : node is not in standby");
        return ARTNET_ESTATE;
    }
    if (verbose_) say("Binding to 0.0.0.0 ");
    std::string error;
    // The interface name is passed only after bind_to_interface. On failure running_ is still
    // false, so start can simply be called again.
    if (!transport_->open(bound_to_interface_ ? interface_.name : std::string(), error)) {
        set_error(error);
        return ARTNET_ENET;
    }
    running_ = true;
    // An address remembered from an earlier run is kept, so after a restart the announcements go
    // where the last answered poll asked for them.
    if (reply_ip_ == 0) reply_ip_ = interface_.broadcast;
    // A controller opens by polling the network instead of sending a reply of its own.
    if (type_ == ARTNET_SRV) return send(interface_.broadcast, wire::encode_poll(0x02));
    const int result = send_poll_reply(true);
    // The code returned is that of the root's reply; a bound node's failed send does not change
    // it. The node keeps running after a failed send and needs stop to close the transport.
    for (const auto &bound : bound_) {
        if (bound->type_ != ARTNET_SRV) bound->send_poll_reply(true);
    }
    return result;
}

int Node::get_sd() const {
    if (refused_on_bound("artnet_get_sd") || !running_) return ARTNET_EACTION;
    return transport_->descriptor();
}

// With time-out 0: handles what is waiting, at most kMaxDatagramsPerRead.
// Otherwise, as libartnet: until a whole time-out passes with nothing.
int Node::read(int timeout_s) {
    if (refused_on_bound("artnet_read") || !running_) return ARTNET_EACTION;
    if (timeout_s < 0) {
        set_error("Select error Invalid argument");
        return ARTNET_ENET;
    }
    std::string error;
    std::size_t handled = 0;
    for (;;) {
        // One call fills at most received_.size() datagrams, so a longer queue takes several
        // rounds. A handler runs between rounds, never while the transport is filling the batch.
        const int received = transport_->receive(timeout_s, received_, error);
        if (received < 0) {
            set_error(error);
            return ARTNET_ENET;
        }
        for (int i = 0; i < received; ++i) {
            const Datagram &datagram = received_[static_cast<std::size_t>(i)];
            handle(datagram.source_ip, datagram.bytes());
            // A handler may have stopped the node.
            if (!running_) return ARTNET_EOK;
        }
        // With a time-out of 0 this total limits how long steady traffic can hold the caller. It
        // is compared after a whole batch, so it can pass the limit by less than one batch.
        handled += static_cast<std::size_t>(received);
        // Fewer than asked for: nothing more was waiting a moment ago. With a
        // time-out of 0 that is the end; asking again would only find the
        // queue empty.
        const bool drained = static_cast<std::size_t>(received) < received_.size();
        if (received == 0 || (timeout_s == 0 && (drained || handled >= kMaxDatagramsPerRead))) return ARTNET_EOK;
    }
}

// Returns the live merge buffer, not a copy: later frames change it and writes by the caller land
// in it. The pointer is good only as long as the node exists.
std::uint8_t *Node::read_dmx(int port_id, int *length) {
    if (!valid_port(port_id)) {
        set_error("artnet_read_dmx : port index out of bounds (" + std::to_string(port_id) + ")");
        return nullptr;
    }
    OutputPort &port = outputs_[static_cast<std::size_t>(port_id)];
    // The length of the last frame taken. Bytes after it may still hold levels from an earlier,
    // longer frame.
    if (length != nullptr) *length = port.merge.length();
    return port.merge.output().data();
}

int Node::send_dmx(int port_id, std::int16_t length, const std::uint8_t *data) {
    if (!running()) return ARTNET_EACTION;
    if (!valid_port(port_id)) {
        set_error("artnet_send_dmx : port index out of bounds (" + std::to_string(port_id) + ")");
        return ARTNET_EARG;
    }
    if (length < 1 || length > static_cast<int>(wire::kDmxMax) || data == nullptr) {
        set_error("artnet_send_dmx : Length of dmx data out of bounds (" + std::to_string(length) + ")");
        return ARTNET_EARG;
    }
    InputPort &port = inputs_[static_cast<std::size_t>(port_id)];
    // Set by ArtInput, so a peer can silence the port. Refusing here leaves the sequence number
    // unused.
    if (port.status & kStatusInputDisabled) {
        set_error("artnet_send_dmx : attempt to send on a disabled port (id:" + std::to_string(port_id) + ")");
        return ARTNET_EARG;
    }
    const wire::Bytes datagram =
        wire::encode_dmx(port.next_sequence, static_cast<std::uint8_t>(port_id), port_address(port),
                         wire::View(data, static_cast<std::size_t>(length)));
    const int result = send(interface_.broadcast, datagram);
    // Status and sequence move on only after a successful send, so a frame tried again carries the
    // same number.
    if (result != ARTNET_EOK) return result;
    port.status |= kStatusData;
    // Runs from 1 to 255 and back to 1. It skips 0, which in ArtDmx tells receivers that the
    // sequence is not in use.
    port.next_sequence = port.next_sequence == 255 ? 1 : port.next_sequence + 1;
    return ARTNET_EOK;
}

// May be called from inside a handler, since the receiving code checks for it afterwards. Names,
// addresses and merge sources are kept for the next start.
int Node::stop() {
    if (refused_on_bound("artnet_stop") || !running_) return ARTNET_EACTION;
    transport_->close();
    running_ = false;
    return ARTNET_EOK;
}

// The caller passes the counter for its reason. Returning void lets a handler leave with "return
// dropped(...)" in one statement.
void Node::dropped(std::uint32_t source_ip, std::uint64_t &counter, const char *reason) {
    ++counter;
    if (verbose_ >= kVerboseDrops) say("dropped datagram from %s: %s", dotted(source_ip).c_str(), reason);
}

void Node::handle(std::uint32_t source_ip, wire::View datagram) {
    // Bound nodes are reached through the root's dispatch below, not by a call of their own.
    if (root_ != nullptr || !running_) return;
    ++counters_.received;
    // The node hears its own broadcasts; they, and loopback, are not peers.
    // Told first, and cheaply: at every frame the node sends, one comes back.
    if (source_ip == interface_.ip || source_ip == kLoopback) {
        ++counters_.dropped_own;
        return;
    }
    const auto opcode = wire::opcode_of(datagram);
    if (!opcode) return dropped(source_ip, counters_.dropped_malformed, "not Art-Net");
    // Tested ahead of the decoders, which refuse old versions as well, so that these datagrams get
    // their own counter and are not taken for short ones.
    if (!wire::protocol_version_ok(datagram, *opcode)) {
        return dropped(source_ip, counters_.dropped_protocol_version, "protocol version before 14");
    }
    bool well_formed = true;
    switch (*opcode) {
        case wire::kOpPoll:
            if (auto poll = wire::decode_poll(datagram)) handle_poll(source_ip, *poll);
            else well_formed = false;
            break;
        case wire::kOpDmx:
            if (auto dmx = wire::decode_dmx(datagram)) handle_dmx(source_ip, *dmx);
            else well_formed = false;
            break;
        case wire::kOpAddress:
            if (auto address = wire::decode_address(datagram)) {
                // A well-formed packet for a BindIndex that no node has is ignored without
                // counting as a drop.
                if (Node *target = bound_node(address->bind_index)) target->handle_address(*address);
            } else {
                well_formed = false;
            }
            break;
        case wire::kOpInput:
            if (auto input = wire::decode_input(datagram)) {
                if (Node *target = bound_node(input->bind_index)) target->handle_input(*input);
            } else {
                well_formed = false;
            }
            break;
        case wire::kOpPollReply:
            if (auto reply = wire::decode_poll_reply(datagram)) {
                if (poll_reply_handler_ != nullptr) {
                    // The name points into the decoded reply, which is gone after this case; a
                    // handler that wants to keep it must copy it.
                    poll_reply_handler_(this, source_ip, reply->short_name.data(), poll_reply_handler_data_);
                }
            } else {
                well_formed = false;
            }
            break;
        case wire::kOpSync:
            if (!wire::decode_sync(datagram)) {
                well_formed = false;
            } else if (sync_handler_ != nullptr) {
                sync_handler_(this, source_ip, sync_handler_data_);
            }
            break;
        default:
            break;  // ArtTimeCode and the rest: not ours to handle
    }
    // An OpCode without a case leaves well_formed true, so such a datagram is counted as received
    // and not as dropped.
    if (!well_formed) dropped(source_ip, counters_.dropped_malformed, "too short");
}

// Each node of the address (the root, then the bound ones) answers.
void Node::handle_poll(std::uint32_t source_ip, const wire::Poll &poll) {
    if (type_ == ARTNET_RAW) return;
    // The limit is applied once per poll, not per reply: a poll that is let through is answered by
    // the root and its bound nodes together.
    if (!reply_limiter_.allow(source_ip, clock_->now_ms())) {
        ++counters_.polls_unanswered;
        return;
    }
    const std::uint32_t reply_ip = (poll.flags & wire::poll::kReplyToSender) ? source_ip : interface_.broadcast;
    // Kept beyond this answer: later announcements and the replies to ArtAddress and ArtInput go
    // to the same place. The last poll let through therefore decides between one peer and
    // broadcast.
    reply_ip_ = reply_ip;
    send_poll_reply(false);
    for (const auto &bound : bound_) {
        if (bound->type_ == ARTNET_RAW) continue;
        bound->reply_ip_ = reply_ip;
        bound->send_poll_reply(false);
    }
}

void Node::handle_dmx(std::uint32_t source_ip, const wire::Dmx &dmx) {
    // An empty frame would occupy a merge slot and set the port's length to 0 without bringing any
    // levels, so it is stopped before a port sees it.
    if (dmx.data.empty()) return dropped(source_ip, counters_.dropped_malformed, "no DMX data");
    bool addressed = take_dmx(source_ip, dmx);
    for (const auto &bound : bound_) {
        if (!running_) return;
        // take_dmx has to stand on the left of the ||. On the right it would be skipped once one
        // node had matched, and later nodes on the same universe would miss the frame.
        addressed = bound->take_dmx(source_ip, dmx) || addressed;
    }
    if (!addressed) dropped(source_ip, counters_.dropped_other_universe, "another universe");
}

bool Node::take_dmx(std::uint32_t source_ip, const wire::Dmx &dmx) {
    // Turns true once an enabled output has the frame's address, even if its merge then ignores
    // the frame. The loop goes on after a match because several ports can share one Port-Address.
    bool addressed = false;
    for (std::size_t id = 0; id < wire::kPorts; ++id) {
        OutputPort &port = outputs_[id];
        if (!port.enabled || port_address(port) != dmx.port_address) continue;
        addressed = true;
        if (source_handler_ != nullptr) {
            // The data pointer is the decoder's view of the frame, not a copy, so it is meant for
            // use during the handler call only.
            const artnet_dmx_frame_t frame{source_ip,       dmx.sequence,       dmx.physical,
                                           dmx.port_address, dmx.data.data(), static_cast<int>(dmx.data.size())};
            // A return of 0 means that the handler took the frame; any other value leaves the data
            // bit as it was.
            if (source_handler_(this, static_cast<int>(id), &frame, source_handler_data_) == 0) port.status |= kStatusData;
            // The handler stopped the node, so the remaining ports are skipped. Returning true
            // keeps the frame from being counted as one for another universe.
            if (!running()) return true;
            continue;
        }
        // Two other sources hold the port, so neither the status nor the handler hears of this
        // frame.
        if (port.merge.take(source_ip, dmx.data, clock_->now_ms()) == 5) continue;
        port.status |= kStatusData;
        if (dmx_handler_ != nullptr) dmx_handler_(this, static_cast<int>(id), dmx_handler_data_);
        if (!running()) return true;
    }
    return addressed;
}

void Node::handle_address(const wire::Address &address) {
    if (type_ == ARTNET_SRV || type_ == ARTNET_RAW) return;
    // Settings go first, so a command in the same packet acts on ports that are already at their
    // new addresses.
    apply_address(address);
    const std::uint8_t command = address.command;
    if (command == ARTNET_PC_CANCEL) {
        for (OutputPort &port : outputs_) port.merge.cancel();
    } else if (command >= ARTNET_PC_MERGE_LTP_O && command <= ARTNET_PC_MERGE_LTP_3) {
        // The range test keeps the difference between 0 and 3, which is the port index.
        outputs_[command - ARTNET_PC_MERGE_LTP_O].merge.set_mode(MergeMode::kLtp);
    } else if (command >= ARTNET_PC_MERGE_HTP_0 && command <= ARTNET_PC_MERGE_HTP_3) {
        outputs_[command - ARTNET_PC_MERGE_HTP_0].merge.set_mode(MergeMode::kHtp);
    }
    // The handler is told of each command, including those that change nothing here, and runs
    // before the reply so that its own changes are in it.
    if (address_handler_ != nullptr) {
        const artnet_address_command_t asked{command, address.acn_priority};
        address_handler_(this, &asked, address_handler_data_);
        if (!running()) return;
    }
    send_poll_reply(false);
}

// The settings of an ArtAddress: names, Net, Sub-Net, port addresses.
void Node::apply_address(const wire::Address &address) {
    // These flags tell programmed() which names came this way and not from the application's
    // setters. If both names are given, the report ends up naming the long one, which is set last.
    if (address.set_short_name) {
        short_name_ = address.short_name;
        short_name_programmed_ = true;
        report_code_ = kReportShortNameOk;
    }
    if (address.set_long_name) {
        long_name_ = address.long_name;
        long_name_programmed_ = true;
        report_code_ = kReportLongNameOk;
    }
    // The Net is programmed only where the node reads it.
    if (net_enabled_ && address.net_switch == wire::address::kReset) {
        set_net(default_net_);
        net_network_controlled_ = false;
    } else if (net_enabled_ && (address.net_switch & wire::address::kProgram)) {
        // 0x85 programs Net 5. A value such as 0x7F, neither 0 nor with the top bit set, passes
        // both tests by and changes nothing.
        set_net(address.net_switch & kMaxNet);
        net_network_controlled_ = true;
    }
    // The Sub-Net has to come before the ports, whose addresses are built from it below. A packet
    // with Sub-Net 0x82 and universe 0x84 then gives 0x24 in one pass.
    if (address.sub_switch == wire::address::kReset) {
        subnet_ = default_subnet_;
        subnet_network_controlled_ = false;
        readdress_ports();
    } else if (address.sub_switch & wire::address::kProgram) {
        subnet_ = address.sub_switch & 0x0F;
        subnet_network_controlled_ = true;
        readdress_ports();
    }
    // Tells whether the address really changed. A console that repeats the same ArtAddress thus
    // neither restarts sequences nor drops merge sources.
    const auto program = [&](PortAddress &port, std::uint8_t value) {
        const std::uint8_t before = port.address;
        if (value == wire::address::kReset) {
            set_port_address(port, port.default_address);
            port.network_controlled = false;
        } else if (value & wire::address::kProgram) {
            set_port_address(port, value);
            port.network_controlled = true;
        }
        return port.address != before;
    };
    for (std::size_t id = 0; id < wire::kPorts; ++id) {
        if (program(inputs_[id], address.sw_in[id])) inputs_[id].next_sequence = 1;
        if (program(outputs_[id], address.sw_out[id])) outputs_[id].merge.cancel();
    }
}

// The counterpart of set_programmed, for saving what the network set. A -1 marks a value the
// network does not control, which addresses_of later turns into "no change" or "reset". Ports give
// only their low nibble, since the Sub-Net has a field of its own.
artnet_programmed_t Node::programmed() const {
    artnet_programmed_t programmed{};
    programmed.net = net_network_controlled_ ? net_ : -1;
    programmed.subnet = subnet_network_controlled_ ? subnet_ : -1;
    for (std::size_t id = 0; id < wire::kPorts; ++id) {
        programmed.sw_in[id] = inputs_[id].network_controlled ? inputs_[id].address & 0x0F : -1;
        programmed.sw_out[id] = outputs_[id].network_controlled ? outputs_[id].address & 0x0F : -1;
    }
    // Copies the whole name field, so the destination must hold at least 18 bytes, and 64 for the
    // long name. A name that was not programmed stays empty.
    if (short_name_programmed_) std::memcpy(programmed.short_name, short_name_.data(), short_name_.size());
    if (long_name_programmed_) std::memcpy(programmed.long_name, long_name_.data(), long_name_.size());
    programmed.short_name[sizeof programmed.short_name - 1] = 0;
    programmed.long_name[sizeof programmed.long_name - 1] = 0;
    return programmed;
}

int Node::set_programmed(const artnet_programmed_t &programmed) {
    // The values go through apply_address as if a console had sent them, so they count as network
    // controlled again. The Net is taken only if set_net_addr has enabled it before this call.
    wire::Address address = addresses_of(programmed, wire::address::kNoChange);
    address.set_short_name = programmed.short_name[0] != 0;
    address.short_name = wire::name_field<wire::kShortNameSize>(programmed.short_name);
    address.set_long_name = programmed.long_name[0] != 0;
    address.long_name = wire::name_field<wire::kLongNameSize>(programmed.long_name);
    // apply_address sets a report code for each name, so the code is saved around it.
    const std::uint16_t report = report_code_;
    apply_address(address);
    report_code_ = report;  // nothing was programmed just now
    return ARTNET_EOK;
}

int Node::restore_addresses(const artnet_programmed_t &programmed) {
    // Unlike set_programmed, a -1 here becomes a reset: that value returns to the application's
    // default and leaves network control. Names are not marked as set, so they and the report code
    // stay.
    apply_address(addresses_of(programmed, wire::address::kReset));
    return ARTNET_EOK;
}

void Node::handle_input(const wire::Input &input) {
    if (type_ != ARTNET_NODE && type_ != ARTNET_MSRV) return;
    for (std::size_t id = 0; id < wire::kPorts; ++id) {
        InputPort &port = inputs_[id];
        if (!port.enabled) continue;
        // Disabling is just a status bit that send_dmx tests; the port keeps its address and its
        // sequence, and clearing the bit lets it send again.
        if (input.input[id] & wire::input::kDisable) {
            port.status |= kStatusInputDisabled;
        } else {
            port.status &= static_cast<std::uint8_t>(~kStatusInputDisabled);
        }
    }
    send_poll_reply(false);
}

wire::PollReply Node::poll_reply() const {
    wire::PollReply reply;
    // Most significant byte first, with shifts of 24, 16, 8 and 0: 0x01020304 gives 1, 2, 3, 4.
    for (std::size_t i = 0; i < 4; ++i) reply.ip[i] = static_cast<std::uint8_t>(interface_.ip >> (24 - 8 * i));
    reply.net_switch = net_;
    reply.sub_switch = subnet_;
    if (net_enabled_) reply.status2 = wire::kStatus2PortAddress15;
    reply.oem = 0x00FF;
    reply.esta = 0x0000;
    reply.short_name = short_name_;
    reply.long_name = long_name_;
    // The remainder keeps the counter at four digits, so 10012 is shown as 0012. A text too long
    // for the field is cut and still terminated.
    std::snprintf(reply.node_report.data(), reply.node_report.size(), "#%04x [%04d] %s", report_code_,
                  report_counter_ % 10000, report_text(report_code_));
    for (std::size_t id = 0; id < wire::kPorts; ++id) {
        const InputPort &in = inputs_[id];
        const OutputPort &out = outputs_[id];
        // The highest enabled index plus one, not a count: with only port 2 enabled it is 3, since
        // the arrays below are read by position.
        if (in.enabled || out.enabled) reply.num_ports = static_cast<std::uint8_t>(id + 1);
        reply.port_types[id] = port_types_[id];
        reply.good_input[id] = in.status;
        // A working copy: the merge, LTP and sACN bits are worked out anew for each reply and are
        // not written back to the port.
        std::uint8_t good_output = out.status;
        if (!out.available) good_output &= static_cast<std::uint8_t>(~kStatusData);
        if (source_handler_ != nullptr ? out.merging_told : out.merge.merging()) good_output |= kStatusMerging;
        if (out.merge.mode() == MergeMode::kLtp) good_output |= kStatusLtp;
        if (out.sacn_told) good_output |= kStatusSacn;
        reply.good_output[id] = good_output;
        // Only the universe goes here; Net and Sub-Net travel in their own fields above.
        reply.sw_in[id] = in.address & 0x0F;
        reply.sw_out[id] = out.address & 0x0F;
    }
    reply.style = style_of(type_);
    reply.mac = interface_.mac;
    // A node that stands alone and has no abilities set leaves these fields at zero. A bound node
    // gives its root's address, which is how a peer groups the replies.
    if (abilities_ || root_ != nullptr || !bound_.empty()) {
        const std::uint32_t bind_ip = root_ != nullptr ? root_->interface_.ip : interface_.ip;
        for (std::size_t i = 0; i < 4; ++i) reply.bind_ip[i] = static_cast<std::uint8_t>(bind_ip >> (24 - 8 * i));
        reply.bind_index = bind_index_;
    }
    if (abilities_) {
        // ORed, so that the application's bits do not clear the 15-bit Port-Address flag set
        // above.
        reply.status2 |= abilities_->status2;
        reply.status3 = abilities_->status3;
        std::copy(std::begin(abilities_->good_output_b), std::end(abilities_->good_output_b), reply.good_output_b.begin());
        reply.acn_priority = abilities_->acn_priority;
    }
    return reply;
}

int Node::send_poll_reply(bool unsolicited) {
    // Raised before the reply is built, so an announcement carries its new number. Answers to
    // polls and to programming repeat the current one.
    if (unsolicited) ++report_counter_;
    return send(reply_ip_, wire::encode_poll_reply(poll_reply()));
}

// Polls, replies and ArtDmx frames leave through here. A failure records the transport's error
// text and does not stop the node.
int Node::send(std::uint32_t ip, const wire::Bytes &datagram) {
    if (verbose_) say("sending to %s", dotted(ip).c_str());
    std::string error;
    if (!transport_->send(ip, datagram, error)) {
        set_error(error);
        return ARTNET_ENET;
    }
    return ARTNET_EOK;
}

}  // namespace artnet
