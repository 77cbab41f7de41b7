// The host's IPv4 network interfaces that a lighting protocol can use (up,
// not loopback, with an IPv4 address), and the choice of one by name or by
// address. Both protocols of the bridge take their interface from here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace net {

struct Interface {
    std::string name;
    std::uint32_t ip = 0;         // host byte order
    std::uint32_t broadcast = 0;  // host byte order
    std::array<std::uint8_t, 6> mac{};
};

// In getifaddrs order (an interface with several addresses appears once per
// address). On failure returns nothing and sets error.
std::vector<Interface> usable_interfaces(std::string &error);

// The interface named wanted (a name such as eth0, or one of its IPv4
// addresses). nullopt with error set to one line that names what was asked
// for, why it cannot be used, and the interfaces that can.
std::optional<Interface> choose_interface(const std::string &wanted, std::string &error);

// The broadcast address to use: the one reported, unless it is missing or
// the interface's own address (as glibc reports for an address added without
// one); then the subnet's, ip | ~netmask.
std::uint32_t broadcast_address(std::uint32_t ip, std::uint32_t netmask, bool has_broadcast,
                                std::uint32_t reported);

std::string dotted(std::uint32_t ip);

}  // namespace net
