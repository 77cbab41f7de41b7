// What --check-config can tell of the network interface a configuration
// names without opening a socket (a start asks the kernel through one, see
// net/interfaces.hpp): whether this network namespace has it, from
// /proc/net/dev, and whether it is up and not loopback, from
// /sys/class/net/NAME/flags. Not told: whether it has an IPv4 address, nor
// which interface an address names; only a socket knows.
// Called on the main thread, before anything starts.
#pragma once

#include <optional>
#include <string>

namespace bridge {

// Where the host shows its interfaces; a test gives files of its own.
struct HostNetwork {
    std::string proc_net_dev = "/proc/net/dev";
    std::string sys_class_net = "/sys/class/net";
};

// Why wanted (a name, or an IPv4 address: then nothing) cannot serve, or
// nullopt when nothing seen says so. One line, in a start's words.
std::optional<std::string> network_interface_problem(const std::string &wanted, const HostNetwork &host = {});

}  // namespace bridge
