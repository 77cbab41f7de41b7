// Two private network namespaces joined by a veth pair, for tests that put
// Art-Net on a wire: the node side holds 198.18.0.1/24, the peer side
// 198.18.0.2/24 (and .3, .4 as further sources), both with a broadcast
// address. Nothing is sent anywhere else. The namespaces are removed when the
// object goes, and stale ones of dead test processes at the next start.
// Neither side has a default route or one for multicast: a multicast sender
// (sACN) must choose its interface, as on a board with several networks;
// the veth pair carries the groups and the IGMP reports of those who join.
// Needs root; without it the constructor throws, so the test fails.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test {

inline constexpr const char *kNodeAddress = "198.18.0.1";
inline constexpr const char *kPeerAddress = "198.18.0.2";
inline constexpr const char *kSecondPeerAddress = "198.18.0.3";
inline constexpr const char *kThirdPeerAddress = "198.18.0.4";
inline constexpr const char *kBroadcastAddress = "198.18.0.255";
inline constexpr const char *kPeerInterface = "veth-peer";
inline constexpr const char *kNodeInterface = "veth-node";

// A second network on the node's host, as an office network beside the
// lighting one: the node side holds 198.19.0.1/24 on veth-office, a third
// namespace 198.19.0.2/24.
inline constexpr const char *kOfficeInterface = "veth-office";
inline constexpr const char *kOfficeNodeAddress = "198.19.0.1";
inline constexpr const char *kOfficePeerAddress = "198.19.0.2";
inline constexpr const char *kOfficeBroadcastAddress = "198.19.0.255";

// Runs f on this thread switched into the named network namespace (as made
// by `ip netns add`); sockets that f creates stay in it.
void in_namespace(const std::string &ns, const std::function<void()> &f);

class NetnsPair {
public:
    // with_office: the office network too, created before the lighting one,
    // so that it is the node's first interface.
    explicit NetnsPair(bool with_office = false);
    ~NetnsPair();
    NetnsPair(const NetnsPair &) = delete;
    NetnsPair &operator=(const NetnsPair &) = delete;

    const std::string &node_ns() const { return node_; }
    const std::string &peer_ns() const { return peer_; }
    const std::string &office_ns() const { return office_; }

    void in_node(const std::function<void()> &f) const { in_namespace(node_, f); }
    void in_peer(const std::function<void()> &f) const { in_namespace(peer_, f); }
    void in_office(const std::function<void()> &f) const { in_namespace(office_, f); }

    // Sets one of the node namespace's own kernel settings, by its path
    // under /proc/sys ("net/ipv4/igmp_max_memberships"); throws when it cannot.
    void set_node_setting(const std::string &path, const std::string &value) const;

private:
    void remove();
    std::string node_, peer_, office_;
};

struct Received {
    std::uint32_t source;  // host byte order
    std::vector<std::uint8_t> bytes;
};

// A UDP socket on port 6454 in the peer namespace (or the office one).
class PeerSocket {
public:
    // bind_address: "0.0.0.0" to hear broadcasts too, or one peer address to send from it.
    PeerSocket(const NetnsPair &pair, const char *bind_address, bool in_office = false);
    ~PeerSocket();
    PeerSocket(const PeerSocket &) = delete;
    PeerSocket &operator=(const PeerSocket &) = delete;

    void send_to(const char *address, const std::vector<std::uint8_t> &bytes) const;
    std::optional<Received> receive(std::chrono::milliseconds timeout) const;
    // Receives until a datagram satisfies accept, or the deadline passes.
    std::optional<Received> receive_until(const std::function<bool(const Received &)> &accept,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void drain() const;

private:
    int fd_ = -1;
};

// Runs a shell command; throws with its text when it fails.
void run_command(const std::string &command);

}  // namespace test
