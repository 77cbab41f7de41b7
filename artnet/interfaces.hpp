// The host's IPv4 interfaces that a node can use: up, not loopback.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace artnet {

struct NetworkInterface {
    std::string name;
    std::uint32_t ip = 0;         // host byte order
    std::uint32_t broadcast = 0;  // host byte order
    std::array<std::uint8_t, 6> mac{};
};

// In getifaddrs order. On failure returns nothing and sets error.
std::vector<NetworkInterface> usable_interfaces(std::string &error);

// The broadcast address to use: the one reported, unless it is missing or
// the interface's own address (as glibc reports for an address added without
// one); then the subnet's, ip | ~netmask.
std::uint32_t broadcast_address(std::uint32_t ip, std::uint32_t netmask, bool has_broadcast,
                                std::uint32_t reported);

std::string dotted(std::uint32_t ip);

}  // namespace artnet
