/*
 * Turns a bridge configuration into the library calls that set up its Art-Net node. One numbering
 * of the ports decides which library port each bridge port uses, and each call for a port takes
 * its id from there.
 */
#include "node_profile.hpp"

namespace bridge {

std::vector<int> artnet_port_ids(const BridgeConfig &config) {
    std::vector<int> ids;
    int next = 0;
    // The result keeps one entry per bridge port, so it is indexed like config.ports: for ports
    // with Art-Net, sACN only and Art-Net it is 0, -1, 1.
    for (const PortConfig &port : config.ports) ids.push_back(port.artnet.output || port.artnet.input ? next++ : -1);
    return ids;
}

std::uint8_t port_type(const PortConfig &port) {
    return static_cast<std::uint8_t>((port.artnet.output ? ARTNET_ENABLE_OUTPUT : 0) |
                                     (port.artnet.input ? ARTNET_ENABLE_INPUT : 0) | kPortProtocol);
}

void apply_profile(artnet_node n, const BridgeConfig &config, int (*dmx_handler)(artnet_node, int, void *),
                   void *handler_data) {
    const PortAddress group = config.group();
    const std::vector<int> ids = artnet_port_ids(config);
    artnet_set_short_name(n, config.short_name.c_str());
    artnet_set_long_name(n, config.long_name.c_str());
    artnet_set_node_type(n, kNodeType);
    artnet_set_dmx_handler(n, dmx_handler, handler_data);
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        const PortConfig &port = config.ports[p];
        const int id = ids[p];
        if (id < 0) continue;
        if (port.artnet.output) artnet_set_port_type(n, id, ARTNET_ENABLE_OUTPUT, kPortProtocol);
        // The subnet belongs to the node, not to a port, so it is set once, with the first port
        // that Art-Net carries.
        if (id == 0) artnet_set_subnet_addr(n, group.subnet());
        if (port.artnet.output) artnet_set_port_addr(n, id, ARTNET_OUTPUT_PORT, port.artnet.output->universe());
        if (port.artnet.input) {
            artnet_set_port_type(n, id, ARTNET_ENABLE_INPUT, kPortProtocol);
            artnet_set_port_addr(n, id, ARTNET_INPUT_PORT, port.artnet.input->universe());
        }
        // Only LTP is told to the library; with another mode the port's merge setting is not
        // touched.
        if (port.merge == merge::Mode::kLtp) artnet_set_merge_mode(n, id, ARTNET_MERGE_LTP);
    }
    if (group.net() != 0) artnet_set_net_addr(n, group.net());
}

}  // namespace bridge
