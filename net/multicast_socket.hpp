// A UDP socket for a protocol with a multicast group per universe (sACN).
// The kernel lets one socket join only so many groups
// (net.ipv4.igmp_max_memberships, 20 by default), fewer than a bridge of 32
// ports may take. When a join is refused for that (ENOBUFS), another socket,
// set up and bound as the first, joins the group. Each socket receives only
// the groups it joined; the first also sends, and takes what comes unicast.
// Whoever reads waits on every descriptor: their number grows with the
// groups, and descriptors_version() tells when it did.
// One thread at a time, as for UdpSocket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/udp_socket.hpp"

namespace net {

class MulticastSocket {
public:
    // false with error set, as UdpSocket::open. Only options that share the
    // port let a further socket bind it too.
    bool open(const UdpSocket::Options &options, std::string &error);
    void close();
    bool is_open() const { return !sockets_.empty(); }

    // The first socket's descriptor, then those of the sockets opened for
    // more groups, in order; a socket stays until close.
    std::vector<int> descriptors() const;
    // Counts the changes to descriptors().
    std::size_t descriptors_version() const { return sockets_.size(); }

    // Joins group (host order) on the interface with address interface_ip,
    // in the first socket that has room, else in a new one. Joining a group
    // joined already does nothing.
    bool join(std::uint32_t group, std::uint32_t interface_ip, std::string &error);
    bool leave(std::uint32_t group, std::uint32_t interface_ip);
    std::size_t groups() const { return member_of_.size(); }

    bool send(std::uint32_t ip, std::uint16_t port, std::span<const std::uint8_t> datagram, std::string &error);
    // Takes what waits on fd (one of descriptors()), as UdpSocket::receive;
    // -1 for a descriptor that is not one of them.
    int receive(int fd, std::span<Datagram> datagrams);

private:
    UdpSocket::Options options_;
    std::vector<std::unique_ptr<UdpSocket>> sockets_;
    std::map<std::uint32_t, std::size_t> member_of_;  // each group joined, and the socket that joined it
};

}  // namespace net
