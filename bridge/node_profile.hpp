// The node the bridge is: its names, its type, and one Art-Net port per
// bridge port that Art-Net carries, with that port's universes; what the
// bridge tells the Art-Net library, in the order it tells it. The bridge and
// the tests of the node it announces share this one description.
#pragma once

#include <vector>

#include <artnet/artnet.h>

#include "config.hpp"

namespace bridge {

inline constexpr artnet_node_type kNodeType = ARTNET_NODE;  // announces itself; StNode in ArtPollReply
inline constexpr artnet_port_data_code kPortProtocol = ARTNET_PORT_DMX;

// The Art-Net port of each bridge port, in port order: ports without an
// Art-Net universe in either direction get none (-1) and take no place.
std::vector<int> artnet_port_ids(const BridgeConfig &config);

// Configures node n, in standby, for config: names, type, DMX handler, each
// Art-Net port's type, universes and merge, and the Net when it is not 0 (a
// node with Net 0 announces 8-bit Port-Addresses, as it always has).
void apply_profile(artnet_node n, const BridgeConfig &config, int (*dmx_handler)(artnet_node, int, void *),
                   void *handler_data);

// The port-type byte the profile gives a port: 0x80 when it outputs DMX
// from the network, 0x40 when it inputs DMX onto it.
std::uint8_t port_type(const PortConfig &port);

}  // namespace bridge
