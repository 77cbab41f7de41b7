/*
 * Judges an interface name by the host's text files. read_interfaces lists the names from one file
 * and adds the flags from a file per interface, then network_interface_problem looks for the
 * wanted name in that list. A name that is missing gets a message with the interfaces that usable
 * accepts.
 */
#include "settings/interface_check.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace bridge {
namespace {

struct Seen {
    std::string name;
    std::optional<unsigned long> flags;  // none: sysfs does not show it
};

// /proc/net/dev: two header lines, then "NAME: counters" per interface.
// It always shows the reader's own network namespace.
bool read_interfaces(const HostNetwork &host, std::vector<Seen> &seen, std::string &error) {
    std::ifstream dev(host.proc_net_dev);
    if (!dev) {
        error = "cannot read " + host.proc_net_dev + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    for (int header = 0; header < 2 && std::getline(dev, line); ++header) {}
    while (std::getline(dev, line)) {
        const auto colon = line.find(':');
        const auto first = line.find_first_not_of(' ');
        // For "  eth0: 12" first is 2 and colon is 6, so the name is the 4 characters between. A
        // line with no colon, or no name before it, is passed over.
        if (colon == std::string::npos || first >= colon) continue;
        Seen interface{line.substr(first, colon - first), std::nullopt};
        std::ifstream flags(host.sys_class_net + "/" + interface.name + "/flags");
        unsigned long value = 0;
        // The flags are in hex, such as 0x1003, and std::hex accepts the 0x. A failed read leaves
        // them empty.
        if (flags >> std::hex >> value) interface.flags = value;
        seen.push_back(interface);
    }
    return true;
}

// Unknown flags count as not usable here, while a wanted interface with unknown flags is let
// through: neither a suggestion nor a refusal is made without proof.
bool usable(const Seen &interface) {
    return interface.flags && (*interface.flags & IFF_UP) != 0 && (*interface.flags & IFF_LOOPBACK) == 0;
}

}  // namespace

std::optional<std::string> network_interface_problem(const std::string &wanted, const HostNetwork &host) {
    in_addr address{};
    if (inet_pton(AF_INET, wanted.c_str(), &address) == 1) return std::nullopt;
    std::vector<Seen> seen;
    std::string error;
    if (!read_interfaces(host, seen, error)) return "cannot tell whether network interface '" + wanted + "' exists: " + error;
    const std::string what = "network interface '" + wanted + "' ";
    const auto found = std::find_if(seen.begin(), seen.end(), [&](const Seen &interface) { return interface.name == wanted; });
    if (found != seen.end()) {
        // One sysfs does not show is not judged.
        if (found->flags && (*found->flags & IFF_LOOPBACK) != 0) return what + "cannot be used: it is loopback";
        if (found->flags && (*found->flags & IFF_UP) == 0) return what + "cannot be used: it is down";
        return std::nullopt;
    }
    std::string listed;
    for (const Seen &interface : seen) {
        if (usable(interface)) listed += (listed.empty() ? "up and not loopback: " : ", ") + interface.name;
    }
    return what + "not found; " + (listed.empty() ? "none is up and not loopback" : listed);
}

}  // namespace bridge
