// A node's socket and clock, faked: what the node sends is recorded, time
// moves only when the test says so.
#pragma once

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "settings/config.hpp"
#include "node.hpp"
#include "settings/node_profile.hpp"

namespace test {

// Puts a node on a network held in memory: what it sends is appended to a vector, what it receives
// comes from a queue, and its clock stands still until a test changes the time. The transport only
// refers to the vector and to a queue passed in, so both must outlive the node. A test can fill
// the queue and let the node fetch, or hand a datagram straight to the node and skip the
// transport.
struct Sent {
    std::uint32_t ip;
    artnet::wire::Bytes bytes;
};

struct Incoming {
    std::uint32_t source;
    artnet::wire::Bytes bytes;
};

// Sends are recorded in sent; receives take from incoming, as a socket's
// queue would hand them out.
class FakeTransport final : public artnet::Transport {
public:
    // For tests that only look at sends: incoming_ refers to the private queue, which nothing
    // fills, so receive returns 0.
    explicit FakeTransport(std::vector<Sent> &sent) : sent_(sent), incoming_(own_incoming_) {}
    FakeTransport(std::vector<Sent> &sent, std::deque<Incoming> &incoming) : sent_(sent), incoming_(incoming) {}
    bool open(const std::string &, std::string &) override { return open_ = true; }
    void close() override { open_ = false; }
    int descriptor() const override { return open_ ? 42 : -1; }
    bool send(std::uint32_t ip, std::span<const std::uint8_t> datagram, std::string &) override {
        sent_.push_back({ip, artnet::wire::Bytes(datagram.begin(), datagram.end())});
        return true;
    }
    // Fills at most as many entries as the caller offers. The first argument is unused, and an
    // empty queue returns at once.
    int receive(int, std::span<artnet::Datagram> datagrams, std::string &) override {
        int received = 0;
        for (artnet::Datagram &datagram : datagrams) {
            if (incoming_.empty()) break;
            const Incoming &next = incoming_.front();
            datagram.source_ip = next.source;
            // Reports the full size even when the copy below is cut to the buffer, so the node can
            // tell that a datagram was too long.
            datagram.size = next.bytes.size();
            std::copy_n(next.bytes.begin(), std::min(next.bytes.size(), datagram.buffer.size()), datagram.buffer.begin());
            incoming_.pop_front();
            ++received;
        }
        return received;
    }

private:
    std::vector<Sent> &sent_;
    std::deque<Incoming> own_incoming_;
    std::deque<Incoming> &incoming_;
    bool open_ = false;
};

class FakeClock final : public artnet::Clock {
public:
    std::int64_t now_ms() override { return now; }
    std::int64_t now = 1'000'000;
};

inline constexpr std::uint32_t kNodeIp = 0xC6120001;     // 198.18.0.1
inline constexpr std::uint32_t kBroadcast = 0xC61200FF;  // 198.18.0.255
inline constexpr std::uint32_t kPeer = 0xC6120002;
inline constexpr std::uint32_t kOtherPeer = 0xC6120003;
inline constexpr std::uint32_t kThirdPeer = 0xC6120004;

// A node set up with the bridge's default profile, on a fake network.
struct BridgeProfileNode {
    std::vector<Sent> sent;
    std::deque<Incoming> incoming;
    FakeClock clock;
    // Must stay declared after sent, incoming and clock: members are built in order and destroyed
    // in reverse, and the node works with references to all three.
    artnet::Node node{artnet::NetworkInterface{"veth0", kNodeIp, kBroadcast, {2, 0, 0, 0, 0, 1}},
                      0, std::make_unique<FakeTransport>(sent, incoming), clock};
    std::vector<int> handled_ports;

    static int handler(artnet_node, int port, void *self) {
        static_cast<BridgeProfileNode *>(self)->handled_ports.push_back(port);
        return 0;
    }

    // The C interface's handle is the node itself.
    explicit BridgeProfileNode(bool start = true) {
        // The handler gets this back as self, so the object must stay at its address while the
        // node can call it.
        bridge::apply_profile(static_cast<artnet_node>(&node), bridge::BridgeConfig{}, handler, this);
        if (start) node.start();
    }

    void receive(std::uint32_t source, const artnet::wire::Bytes &datagram) {
        node.handle(source, datagram);
    }
    artnet::wire::Bytes output(int port = 0) {
        const auto &buffer = node.output_port(port).merge.output();
        return artnet::wire::Bytes(buffer.begin(), buffer.end());
    }
};

}  // namespace test
