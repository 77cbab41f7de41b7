/*
 * Sorts the bridge's Art-Net ports into nodes and gives a library node its names, type, handler
 * and port settings. artnet_groups stores indexes into config.ports, and apply_profile looks them
 * up again, so a group must be used with the port list it was made from.
 */
#include "settings/node_profile.hpp"

#include <algorithm>

namespace bridge {

std::vector<ArtNetGroup> artnet_groups(const BridgeConfig &config) {
    std::vector<ArtNetGroup> groups;
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        const ArtNetAddresses &artnet = config.ports[p].artnet;
        if (!artnet.output && !artnet.input) continue;
        // With both directions set, the output's address decides the node; the input's is not
        // compared here.
        const std::uint16_t net_subnet = (artnet.output ? *artnet.output : *artnet.input).group();
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ArtNetGroup &g) {
            return g.net_subnet == net_subnet && g.ports.size() < kPortsPerNode;
        });
        // An insertion may move the vector's elements, so the iterator it returns replaces the old
        // one.
        if (group == groups.end()) group = groups.insert(groups.end(), ArtNetGroup{net_subnet, {}});
        group->ports.push_back(p);
    }
    return groups;
}

std::uint8_t port_type(const PortConfig &port) {
    return static_cast<std::uint8_t>((port.artnet.output ? ARTNET_ENABLE_OUTPUT : 0) |
                                     (port.artnet.input ? ARTNET_ENABLE_INPUT : 0) | kPortProtocol);
}

void apply_profile(artnet_node n, const BridgeConfig &config, const ArtNetGroup &group,
                   int (*dmx_handler)(artnet_node, int, void *), void *handler_data) {
    // Undoes PortAddress::group(): 0x123 becomes 0x1230, from which net() gives 0x12 and subnet()
    // gives 3.
    const PortAddress net_subnet{static_cast<std::uint16_t>(group.net_subnet << 4)};
    artnet_set_short_name(n, config.short_name.c_str());
    artnet_set_long_name(n, config.long_name.c_str());
    artnet_set_node_type(n, kNodeType);
    artnet_set_dmx_handler(n, dmx_handler, handler_data);
    for (std::size_t i = 0; i < group.ports.size(); ++i) {
        const PortConfig &port = config.ports[group.ports[i]];
        const int id = static_cast<int>(i);
        if (port.artnet.output) artnet_set_port_type(n, id, ARTNET_ENABLE_OUTPUT, kPortProtocol);
        // The whole node has one Sub-Net, so it is set once, ahead of the first port address.
        if (id == 0) artnet_set_subnet_addr(n, net_subnet.subnet());
        if (port.artnet.output) artnet_set_port_addr(n, id, ARTNET_OUTPUT_PORT, port.artnet.output->universe());
        if (port.artnet.input) {
            artnet_set_port_type(n, id, ARTNET_ENABLE_INPUT, kPortProtocol);
            artnet_set_port_addr(n, id, ARTNET_INPUT_PORT, port.artnet.input->universe());
        }
        if (port.merge == merge::Mode::kLtp) artnet_set_merge_mode(n, id, ARTNET_MERGE_LTP);
    }
    if (net_subnet.net() != 0) artnet_set_net_addr(n, net_subnet.net());
}

void apply_profile(artnet_node n, const BridgeConfig &config, int (*dmx_handler)(artnet_node, int, void *),
                   void *handler_data) {
    const std::vector<ArtNetGroup> groups = artnet_groups(config);
    // Without an Art-Net port there is no front() to take; the empty group still sets names, type
    // and handler.
    apply_profile(n, config, groups.empty() ? ArtNetGroup{} : groups.front(), dmx_handler, handler_data);
}

}  // namespace bridge
