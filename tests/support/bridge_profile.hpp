// The node profile the bridge announces, as a controller reads it from an
// ArtPollReply.
#pragma once

#include <gtest/gtest.h>

#include "codec.hpp"

namespace test {

inline void expect_bridge_profile(const artnet::wire::PollReply &reply) {
    EXPECT_STREQ(reply.short_name.data(), "Artnet -> DMX (1)");
    EXPECT_STREQ(reply.long_name.data(), "ArtNet to DMX convertor");
    EXPECT_EQ(reply.num_ports, 1);                                              // one port
    EXPECT_EQ(reply.port_types, (std::array<std::uint8_t, 4>{0xC0, 0, 0, 0}));  // DMX out and in
    EXPECT_EQ(reply.sw_in[0], 1);                                               // input universe 1
    EXPECT_EQ(reply.sw_out[0], 0);                                              // output universe 0
    EXPECT_EQ(reply.sub_switch, 0);
    EXPECT_EQ(reply.style, 0);  // StNode
    EXPECT_EQ(reply.ip, (std::array<std::uint8_t, 4>{198, 18, 0, 1}));
}

}  // namespace test
