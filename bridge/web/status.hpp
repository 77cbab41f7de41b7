// What the status page and its API show: a snapshot of the bridge, taken by
// the main thread a few times a second and copied out by the HTTP side
// under a lock held only for the copy. The DMX frames themselves are read
// by the HTTP side byte by byte, as the driver's frame helpers allow from
// any thread, with no lock at all.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "merge/hold.hpp"

namespace bridge {

// What an sACN source says of itself.
struct SacnDetails {
    std::string cid;   // 8-4-4-4-12
    bool per_address_priority = false;
    std::uint64_t sequence_errors = 0;
    std::uint16_t sync_address = 0;
    bool sampling = false;  // heard, but not yet used: the sampling period runs
};

// One source sending to a port's output.
struct SourceStatus {
    merge::Protocol protocol = merge::Protocol::kArtNet;
    std::uint32_t ip = 0;  // where it sends from, host byte order
    std::uint8_t priority = 0;
    std::int64_t idle_ms = 0;
    std::size_t slots_won = 0;  // slots where its level is the output
    std::optional<SacnDetails> sacn;
    std::array<std::uint8_t, 16> key{};  // its identity in its protocol (merge::SourceId::key)
    // The name it goes by: its sACN source name, or the short name of its
    // ArtPollReply when the bridge has heard one (not always UTF-8).
    std::optional<std::string> name;
};

// sACN received and sent by the bridge.
struct SacnStatus {
    std::uint64_t received = 0;
    std::map<std::string, std::uint64_t> dropped;  // by reason
    std::uint64_t send_failures = 0;
};

// The frames of one protocol that a port's output took.
struct ProtocolFlow {
    double frames_per_second = 0;
    std::uint64_t frames = 0;
};

struct OutputStatus {
    double frames_per_second = 0;
    std::uint64_t frames = 0;
    merge::Mode merge = merge::Mode::kHtp;
    std::vector<SourceStatus> sources;  // merging when several
    OutputSelection selection = OutputSelection::kAny;
    Failsafe failsafe = Failsafe::kHold;
    std::optional<double> failsafe_for_s;  // in force this long; none while sources send
    std::vector<merge::SyncKey> held;     // frames wait for these synchronization packets
    std::array<ProtocolFlow, merge::kProtocols> by_protocol{};  // the frames above, by protocol
    bool had_source = false;  // any source sent since start
};

struct InputStatus {
    double frames_per_second = 0;
    std::uint64_t frames = 0;
};

struct InterfaceStatus {
    std::string state = "absent";  // "open", "lost" or "absent"
    std::optional<std::string> serial;
    int identity = 0;  // 1 (04b4:0f1f), 2 (16c0:088b), 0 unknown
    int release = 0;   // BCD
    std::optional<double> lost_for_s;
    std::uint64_t losses = 0;  // times it was lost since start
};

// A port: its interface, each protocol's addresses, and what flows each way.
struct PortStatus {
    InterfaceStatus interface;
    ArtNetAddresses artnet{std::nullopt, std::nullopt};
    SacnUniverses sacn;
    std::optional<OutputStatus> output;
    std::optional<InputStatus> input;
    // Its settings that a console programmed (over the configuration's):
    // "output_universe", "input_universe", "merge", "failsafe", "takes".
    std::vector<std::string> from_network;
};

// One Art-Net node of the bridge's address: its ports (numbered from 1).
struct NodeStatus {
    std::uint8_t bind_index = 1;
    std::string short_name, long_name;
    std::uint8_t net = 0, subnet = 0;
    std::vector<std::size_t> ports;
    std::vector<std::string> from_network;  // "short_name", "long_name", "net", "subnet"
};

struct StatusSnapshot {
    double uptime_s = 0;
    std::string host;         // the machine's name
    std::string config_file;  // empty: none
    std::string short_name, long_name;
    std::string network_interface, address, broadcast;
    std::uint8_t net = 0, subnet = 0;
    artnet_counters_t datagrams{};
    bool artnet_synchronous = false;  // ArtSync holds Art-Net data until the next one
    std::vector<NodeStatus> artnet_nodes;
    std::optional<SacnStatus> sacn;  // none without sACN
    std::uint64_t log_lines_dropped = 0;
    std::vector<PortStatus> ports;
};

// The snapshot as the API's JSON (see corvane-bridge(1) for the fields).
std::string status_json(const StatusSnapshot &snapshot);
// A frame as a JSON array of its 512 values.
std::string frame_json(const std::uint8_t *frame);
// A frame as 1,024 hexadecimal digits, as the live stream sends it.
std::string frame_hex(const std::uint8_t *frame);

// The latest snapshot, shared between the main thread and the HTTP side.
class StatusBoard {
public:
    void publish(StatusSnapshot snapshot);
    StatusSnapshot latest() const;

private:
    mutable std::mutex mutex_;
    StatusSnapshot snapshot_;
};

}  // namespace bridge
