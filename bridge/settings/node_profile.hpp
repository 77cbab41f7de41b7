// The Art-Net nodes the bridge is: its names, its type, and one Art-Net port
// per bridge port that Art-Net carries, with that port's universes; what the
// bridge tells the Art-Net library, in the order it tells it. Ports are
// grouped into nodes of up to four that share a Net and Sub-Net (Art-Net 4
// binds the nodes after the first to it: BindIndex 2, 3, ...); a bridge of
// up to four ports on one Net and Sub-Net is one node, as it always was.
// The bridge and the tests of the nodes it announces share this one
// description.
#pragma once

#include <vector>

#include <artnet/artnet.h>

#include "settings/config.hpp"

namespace bridge {

inline constexpr artnet_node_type kNodeType = ARTNET_NODE;  // announces itself; StNode in ArtPollReply
inline constexpr artnet_port_data_code kPortProtocol = ARTNET_PORT_DMX;
inline constexpr std::size_t kPortsPerNode = ARTNET_MAX_PORTS;

// One node's ports: bridge ports in order; a port's Art-Net port id is its
// place here.
struct ArtNetGroup {
    std::uint16_t net_subnet = 0;  // PortAddress::group() of its ports
    std::vector<std::size_t> ports;
};

// The nodes, the first one the root: each Art-Net port goes to the first
// node of its Net and Sub-Net that has room, or a new one. Ports without an
// Art-Net universe in either direction take no place.
std::vector<ArtNetGroup> artnet_groups(const BridgeConfig &config);

// Configures node n, in standby, as group: names, type, DMX handler, each
// port's type, universes and merge, and the Net when it is not 0 (a node
// with Net 0 announces 8-bit Port-Addresses, as it always has).
void apply_profile(artnet_node n, const BridgeConfig &config, const ArtNetGroup &group,
                   int (*dmx_handler)(artnet_node, int, void *), void *handler_data);
// The same for the first node.
void apply_profile(artnet_node n, const BridgeConfig &config, int (*dmx_handler)(artnet_node, int, void *),
                   void *handler_data);

// The port-type byte the profile gives a port: 0x80 when it outputs DMX
// from the network, 0x40 when it inputs DMX onto it.
std::uint8_t port_type(const PortConfig &port);

}  // namespace bridge
