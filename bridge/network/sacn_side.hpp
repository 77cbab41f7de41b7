// sACN (E1.31) through the network seam. Only a bridge with an sACN universe
// on some port has one. It listens on UDP 5568 (multicast and unicast) and
// joins, on the node's network interface only, the group of every port's
// sACN output universe and of each synchronization universe that data
// names; each source's levels go to the merge of the ports that take that
// universe, with their priorities, applied at once or held until the sync
// packet. Each port with an sACN input universe is a source of its own
// (a CID derived from the machine and the port, the same after a restart):
// the interface's input goes out on the universe's group, kept alive, with
// universe discovery, and three terminations on an orderly stop. Main
// thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "net/interfaces.hpp"
#include "net/receive.hpp"
#include "net/udp_socket.hpp"
#include "network/network_side.hpp"
#include "sacn/receiver.hpp"
#include "sacn/source.hpp"

namespace bridge {

// The sources a port's merge takes from sACN at most (on each universe).
inline constexpr std::size_t kSacnSourcesPerPort = sacn::kDefaultSourcesPerUniverse;

// What an sACN source's levels are to a port's merge, and what they wait
// for: nothing (apply now) or the source's sync packet.
merge::Update sacn_update(const sacn::SourceStatus &source);
std::optional<merge::SyncKey> sacn_hold(sacn::Apply apply);

// The CID of port's sACN source: the same for the same machine and port
// (and the serial the port names, when it names one).
sacn::Cid port_cid(const std::string &machine_id, std::size_t port, const PortConfig &config);

// The machine's identity: /etc/machine-id, or its host name when that is missing.
std::string machine_identity();

class SacnSide final : public NetworkSide, private sacn::ReceiverEvents {
public:
    // Opens UDP 5568 on interface (bound to it when bind_to_device) and joins
    // the ports' output universes. On failure, why says so.
    SacnSide(const BridgeConfig &config, const net::Interface &interface, bool bind_to_device, std::string &why);
    // Terminates every universe it sends: three packets each.
    ~SacnSide() override;
    SacnSide(const SacnSide &) = delete;
    SacnSide &operator=(const SacnSide &) = delete;

    bool usable() const { return socket_.fd() >= 0; }

    std::vector<int> descriptors() const override { return {socket_.fd()}; }
    void readable(int fd, Clock::time_point now, FrameSink &sink) override;
    std::optional<Clock::time_point> next_due() const override;
    void due(Clock::time_point now, FrameSink &sink) override;
    bool send(std::size_t port, const DmxFrame &input, Clock::time_point now) override;
    void input_stopped(std::size_t port) override;
    void output_state(std::size_t port, const OutputState &state) override;
    void reconfigure(const BridgeConfig &old, Clock::time_point now, FrameSink &sink) override;
    void status(StatusSnapshot &snapshot, Clock::time_point now) const override;
    std::string source_name(const merge::SourceId &source) const override;

private:
    // Sends the sources' datagrams to their universes' groups.
    class Output final : public sacn::SourceOutput {
    public:
        explicit Output(SacnSide &side) : side_(side) {}
        void send(std::uint16_t universe, sacn::wire::View datagram) override;

    private:
        SacnSide &side_;
    };

    // ReceiverEvents: what the receiver's rules made of the datagrams.
    void levels(std::uint16_t universe, const sacn::SourceStatus &source, sacn::Apply apply) override;
    void repeated(std::uint16_t universe, const sacn::SourceStatus &source, sacn::Apply apply) override;
    void released(std::uint16_t universe, const sacn::SourceStatus &source, std::uint16_t sync_address) override;
    void gone(std::uint16_t universe, const sacn::SourceStatus &source, sacn::Gone why) override;
    void sync_address(std::uint16_t sync_address, bool named) override;

    // Hands source's levels to the ports that take universe: as new ones,
    // or as the same again.
    void deliver(std::uint16_t universe, const sacn::SourceStatus &source, sacn::Apply apply, bool repeated);
    bool own(const net::Datagram &datagram) const;
    template <typename Each>
    void for_ports_taking(std::uint16_t universe, Each each);

    const BridgeConfig &config_;
    net::Interface interface_;
    net::UdpSocket socket_;
    sacn::Receiver receiver_;
    std::vector<std::unique_ptr<sacn::Source>> sources_;  // of each port; null where it sends no sACN
    // Of each port's sACN as the port last told it (a console's may stand
    // over the configuration's): a source made later starts with it.
    std::vector<std::uint8_t> priorities_;
    std::vector<sacn::Cid> own_cids_;
    std::string machine_;  // the machine's identity, for the ports' CIDs
    Output output_{*this};
    std::vector<net::Datagram> received_;
    std::uint64_t send_failures_ = 0;
    std::string last_send_error_;
    // Set for the length of a read or a look at the time.
    FrameSink *sink_ = nullptr;
    Clock::time_point now_{};
};

}  // namespace bridge
