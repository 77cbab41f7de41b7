// Art-Net node figures: datagrams per second that artnet_read handles (ArtDmx
// on the node's universe, on another universe, and malformed ones), through
// the real socket on a veth pair between two private network namespaces, and
// through the datagram handler alone. Run as root, ideally inside
// `unshare --net` as well: nothing leaves the namespaces it makes.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "artnet.h"
#include "codec.hpp"
#include "fake_transport.hpp"
#include "netns_pair.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using artnet::wire::Bytes;

int handled = 0;
int count_dmx(artnet_node, int, void *) {
    ++handled;
    return 0;
}

struct Kind {
    const char *name;
    Bytes datagram;
};

std::vector<Kind> kinds() {
    Bytes malformed = artnet::wire::encode_dmx(1, 0, 0, Bytes(512, 1));
    malformed[11] = 13;  // ProtVer 13
    return {{"ArtDmx, node's universe", artnet::wire::encode_dmx(1, 0, 0, Bytes(512, 1))},
            {"ArtDmx, other universe", artnet::wire::encode_dmx(1, 0, 7, Bytes(512, 1))},
            {"malformed (ProtVer 13)", malformed}};
}

void through_the_socket() {
    test::NetnsPair net;
    test::PeerSocket peer(net, test::kPeerAddress);
    artnet_node node = nullptr;
    net.in_node([&] {
        node = artnet_new(nullptr, 0);
        artnet_set_node_type(node, ARTNET_NODE);
        artnet_set_dmx_handler(node, count_dmx, nullptr);
        artnet_set_port_addr(node, 0, ARTNET_OUTPUT_PORT, 0);
        artnet_start(node);
    });
    constexpr int kBatch = 100, kBatches = 200;
    for (const Kind &kind : kinds()) {
        double busy = 0;
        for (int b = 0; b < kBatches; ++b) {
            for (int i = 0; i < kBatch; ++i) peer.send_to(test::kNodeAddress, kind.datagram);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // all queued at the node
            const auto start = Clock::now();
            artnet_read(node, 0);
            busy += std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::printf("artnet_read, %-24s %9.0f datagrams/s\n", kind.name, kBatch * kBatches / busy);
    }
    artnet_stop(node);
    artnet_destroy(node);
}

void handler_alone() {
    test::BridgeProfileNode n;
    n.node.set_dmx_handler(count_dmx, nullptr);
    constexpr int kRounds = 1'000'000;
    for (const Kind &kind : kinds()) {
        const auto start = Clock::now();
        for (int i = 0; i < kRounds; ++i) n.node.handle(test::kPeer, kind.datagram);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("handler alone, %-24s %9.0f datagrams/s\n", kind.name, kRounds / seconds);
    }
}

}  // namespace

int main() {
    through_the_socket();
    handler_alone();
    std::printf("(handler calls: %d)\n", handled);
}
