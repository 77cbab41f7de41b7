/*
 * Lists the host's IPv4 interfaces with getifaddrs and picks one of them by name or address. The
 * list is walked twice: IPv4 entries make the records, then link-layer entries add the hardware
 * address to the records with the same name. The choice searches those records and, when nothing
 * matches, lists them in the error line. Addresses become host order on the way in, and dotted
 * turns them back for printing.
 */
#include "interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace net {
namespace {

// getifaddrs may leave a netmask or broadcast address null; that counts as 0.
std::uint32_t host_order(const sockaddr *address) {
    return address == nullptr ? 0 : ntohl(reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr);
}

// "eth0:1" names an alias of eth0, whose hardware address is eth0's.
std::string base_name(const char *name) {
    const std::string full(name);
    return full.substr(0, full.find(':'));
}

}  // namespace

std::uint32_t broadcast_address(std::uint32_t ip, std::uint32_t netmask, bool has_broadcast,
                                std::uint32_t reported) {
    // The flag has to be tested because ifa_broadaddr shares its storage with the peer address of
    // a point-to-point link.
    if (has_broadcast && reported != 0 && reported != ip) return reported;
    // For ip 0x0A000005 and netmask 0xFFFFFF00, ~netmask is 0xFF and the result is 0x0A0000FF.
    return ip | ~netmask;
}

std::string dotted(std::uint32_t ip) {
    in_addr address{htonl(ip)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::vector<Interface> usable_interfaces(std::string &error) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        error = std::string("Error getting interfaces: ") + std::strerror(errno);
        return {};
    }
    std::vector<Interface> found;
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        Interface record;
        record.name = base_name(entry->ifa_name);
        record.ip = host_order(entry->ifa_addr);
        record.broadcast = broadcast_address(record.ip, host_order(entry->ifa_netmask),
                                             (entry->ifa_flags & IFF_BROADCAST) != 0,
                                             host_order(entry->ifa_broadaddr));
        found.push_back(record);
    }
    // This needs a pass of its own, since a link-layer entry may come before the IPv4 entries
    // whose records it completes.
    for (const ifaddrs *entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        const auto *link = reinterpret_cast<const sockaddr_ll *>(entry->ifa_addr);
        // A hardware address of another length does not fit mac, which then stays all zero.
        if (link->sll_halen != 6) continue;
        for (Interface &record : found) {
            if (record.name == base_name(entry->ifa_name)) std::memcpy(record.mac.data(), link->sll_addr, 6);
        }
    }
    freeifaddrs(list);
    return found;
}

std::optional<Interface> choose_interface(const std::string &wanted, std::string &error) {
    std::vector<Interface> usable = usable_interfaces(error);
    // error must be empty on entry: text left in it would read as a failed listing.
    if (!error.empty()) {
        error = "cannot list the network interfaces: " + error;
        return std::nullopt;
    }
    in_addr address{};
    const bool is_address = inet_pton(AF_INET, wanted.c_str(), &address) == 1;
    for (const Interface &candidate : usable) {
        // Asked for by name, an interface with several addresses gives the first one listed.
        if (is_address ? candidate.ip == ntohl(address.s_addr) : wanted == candidate.name) return candidate;
    }
    std::string listed;
    for (const Interface &candidate : usable) {
        listed += (listed.empty() ? "usable: " : ", ") + candidate.name + " (" + dotted(candidate.ip) + ")";
    }
    if (listed.empty()) listed = "there is no usable one (up, not loopback, with an IPv4 address)";
    if (is_address) {
        error = "no network interface that is up has the address " + wanted + "; " + listed;
    } else if (if_nametoindex(wanted.c_str()) != 0) {
        // The system knows the name, so the interface exists but was filtered out of the usable
        // ones.
        error = "network interface '" + wanted + "' cannot be used (it is down, loopback, or has no IPv4 address); " + listed;
    } else {
        error = "network interface '" + wanted + "' not found; " + listed;
    }
    return std::nullopt;
}

}  // namespace net
