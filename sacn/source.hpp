// The sending rules of E1.31 for one source (one CID, one name, one
// priority) sending some universes: a sequence number per universe, levels
// sent when they change and then kRepeatsAfterChange more times, a
// keep-alive while they do not, nothing for a universe before its first
// levels, three Stream_Terminated packets when a universe stops, and
// universe discovery every kDiscoveryInterval. It makes datagrams and hands
// them over with the universe whose group they go to; the caller sends them
// and decides how often levels change. Time is passed in.
//
// A source is used from one thread; the caller serialises every call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cid.hpp"
#include "codec.hpp"
#include "timing.hpp"

namespace sacn {

class SourceOutput {
public:
    virtual ~SourceOutput() = default;
    // datagram goes to universe's multicast group (kDiscoveryUniverse for
    // discovery), port kUdpPort. It lives until send returns.
    virtual void send(std::uint16_t universe, wire::View datagram) = 0;
};

class Source {
public:
    // name is cut to 63 octets at a character boundary; a priority above
    // 200 is sent as 200.
    Source(const Cid &cid, std::string_view name, std::uint8_t priority = wire::kDefaultPriority);

    // The levels of universe are now slots (at most 512 are sent). The first
    // levels start the universe (and universe discovery, due at once);
    // changed ones are sent at once, or, within kRepeatInterval of the
    // universe's last packet, at that interval's end (never faster than the
    // DMX512 refresh); unchanged ones change nothing. False for a universe
    // outside 1-63999.
    bool set_levels(std::uint16_t universe, wire::View slots, Time now, SourceOutput &out);
    // Stops sending universe: three Stream_Terminated packets at once. Its
    // sequence goes on should it start again.
    void stop(std::uint16_t universe, SourceOutput &out);
    // Stops every universe (an orderly shutdown).
    void stop_all(SourceOutput &out);

    // The name of the packets from now on, cut as the constructor cuts it.
    void set_name(std::string_view name) { header_.name = wire::source_name(name); }
    // The priority of the packets from now on (above 200 sent as 200).
    void set_priority(std::uint8_t priority) { header_.priority = std::min(priority, wire::kMaxPriority); }
    std::uint8_t priority() const { return header_.priority; }

    // When advance() next has something to send; nullopt while nothing is sent.
    std::optional<Time> next_due() const;
    // Sends the repeats, keep-alives and discovery that fell due by now.
    void advance(Time now, SourceOutput &out);

private:
    struct Universe {
        std::uint16_t number = 0;
        bool active = false;
        std::uint8_t sequence = 0;  // of the next packet
        std::uint16_t slots = 0;
        wire::Levels levels{};
        int repeats_left = 0;
        Time next_send{};
        Time last_sent{};  // of its last levels packet
    };

    Universe *find(std::uint16_t universe);
    void send_levels(Universe &u, std::uint8_t options, SourceOutput &out);
    void send_discovery(SourceOutput &out);
    void terminate(Universe &u, SourceOutput &out);
    bool any_active() const;

    wire::DataHeader header_;
    std::vector<Universe> universes_;  // sorted by number; stopped ones keep their sequence
    bool discovering_ = false;
    Time next_discovery_{};
    std::vector<std::uint16_t> discovery_list_;
    wire::Buffer buffer_;
};

}  // namespace sacn
