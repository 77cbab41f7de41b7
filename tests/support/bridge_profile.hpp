// The node the bridge announces by default, as a controller reads it from an
// ArtPollReply: the profile in bridge/settings/node_profile.hpp applied to the
// default configuration.
#pragma once

#include <gtest/gtest.h>

#include "codec.hpp"
#include "settings/config.hpp"
#include "settings/node_profile.hpp"

namespace test {

inline void expect_bridge_profile(const artnet::wire::PollReply &reply) {
    const bridge::BridgeConfig defaults;
    const bridge::PortConfig &port = defaults.ports.front();
    EXPECT_EQ(reply.short_name.data(), defaults.short_name);  // "Artnet -> DMX (1)"
    EXPECT_EQ(reply.long_name.data(), defaults.long_name);    // "ArtNet to DMX convertor"
    EXPECT_EQ(reply.num_ports, 1);                                              // one port
    EXPECT_EQ(reply.port_types, (std::array<std::uint8_t, 4>{0xC0, 0, 0, 0}));  // DMX out and in
    EXPECT_EQ(bridge::port_type(port), 0xC0);
    EXPECT_EQ(reply.sw_in[0], 1);   // input universe 1
    EXPECT_EQ(reply.sw_out[0], 0);  // output universe 0
    EXPECT_EQ(reply.sub_switch, 0);
    EXPECT_EQ(reply.net_switch, 0);
    EXPECT_EQ(reply.style, 0);    // StNode
    EXPECT_EQ(reply.ip, (std::array<std::uint8_t, 4>{198, 18, 0, 1}));
}

// The bridge's node as an Art-Net 4 controller reads it: what it can do, and
// where it stands on its address; the rest of the reply is the profile above.
inline void expect_bridge_abilities(const artnet::wire::PollReply &reply) {
    EXPECT_EQ(reply.bind_ip, reply.ip);   // the root node of its address
    EXPECT_EQ(reply.bind_index, 1);
    EXPECT_EQ(reply.status2, 0x08);       // 15-bit Port-Addresses; no sACN to switch to
    EXPECT_EQ(reply.status3, 0x20);       // failsafe hold (00), failsafe programmable
    EXPECT_EQ(reply.good_output_b, (std::array<std::uint8_t, 4>{0xC0, 0, 0, 0}));  // no RDM, continuous
    EXPECT_EQ(reply.acn_priority, 0);     // it sends no sACN
}

}  // namespace test
