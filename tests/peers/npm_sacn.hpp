// The npm sacn package (4.6.2) as an sACN source and receiver, each a Node
// script run inside a network namespace of the test and driven one JSON line
// at a time (sacn_sender.js, sacn_receiver.js). Both bind to one interface
// address, which the package needs to choose the multicast interface.
//
// What the package cannot do, so neither can these: send preview or
// Stream_Terminated, a sync address, fewer than 512 slots, priority 0 (it
// sends 100); receive START codes other than 0, sync or discovery packets
// (it reports them as PacketCorruption).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peer_support.hpp"
#include "process.hpp"

namespace test::peers {

struct NpmSource {
    std::uint16_t universe = 1;
    std::uint8_t priority = 100;  // 1-200; 0 is refused, the package would send 100
    std::string source_name = "corvane npm peer";
    Cid cid = {0x6e, 0x70, 0x6d, 0x70, 0x65, 0x65, 0x42, 0x72, 0xa0, 0x0e, 0x51, 0x31, 0x00, 0x00, 0x00, 0x01};
    // How often the package sends the last frame again; 0: each frame once.
    double refresh_hz = 0;
};

class NpmSacnSender {
public:
    // Starts the source in namespace ns, sending from interface_address.
    NpmSacnSender(const std::string &ns, const std::string &interface_address, const NpmSource &source);
    NpmSacnSender(const NpmSacnSender &) = delete;
    NpmSacnSender &operator=(const NpmSacnSender &) = delete;

    // Sends raw levels for slots 1..n (the package fills the rest of the 512
    // with 0); returns once the package has handed the packet to its socket.
    void send(const Levels &levels);

    const NpmSource &source() const { return source_; }

private:
    NpmSource source_;
    Process node_;
    NewLines lines_;
    int frames_ = 0;
};

// A data packet as the package decodes it.
struct SacnPacket {
    std::uint16_t universe = 0;
    std::string source_name;
    Cid cid{};
    int priority = 0;
    int sequence = 0;
    int options = 0;
    int sync_universe = 0;
    std::string source_address;
    std::optional<int> start_code;  // when the package shows it
    Levels slots;                   // slots 1..n as sent, n = property count - 1

    bool terminated() const { return (options & kOptionTerminated) != 0; }
    bool preview() const { return (options & kOptionPreview) != 0; }
};

// What the package refused: its PacketCorruption, PacketOutOfOrder or error event.
struct SacnComplaint {
    std::string kind;
    std::string message;
};

class NpmSacnReceiver {
public:
    // Listens in namespace ns on interface_address to the universes; returns
    // once the kernel has joined each universe's group for it.
    NpmSacnReceiver(const std::string &ns, const std::string &interface_address,
                    const std::vector<std::uint16_t> &universes);
    NpmSacnReceiver(const NpmSacnReceiver &) = delete;
    NpmSacnReceiver &operator=(const NpmSacnReceiver &) = delete;

    // The first packet after the one the last wait_for returned that
    // satisfies accept, within the time.
    std::optional<SacnPacket> wait_for(const std::function<bool(const SacnPacket &)> &accept,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every packet taken so far.
    const std::vector<SacnPacket> &packets();
    const std::vector<SacnComplaint> &complaints();
    // The script's output, for failure messages.
    std::string output() const { return node_.out() + node_.err(); }

private:
    void read(std::vector<SacnPacket> &packets);

    Process node_;
    NewLines lines_;
    std::vector<SacnComplaint> complaints_;
    Arrivals<SacnPacket> packets_{[this](std::vector<SacnPacket> &packets) { read(packets); }};
};

}  // namespace test::peers
