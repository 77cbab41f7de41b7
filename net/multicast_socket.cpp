/*
 * Spreads multicast memberships over as many UDP sockets as they need, behind the interface of
 * one. open sets up the first socket and keeps its options; join opens further sockets with them,
 * and member_of_ notes which socket holds a group, so that leave goes to the same one. Until
 * close, sockets are only appended, which keeps the noted indexes valid.
 */
#include "multicast_socket.hpp"

#include <cerrno>

namespace net {

bool MulticastSocket::open(const UdpSocket::Options &options, std::string &error) {
    close();
    auto first = std::make_unique<UdpSocket>();
    if (!first->open(options, error)) return false;
    options_ = options;
    sockets_.push_back(std::move(first));
    return true;
}

void MulticastSocket::close() {
    sockets_.clear();
    member_of_.clear();
}

std::vector<int> MulticastSocket::descriptors() const {
    std::vector<int> fds;
    for (const auto &socket : sockets_) fds.push_back(socket->fd());
    return fds;
}

bool MulticastSocket::join(std::uint32_t group, std::uint32_t interface_ip, std::string &error) {
    if (sockets_.empty()) {
        error = "cannot join a multicast group: the socket is closed";
        return false;
    }
    if (member_of_.contains(group)) return true;
    // Starting from the first socket reuses the room that leave has freed.
    for (std::size_t s = 0; s < sockets_.size(); ++s) {
        if (sockets_[s]->join(group, interface_ip, error)) {
            member_of_[group] = s;
            return true;
        }
        // UdpSocket::join preserves errno for this test. Only a full socket is a reason to try the
        // next one.
        if (errno != ENOBUFS) return false;
    }
    // Every socket is full: one more, on the same port, for this group and the next.
    auto more = std::make_unique<UdpSocket>();
    // On failure the new socket closes itself on return, and sockets_ is unchanged.
    if (!more->open(options_, error) || !more->join(group, interface_ip, error)) return false;
    member_of_[group] = sockets_.size();
    sockets_.push_back(std::move(more));
    return true;
}

bool MulticastSocket::leave(std::uint32_t group, std::uint32_t interface_ip) {
    const auto member = member_of_.find(group);
    if (member == member_of_.end()) return false;
    const bool left = sockets_[member->second]->leave(group, interface_ip);
    // The entry goes even when the system refused, so a later join asks the system again.
    member_of_.erase(member);
    return left;
}

bool MulticastSocket::send(std::uint32_t ip, std::uint16_t port, std::span<const std::uint8_t> datagram,
                           std::string &error) {
    if (sockets_.empty()) {
        error = "send failed: the socket is closed";
        return false;
    }
    return sockets_.front()->send(ip, port, datagram, error);
}

int MulticastSocket::receive(int fd, std::span<Datagram> datagrams) {
    for (const auto &socket : sockets_) {
        if (socket->fd() == fd) return socket->receive(datagrams);
    }
    return -1;
}

}  // namespace net
