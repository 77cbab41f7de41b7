/*
 * Finds the interface whose name or IPv4 address equals the user's text, among those the Art-Net
 * library lists. Text that parses as an IPv4 address is compared with addresses, other text with
 * names, and the first match wins. A failed search builds its error from the same list.
 */
#include "network.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <array>

#include <artnet/artnet.h>

namespace bridge {
namespace {

constexpr int kMostInterfaces = 64;

std::string usable_list(const artnet_interface_t *interfaces, int count) {
    if (count <= 0) return "there is no usable one (up, not loopback, with an IPv4 address)";
    std::string list = "usable: ";
    // The count is held to the array's size as well, so a count above 64 cannot read past its end.
    for (int i = 0; i < count && i < kMostInterfaces; ++i) {
        list += (i > 0 ? ", " : "") + std::string(interfaces[i].name) + " (" + dotted(interfaces[i].ip) + ")";
    }
    return list;
}

}  // namespace

std::string dotted(unsigned ip_host_order) {
    in_addr address{htonl(ip_host_order)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::optional<NetworkChoice> choose_network_interface(const std::string &wanted, std::string &error) {
    std::array<artnet_interface_t, kMostInterfaces> interfaces{};
    const int count = artnet_list_interfaces(interfaces.data(), kMostInterfaces);
    if (count < 0) {
        error = std::string("cannot list the network interfaces: ") + artnet_strerror();
        return std::nullopt;
    }
    in_addr address{};
    const bool is_address = inet_pton(AF_INET, wanted.c_str(), &address) == 1;
    for (int i = 0; i < count && i < kMostInterfaces; ++i) {
        const artnet_interface_t &candidate = interfaces[static_cast<std::size_t>(i)];
        if (is_address ? candidate.ip == ntohl(address.s_addr) : wanted == candidate.name) {
            return NetworkChoice{candidate.name, dotted(candidate.ip)};
        }
    }
    const std::string usable = usable_list(interfaces.data(), count);
    if (is_address) {
        // An address gets no second test; a name does, below, to tell an interface the system
        // knows from one that does not exist.
        error = "no network interface that is up has the address " + wanted + "; " + usable;
    } else if (if_nametoindex(wanted.c_str()) != 0) {
        error = "network interface '" + wanted + "' cannot be used (it is down, loopback, or has no IPv4 address); " + usable;
    } else {
        error = "network interface '" + wanted + "' not found; " + usable;
    }
    return std::nullopt;
}

}  // namespace bridge
