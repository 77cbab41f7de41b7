/*
 * Wraps one non-blocking IPv4 UDP socket. open creates it, sets the options and binds it, in that
 * order, and a failure on the way leaves it closed; join, leave, send and receive then work on
 * fd_. Addresses and ports are taken in host order and converted just before each system call.
 * Errors come back as text built from errno, so errno must be read before another call can change
 * it.
 */
#include "udp_socket.hpp"

#include "receive.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace net {
namespace {

std::string failed(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

sockaddr_in address_of(std::uint32_t ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ip);
    return address;
}

}  // namespace

bool UdpSocket::open(const Options &options, std::string &error) {
    // Opening again replaces the old socket, so its descriptor does not leak and its port is free
    // for the new one.
    close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        error = failed("cannot create a UDP socket");
        return false;
    }
    const int on = 1, off = 0;
    const in_addr interface{htonl(options.multicast_interface)};
    const unsigned char ttl = static_cast<unsigned char>(options.multicast_ttl);
    // The chain stops at the first option that fails, so errno still belongs to that one when the
    // message is built. Address sharing and the device must be set before bind to take effect on
    // it.
    const bool ok =
        (!options.share_port || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) &&
        (options.device.empty() || ::setsockopt(fd_, SOL_SOCKET, SO_BINDTODEVICE, options.device.c_str(),
                                                static_cast<socklen_t>(options.device.size())) == 0) &&
        // Only the groups this socket joined, not every group any socket of the host joined.
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) == 0 &&
        (options.multicast_interface == 0 ||
         ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) == 0) &&
        ::setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0;
    if (!ok) {
        // The message comes before close, which may change errno.
        error = failed("cannot set up the UDP socket");
        close();
        return false;
    }
    // On Linux a socket bound to one unicast address would not receive datagrams sent to a
    // multicast group.
    const sockaddr_in any = address_of(INADDR_ANY, options.port);
    if (::bind(fd_, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        error = failed(("cannot bind UDP port " + std::to_string(options.port)).c_str());
        close();
        return false;
    }
    return true;
}

void UdpSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 makes a second close, such as the destructor's, do nothing.
    fd_ = -1;
}

bool UdpSocket::join(std::uint32_t group, std::uint32_t interface_ip, std::string &error) {
    const ip_mreq request{{htonl(group)}, {htonl(interface_ip)}};
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0 || errno == EADDRINUSE) {
        return true;  // EADDRINUSE: joined already
    }
    // Building the message may change errno, and MulticastSocket::join reads it afterwards to
    // recognise ENOBUFS.
    const int number = errno;
    error = failed("cannot join a multicast group");
    errno = number;
    return false;
}

bool UdpSocket::leave(std::uint32_t group, std::uint32_t interface_ip) {
    const ip_mreq request{{htonl(group)}, {htonl(interface_ip)}};
    return ::setsockopt(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &request, sizeof request) == 0;
}

bool UdpSocket::send(std::uint32_t ip, std::uint16_t port, std::span<const std::uint8_t> datagram, std::string &error) {
    const sockaddr_in target = address_of(ip, port);
    // The socket does not block: when its send buffer is full this fails at once instead of
    // waiting.
    const ssize_t sent =
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr *>(&target), sizeof target);
    if (sent == static_cast<ssize_t>(datagram.size())) return true;
    error = sent < 0 ? failed("send failed") : "send failed: short send";
    return false;
}

// One call takes at most kReceiveBatch datagrams, so more may still be waiting after a full batch.
int UdpSocket::receive(std::span<Datagram> datagrams) { return receive_datagrams(fd_, datagrams); }

}  // namespace net
