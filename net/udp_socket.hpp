// A UDP socket for a lighting protocol: bound to a port on every local
// address (and, when asked, to one network interface), joining multicast
// groups on the chosen interface, sending to unicast or multicast
// destinations, and taking the datagrams that wait in one call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace net {

// One received datagram, in a buffer of its own that is larger than any
// packet the protocols here handle; a longer one shows as too long.
struct Datagram {
    static constexpr std::size_t kCapacity = 1500;
    std::uint32_t source_ip = 0;  // host byte order
    std::size_t size = 0;         // as sent, even when it did not fit
    std::array<std::uint8_t, kCapacity + 1> buffer;

    std::span<const std::uint8_t> bytes() const {
        return {buffer.data(), size < buffer.size() ? size : buffer.size()};
    }
};

class UdpSocket {
public:
    struct Options {
        std::uint16_t port = 0;
        std::string device;               // SO_BINDTODEVICE when not empty
        bool share_port = false;          // SO_REUSEADDR: other programs may bind the port too
        std::uint32_t multicast_interface = 0;  // host order; sends to groups go out there
        int multicast_ttl = 1;
    };

    UdpSocket() = default;
    ~UdpSocket() { close(); }
    UdpSocket(const UdpSocket &) = delete;
    UdpSocket &operator=(const UdpSocket &) = delete;

    // false with error set (naming the step that failed and why).
    bool open(const Options &options, std::string &error);
    void close();
    int fd() const { return fd_; }

    // Joins or leaves group (host order) on the interface with address
    // interface_ip. A join that fails leaves errno as the system set it:
    // ENOBUFS when this socket has joined as many groups as the kernel lets
    // one socket join (net.ipv4.igmp_max_memberships).
    bool join(std::uint32_t group, std::uint32_t interface_ip, std::string &error);
    bool leave(std::uint32_t group, std::uint32_t interface_ip);

    bool send(std::uint32_t ip, std::uint16_t port, std::span<const std::uint8_t> datagram, std::string &error);

    // Takes the datagrams waiting, as many as fit: how many (0: none), or -1
    // on an error.
    int receive(std::span<Datagram> datagrams);

private:
    int fd_ = -1;
};

}  // namespace net
