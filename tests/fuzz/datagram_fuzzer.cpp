// Fuzz target over the node's datagram handler. The first byte picks the
// sender (so merges of several sources are reached); the rest is the
// datagram. Each input runs against a fresh node with the bridge's profile.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fake_transport.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    test::BridgeProfileNode n;
    const std::uint32_t source = test::kPeer + data[0] % 4;
    const artnet::wire::View datagram(data + 1, size - 1);
    n.receive(source, artnet::wire::Bytes(datagram.begin(), datagram.end()));
    n.receive(source ^ 1, artnet::wire::Bytes(datagram.begin(), datagram.end()));

    int length = -1;
    check(n.node.read_dmx(0, &length) != nullptr);
    check(length >= 0 && length <= 512);
    const artnet::wire::PollReply reply = n.node.poll_reply();
    check(std::memchr(reply.short_name.data(), 0, reply.short_name.size()) != nullptr);
    check(std::memchr(reply.long_name.data(), 0, reply.long_name.size()) != nullptr);
    check(reply.num_ports <= 4);
    for (const test::Sent &sent : n.sent) check(sent.bytes.size() <= artnet::wire::kMaxDatagram);
    return 0;
}
