// The network interface the node uses, as the user named it: by name
// (eth0) or by one of its IPv4 addresses.
#pragma once

#include <optional>
#include <string>

namespace bridge {

struct NetworkChoice {
    std::string name;
    std::string address;  // dotted IPv4, as artnet_new takes it
};

// nullopt with error set to one line that names what was asked for, why it
// cannot be used, and the interfaces that can.
std::optional<NetworkChoice> choose_network_interface(const std::string &wanted, std::string &error);

std::string dotted(unsigned ip_host_order);

}  // namespace bridge
