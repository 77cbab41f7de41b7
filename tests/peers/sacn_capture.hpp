// tshark capturing sACN and IGMP on an interface of a test namespace and
// decoding them with Wireshark's ACN dissector: an independent reading of
// what goes over the wire. tshark 4.0 decodes E1.31 data packets only; sync
// and discovery packets (root vector 8) are left as plain UDP, is_sacn false.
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

struct CapturedDatagram {
    std::string source;       // ip.src
    std::string destination;  // ip.dst
    // IGMP: the message type (0x16 v2 report, 0x17 leave, 0x22 v3 report)
    // and, per group named, its address and (v3) record type (4: join, 3: leave).
    std::optional<int> igmp_type;
    std::vector<std::string> igmp_groups;
    std::vector<int> igmp_record_types;
    // E1.31 data packet fields, when the dissector took the datagram as one.
    bool is_sacn = false;
    std::string cid;  // 8-4-4-4-12
    std::string source_name;
    int priority = 0;
    int sequence = 0;
    int options = 0;
    bool preview = false;
    bool terminated = false;
    int universe = 0;
    int start_code = 0;
    int count = 0;  // property values: START code + slots
    std::string udp_payload;  // hex

    bool joins(const std::string &group) const;
};

class SacnCapture {
public:
    // Captures UDP port 5568 and IGMP on interface of namespace ns; returns
    // once tshark shows it captures. To see that, it sends marker datagrams
    // to UDP port 9 (discard) of marker_address, an address across that
    // interface, until tshark shows one.
    SacnCapture(const std::string &ns, const std::string &interface, const std::string &marker_address);
    ~SacnCapture();
    SacnCapture(const SacnCapture &) = delete;
    SacnCapture &operator=(const SacnCapture &) = delete;

    // The first datagram after the one the last wait_for returned that
    // satisfies accept, within the time.
    std::optional<CapturedDatagram> wait_for(const std::function<bool(const CapturedDatagram &)> &accept,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    const std::vector<CapturedDatagram> &datagrams();
    std::string output() const { return tshark_.out() + tshark_.err(); }

private:
    void read(std::vector<CapturedDatagram> &datagrams);

    Process tshark_;
    NewLines lines_;
    bool capturing_ = false;
    Arrivals<CapturedDatagram> datagrams_{[this](std::vector<CapturedDatagram> &datagrams) { read(datagrams); }};
};

}  // namespace test::peers
