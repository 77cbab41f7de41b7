#include "node_profile.hpp"

namespace bridge {

std::uint8_t port_type(const PortConfig &port) {
    return static_cast<std::uint8_t>((port.output ? ARTNET_ENABLE_OUTPUT : 0) | (port.input ? ARTNET_ENABLE_INPUT : 0) |
                                     kPortProtocol);
}

void apply_profile(artnet_node n, const BridgeConfig &config, int (*dmx_handler)(artnet_node, int, void *),
                   void *handler_data) {
    const PortAddress group = config.group();
    artnet_set_short_name(n, config.short_name.c_str());
    artnet_set_long_name(n, config.long_name.c_str());
    artnet_set_node_type(n, kNodeType);
    artnet_set_dmx_handler(n, dmx_handler, handler_data);
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        const PortConfig &port = config.ports[p];
        const int id = static_cast<int>(p);
        if (port.output) artnet_set_port_type(n, id, ARTNET_ENABLE_OUTPUT, kPortProtocol);
        if (p == 0) artnet_set_subnet_addr(n, group.subnet());
        if (port.output) artnet_set_port_addr(n, id, ARTNET_OUTPUT_PORT, port.output->universe());
        if (port.input) {
            artnet_set_port_type(n, id, ARTNET_ENABLE_INPUT, kPortProtocol);
            artnet_set_port_addr(n, id, ARTNET_INPUT_PORT, port.input->universe());
        }
        if (port.merge != ARTNET_MERGE_HTP) artnet_set_merge_mode(n, id, port.merge);
    }
    if (group.net() != 0) artnet_set_net_addr(n, group.net());
}

}  // namespace bridge
