// One Art-Net node: its settings, its ports, its lifecycle and the handling
// of every datagram it receives. The C interface (api.cpp) is a thin layer
// over this class; tests and the fuzzer use it directly.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "artnet.h"
#include "codec.hpp"
#include "net/interfaces.hpp"
#include "merge.hpp"
#include "reply_limiter.hpp"
#include "transport.hpp"

namespace artnet {

using NetworkInterface = net::Interface;

// Port status bits, as reported in GoodInput / GoodOutput.
inline constexpr std::uint8_t kStatusData = 0x80;
inline constexpr std::uint8_t kStatusInputDisabled = 0x08;
inline constexpr std::uint8_t kStatusMerging = 0x08;
inline constexpr std::uint8_t kStatusLtp = 0x02;
inline constexpr std::uint8_t kStatusSacn = 0x01;

// Node report codes.
inline constexpr std::uint16_t kReportPowerOk = 0x0001;
inline constexpr std::uint16_t kReportShortNameOk = 0x0006;
inline constexpr std::uint16_t kReportLongNameOk = 0x0007;
inline constexpr std::uint16_t kReportUserFail = 0x000F;

// A read with time-out 0 handles at most this many datagrams, so that its
// caller's other work is served under a flood too.
inline constexpr std::size_t kMaxDatagramsPerRead = 64;

// Error texts go to one process-wide buffer, as artnet_strerror hands it out.
void set_error(const std::string &text);

struct PortAddress {
    bool enabled = false;
    std::uint8_t address = 0;          // sub-net << 4 | universe
    std::uint8_t default_address = 0;  // low nibble as programmed locally
    bool network_controlled = false;
    std::uint8_t status = 0;
};

struct InputPort : PortAddress {
    std::uint8_t next_sequence = 1;  // 1..255; 0 would mean "no sequencing"
};

struct OutputPort : PortAddress {
    PortMerge merge;
    bool available = true;  // has somewhere to send DMX
    bool merging_told = false;  // merging, as the application that merges says
    bool sacn_told = false;     // outputs sACN (GoodOutput bit 0), as the application says
};

class Node {
public:
    Node(const NetworkInterface &interface, int verbose, std::unique_ptr<Transport> transport, Clock &clock);
    // A node bound to root (Art-Net 4): it shares root's socket, interface
    // and clock, answers polls with a reply of its own carrying bind_index,
    // and takes the ArtAddress and ArtInput sent to that BindIndex.
    Node(Node &root, std::uint8_t bind_index);

    // Binds a new node to this one (see above); nullptr when this node is
    // itself bound, or 254 are bound already.
    Node *add_bound();
    // Unbinds bound from this node and frees it; the nodes bound after it
    // move down one BindIndex (their index is their order). While running
    // too, but not from inside a handler of this node's read.
    int destroy_bound(Node *bound);
    // The node this one is bound to; nullptr for a root.
    Node *root() const { return root_; }
    // Refuses a call that only the root node can make (with the error text).
    bool refused_on_bound(const char *function) const;

    // Calls with the libartnet C interface's results.
    int set_short_name(const char *name);
    int set_long_name(const char *name);
    int set_node_type(artnet_node_type type);
    int set_dmx_handler(int (*handler)(artnet_node, int, void *), void *data);
    int set_port_type(int id, artnet_port_settings_t settings, artnet_port_data_code data);
    int set_subnet_addr(std::uint8_t subnet);
    int set_port_addr(int id, artnet_port_dir_t direction, std::uint8_t address);
    int get_universe_addr(int id, artnet_port_dir_t direction) const;
    int start();
    int get_sd() const;
    int read(int timeout_s);
    std::uint8_t *read_dmx(int port_id, int *length);
    int send_dmx(int port_id, std::int16_t length, const std::uint8_t *data);
    int stop();
    int disable_port(int id, artnet_port_dir_t direction);
    int announce();
    int set_announce_changes(bool on);

    // What this library adds (see artnet.h).
    int set_net_addr(std::uint8_t net);
    int set_merge_mode(int id, artnet_merge_t mode);
    int set_output_available(int id, bool available);
    int set_dmx_source_handler(int (*handler)(artnet_node, int, const artnet_dmx_frame_t *, void *), void *data);
    int set_output_merging(int id, bool merging);
    int set_output_sacn(int id, bool sacn);
    int get_merge_mode(int id) const;
    int set_address_handler(int (*handler)(artnet_node, const artnet_address_command_t *, void *), void *data);
    int set_sync_handler(int (*handler)(artnet_node, std::uint32_t, void *), void *data);
    int set_poll_reply_handler(int (*handler)(artnet_node, std::uint32_t, const char *, void *), void *data);
    int set_abilities(const artnet_abilities_t &abilities);
    artnet_programmed_t programmed() const;
    int set_programmed(const artnet_programmed_t &programmed);
    int restore_addresses(const artnet_programmed_t &programmed);
    int get_port_sources(int id, artnet_source_t *sources, int max) const;
    artnet_counters_t counters() const { return root_ != nullptr ? root_->counters_ : counters_; }
    const NetworkInterface &interface() const { return interface_; }
    const wire::ShortName &short_name() const { return short_name_; }
    const wire::LongName &long_name() const { return long_name_; }
    int bind_to_interface();

    // Handles one received datagram. Malformed ones, and the node's own,
    // change nothing but the counters.
    void handle(std::uint32_t source_ip, wire::View datagram);

    bool running() const { return root_ != nullptr ? root_->running_ : running_; }
    std::uint8_t bind_index() const { return bind_index_; }
    wire::PollReply poll_reply() const;
    const OutputPort &output_port(int id) const { return outputs_[static_cast<std::size_t>(id)]; }
    void set_clock(Clock &clock) { clock_ = &clock; }

private:
    void handle_poll(std::uint32_t source_ip, const wire::Poll &poll);
    void handle_dmx(std::uint32_t source_ip, const wire::Dmx &dmx);
    // Takes an ArtDmx into this node's output ports; false when none has its Port-Address.
    bool take_dmx(std::uint32_t source_ip, const wire::Dmx &dmx);
    // The node (this one or a bound one) that a BindIndex names; nullptr for none.
    Node *bound_node(std::uint8_t bind_index);

    void handle_address(const wire::Address &address);
    void apply_address(const wire::Address &address);
    void handle_input(const wire::Input &input);
    void dropped(std::uint32_t source_ip, std::uint64_t &counter, const char *reason);

    int send_poll_reply(bool unsolicited);
    int send(std::uint32_t ip, const wire::Bytes &datagram);
    // The 15-bit Port-Address of a port.
    std::uint16_t port_address(const PortAddress &port) const;
    // Applies the sub-net to every port's address after a sub-net change.
    void readdress_ports();
    void set_port_address(PortAddress &port, std::uint8_t low_nibble);
    void set_net(std::uint8_t net);
    int announce_if_running();

    NetworkInterface interface_;
    bool bound_to_interface_ = false;
    int verbose_;
    std::unique_ptr<Transport> own_transport_;
    Transport *transport_;  // its own, or its root's
    Clock *clock_;
    Node *root_ = nullptr;                      // set on a bound node
    std::uint8_t bind_index_ = 1;
    std::vector<std::unique_ptr<Node>> bound_;  // on the root: BindIndex 2, 3, ...
    // Once set, replies carry BindIp, BindIndex and these (Art-Net 4).
    std::optional<artnet_abilities_t> abilities_;

    bool running_ = false;
    bool announce_changes_ = true;  // a change of address is announced while running
    artnet_node_type type_ = ARTNET_SRV;
    std::uint32_t reply_ip_ = 0;
    wire::ShortName short_name_{};
    wire::LongName long_name_{};
    // The Net: read and announced (15-bit Port-Addresses) once one is set.
    bool net_enabled_ = false;
    std::uint8_t net_ = 0;
    std::uint8_t default_net_ = 0;
    std::uint8_t subnet_ = 0;
    std::uint8_t default_subnet_ = 0;
    bool subnet_network_controlled_ = false;
    bool net_network_controlled_ = false;
    bool short_name_programmed_ = false, long_name_programmed_ = false;
    std::uint16_t report_code_ = kReportPowerOk;
    std::uint16_t report_counter_ = 0;
    std::array<std::uint8_t, wire::kPorts> port_types_{};
    std::array<InputPort, wire::kPorts> inputs_{};
    std::array<OutputPort, wire::kPorts> outputs_{};
    int (*dmx_handler_)(artnet_node, int, void *) = nullptr;
    void *dmx_handler_data_ = nullptr;
    // Set while the application merges the sources itself.
    int (*source_handler_)(artnet_node, int, const artnet_dmx_frame_t *, void *) = nullptr;
    void *source_handler_data_ = nullptr;
    int (*address_handler_)(artnet_node, const artnet_address_command_t *, void *) = nullptr;
    void *address_handler_data_ = nullptr;
    int (*sync_handler_)(artnet_node, std::uint32_t, void *) = nullptr;
    void *sync_handler_data_ = nullptr;
    int (*poll_reply_handler_)(artnet_node, std::uint32_t, const char *, void *) = nullptr;
    void *poll_reply_handler_data_ = nullptr;
    ReplyLimiter reply_limiter_;
    artnet_counters_t counters_{};
    // Where datagrams are received: kept, so that reading allocates nothing.
    std::array<Datagram, kReceiveBatch> received_;
};

}  // namespace artnet
