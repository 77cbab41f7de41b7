// The library's C interface on a real wire: a node in one network namespace,
// peers in another, joined by a veth pair.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "artnet.h"
#include "bridge_profile.hpp"
#include "codec.hpp"
#include "eventually.hpp"
#include "fake_transport.hpp"
#include "netns_pair.hpp"
#include "node.hpp"
#include "settings/node_profile.hpp"
#include "process.hpp"

namespace {

using namespace std::chrono_literals;
using artnet::wire::Bytes;
namespace wire = artnet::wire;

// Runs the C interface over real UDP sockets between two network namespaces, so it needs the
// rights to create and enter them. The fixture owns the namespaces, four peer sockets, the node
// and a log of handler calls. A peer sends a datagram, the test thread calls artnet_read until
// something happens or a deadline passes, and the result is read from the log or from a peer
// socket. Because the sockets are separate queues, tests wait for one step to take effect before
// the next.
constexpr std::uint32_t kNodeIp = 0xC6120001;

bool is_opcode(const test::Received &r, std::uint16_t opcode) {
    return wire::opcode_of(r.bytes) == opcode;
}

// The three vectors grow together, so the same index in each belongs to the same handler call.
struct HandlerLog {
    std::vector<int> ports;
    std::vector<Bytes> frames;
    std::vector<int> lengths;
};

int record_dmx(artnet_node n, int port, void *data) {
    auto *log = static_cast<HandlerLog *>(data);
    // Starts at -1 so that a length the library failed to write would stand out in the log.
    int length = -1;
    const std::uint8_t *buffer = artnet_read_dmx(n, port, &length);
    log->ports.push_back(port);
    // Copies all 512 slots whatever the length, because tests also check the tail that a short
    // frame leaves alone.
    log->frames.emplace_back(buffer, buffer + 512);
    log->lengths.push_back(length);
    return 0;
}

class NodeOnTheWire : public ::testing::Test {
protected:
    // Declared first because the sockets below are built from it, and so that it is destroyed
    // after them.
    test::NetnsPair net_;
    test::PeerSocket broadcast_{net_, test::kBroadcastAddress};  // hears only broadcasts
    test::PeerSocket peer_{net_, test::kPeerAddress};           // unicast to .2, sends from .2
    test::PeerSocket second_{net_, test::kSecondPeerAddress};
    test::PeerSocket third_{net_, test::kThirdPeerAddress};
    artnet_node node_ = nullptr;
    HandlerLog log_;

    void TearDown() override {
        // Null when the test destroyed the node itself or never got one. The result of artnet_stop
        // is ignored, as a node still in standby answers ARTNET_EACTION.
        if (node_ != nullptr) {
            artnet_stop(node_);
            artnet_destroy(node_);
        }
    }

    // The bridge's default profile, created and started inside the node namespace.
    void start_node() {
        // Interfaces are looked up and the socket is opened in the thread's current namespace, so
        // both must happen in here. A socket stays in the namespace it was created in, which is
        // why later artnet_read calls work from outside.
        net_.in_node([&] {
            node_ = artnet_new(nullptr, 0);
            ASSERT_NE(node_, nullptr) << artnet_strerror();
            bridge::apply_profile(node_, bridge::BridgeConfig{}, record_dmx, &log_);
            ASSERT_EQ(artnet_start(node_), ARTNET_EOK) << artnet_strerror();
        });
    }

    // Serves the node's socket until the handler has run count times.
    bool serve_until_handled(std::size_t count) {
        // Count is the total since the test began, not the number of further calls; the deadline
        // turns a lost frame into a failure rather than a hang.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (log_.ports.size() < count && std::chrono::steady_clock::now() < deadline) {
            artnet_read(node_, 0);
            std::this_thread::sleep_for(1ms);
        }
        return log_.ports.size() >= count;
    }

    // Serves the node until the peer's socket receives what accept wants.
    std::optional<test::Received> serve_until_received(const test::PeerSocket &socket,
                                                       std::uint16_t opcode) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            artnet_read(node_, 0);
            // The short wait also paces the loop, giving the node another turn every 5 ms at the
            // latest while nothing fitting arrives.
            if (auto got = socket.receive_until([&](const auto &r) { return is_opcode(r, opcode); }, 5ms)) {
                return got;
            }
        }
        return std::nullopt;
    }
};

TEST_F(NodeOnTheWire, StartAnnouncesTheProfileToTheBroadcastAddress) {
    start_node();
    // Nothing calls artnet_read before this, so the announcement must come from artnet_start
    // itself.
    const auto reply = broadcast_.receive_until([](const auto &r) { return is_opcode(r, wire::kOpPollReply); });
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->source, kNodeIp);
    EXPECT_EQ(reply->bytes.size(), 239u);
    const auto decoded = wire::decode_poll_reply(reply->bytes);
    ASSERT_TRUE(decoded);
    test::expect_bridge_profile(*decoded);
    EXPECT_GE(artnet_get_sd(node_), 0);
}

TEST_F(NodeOnTheWire, PollIsAnsweredByBroadcastOrUnicastToThePoller) {
    start_node();
    // Removes the announcement made at start, which would otherwise pass for the answer to the
    // poll.
    broadcast_.drain();
    peer_.send_to(test::kNodeAddress, wire::encode_poll(0x00));
    EXPECT_TRUE(serve_until_received(broadcast_, wire::kOpPollReply));
    peer_.send_to(test::kNodeAddress, wire::encode_poll(0x01));
    const auto unicast = serve_until_received(peer_, wire::kOpPollReply);
    ASSERT_TRUE(unicast);
    EXPECT_EQ(unicast->source, kNodeIp);
}

TEST_F(NodeOnTheWire, DmxOnUniverseZeroReachesTheHandlerOthersDoNot) {
    start_node();
    // Port-Addresses 1 and 0x0100 go out before the wanted frame. Had either been accepted, it
    // would be the first entry in the log.
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 1, Bytes(512, 0x11)));
    peer_.send_to(test::kBroadcastAddress, wire::encode_dmx(1, 0, 0x0100, Bytes(512, 0x22)));
    Bytes data(512);
    // Multiplying by 7 gives a pattern that repeats only after 256 slots, so shifted data shows:
    // slot 37 holds 259 - 256 = 3.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    peer_.send_to(test::kBroadcastAddress, wire::encode_dmx(2, 0, 0, data));
    ASSERT_TRUE(serve_until_handled(1));
    EXPECT_EQ(log_.ports, std::vector<int>{0});
    EXPECT_EQ(log_.frames[0], data);
    EXPECT_EQ(log_.lengths[0], 512);

    peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 0, Bytes(24, 0xEE)));
    ASSERT_TRUE(serve_until_handled(2));
    Bytes expected = data;
    std::fill(expected.begin(), expected.begin() + 24, 0xEE);
    EXPECT_EQ(log_.frames[1], expected);  // the tail keeps the earlier frame
    EXPECT_EQ(log_.lengths[1], 24);
}

TEST_F(NodeOnTheWire, MergeOfTwoSourcesThirdIgnoredTimeoutAndLtp) {
    start_node();
    test::FakeClock clock;
    // The handle is the node itself, hence the cast. With time frozen, no source can time out
    // however slowly the test runs.
    static_cast<artnet::Node *>(node_)->set_clock(clock);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, Bytes{10, 200}));
    ASSERT_TRUE(serve_until_handled(1));
    second_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, Bytes{100, 50}));
    ASSERT_TRUE(serve_until_handled(2));
    EXPECT_EQ((Bytes{log_.frames[1][0], log_.frames[1][1]}), (Bytes{100, 200}));  // HTP

    third_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, Bytes{255, 255}));
    // An ignored frame causes no handler call to wait for, so a known source sends next. Its 20,
    // 20 merges with 100, 50 to 100, 50; had the third source counted, 255 would show.
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 0, Bytes{20, 20}));  // marks the end
    ASSERT_TRUE(serve_until_handled(3));
    EXPECT_EQ((Bytes{log_.frames[2][0], log_.frames[2][1]}), (Bytes{100, 50}));  // the third was ignored

    clock.now += artnet::kSourceTimeoutMs;  // both sources silent for 10 s
    third_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 0, Bytes{1, 1}));
    ASSERT_TRUE(serve_until_handled(4));
    EXPECT_EQ((Bytes{log_.frames[3][0], log_.frames[3][1]}), (Bytes{1, 1}));

    wire::Address ltp;
    ltp.command = ARTNET_PC_MERGE_LTP_O;
    peer_.send_to(test::kNodeAddress, wire::encode_address(ltp));
    ASSERT_TRUE(serve_until_received(broadcast_, wire::kOpPollReply));
    // Zeros tell the modes apart: HTP would keep the 1, 1 of the other source, LTP lets them
    // through.
    second_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 0, Bytes{0, 0}));
    ASSERT_TRUE(serve_until_handled(5));
    EXPECT_EQ((Bytes{log_.frames[4][0], log_.frames[4][1]}), (Bytes{0, 0}));  // latest wins
}

TEST_F(NodeOnTheWire, ArtAddressProgramsThePortsAndResetsThem) {
    start_node();
    wire::Address program;
    program.sub_switch = 0x82;
    program.sw_out = {0x83, 0x7F, 0x7F, 0x7F};
    program.sw_in = {0x85, 0x7F, 0x7F, 0x7F};
    // The reply awaited below must answer the ArtAddress, not be the announcement left from the
    // start.
    broadcast_.drain();
    peer_.send_to(test::kNodeAddress, wire::encode_address(program));
    const auto reply = serve_until_received(broadcast_, wire::kOpPollReply);
    ASSERT_TRUE(reply);
    EXPECT_EQ(wire::decode_poll_reply(reply->bytes)->sub_switch, 2);
    // Sub-Net 2 is the high digit and the programmed switch the low one: 2 * 16 + 3 = 0x23 for
    // output, 2 * 16 + 5 = 0x25 for input.
    EXPECT_EQ(artnet_get_universe_addr(node_, 0, ARTNET_OUTPUT_PORT), 0x23);
    EXPECT_EQ(artnet_get_universe_addr(node_, 0, ARTNET_INPUT_PORT), 0x25);
    // Reception must follow the programmed address too, not just the getter.
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0x23, Bytes(512, 3)));
    ASSERT_TRUE(serve_until_handled(1));

    wire::Address reset;
    reset.sub_switch = 0x00;
    reset.sw_out = {0x00, 0x7F, 0x7F, 0x7F};
    reset.sw_in = {0x00, 0x7F, 0x7F, 0x7F};
    peer_.send_to(test::kNodeAddress, wire::encode_address(reset));
    ASSERT_TRUE(serve_until_received(broadcast_, wire::kOpPollReply));
    EXPECT_EQ(artnet_get_universe_addr(node_, 0, ARTNET_OUTPUT_PORT), 0);
    EXPECT_EQ(artnet_get_universe_addr(node_, 0, ARTNET_INPUT_PORT), 1);
}

TEST_F(NodeOnTheWire, SendsGoToTheInputUniverseWithSequence1To255AndArtInputStopsThem) {
    start_node();
    broadcast_.drain();
    const Bytes data{0x00, 0x01};
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(artnet_send_dmx(node_, 0, 2, data.data()), ARTNET_EOK);
        artnet_read(node_, 0);  // the node hears its own broadcasts; keep its queue short
        const auto got = broadcast_.receive_until([](const auto &r) { return is_opcode(r, wire::kOpDmx); });
        ASSERT_TRUE(got) << i;
        const auto packet = wire::decode_dmx(got->bytes);
        // Sends 0 to 254 carry 1 to 255 and the last wraps to 1, skipping 0, which in Art-Net
        // means that sequencing is off.
        EXPECT_EQ(packet->sequence, i < 255 ? i + 1 : 1);
        EXPECT_EQ(packet->port_address, 1);
        EXPECT_EQ(Bytes(packet->data.begin(), packet->data.end()), data);
    }
    wire::Input disable;
    disable.input = {0x01, 0, 0, 0};
    peer_.send_to(test::kNodeAddress, wire::encode_input(disable));
    const auto reply = serve_until_received(broadcast_, wire::kOpPollReply);
    ASSERT_TRUE(reply);
    // Bit 0x08 of GoodInput reports the input as disabled.
    EXPECT_EQ(wire::decode_poll_reply(reply->bytes)->good_input[0] & 0x08, 0x08);
    EXPECT_EQ(artnet_send_dmx(node_, 0, 2, data.data()), ARTNET_EARG);
    EXPECT_STREQ(artnet_strerror(), "artnet_send_dmx : attempt to send on a disabled port (id:0)");
}

TEST_F(NodeOnTheWire, RefusalsBeforeStartAndAfterStop) {
    const Bytes data(512, 1);
    EXPECT_EQ(artnet_send_dmx(nullptr, 0, 512, data.data()), ARTNET_EARG);
    EXPECT_STREQ(artnet_strerror(), "artnet_send_dmx : argument 1 (artnet_node) was null");
    EXPECT_EQ(artnet_read_dmx(nullptr, 0, nullptr), nullptr);
    net_.in_node([&] { node_ = artnet_new(nullptr, 0); });
    ASSERT_NE(node_, nullptr);
    // With a valid handle the refusal is about state: ARTNET_EACTION before start and again after
    // stop, against ARTNET_EARG for the null node above.
    EXPECT_EQ(artnet_send_dmx(node_, 0, 512, data.data()), ARTNET_EACTION);
    EXPECT_EQ(artnet_get_sd(node_), ARTNET_EACTION);
    EXPECT_EQ(artnet_read(node_, 0), ARTNET_EACTION);
    EXPECT_EQ(artnet_stop(node_), ARTNET_EACTION);
    artnet_set_port_addr(node_, 0, ARTNET_INPUT_PORT, 1);
    net_.in_node([&] { ASSERT_EQ(artnet_start(node_), ARTNET_EOK); });
    EXPECT_EQ(artnet_stop(node_), ARTNET_EOK);
    EXPECT_EQ(artnet_send_dmx(node_, 0, 512, data.data()), ARTNET_EACTION);
    EXPECT_EQ(artnet_get_sd(node_), ARTNET_EACTION);
    EXPECT_EQ(artnet_destroy(node_), ARTNET_EOK);
    // Keeps TearDown from stopping and destroying the node a second time.
    node_ = nullptr;
}

TEST_F(NodeOnTheWire, StartFailsClearlyWhenThePortIsTaken) {
    test::NetnsPair &net = net_;
    int blocker = -1;
    net.in_node([&] {
        // Ports are counted per namespace, so the blocker must be opened in the node's. The zeroed
        // address means all interfaces, and without SO_REUSEADDR here the node cannot share the
        // port.
        blocker = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(6454);
        ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        node_ = artnet_new(nullptr, 0);
        ASSERT_NE(node_, nullptr);
        EXPECT_EQ(artnet_start(node_), ARTNET_ENET);
    });
    close(blocker);
    EXPECT_STREQ(artnet_strerror(), "Failed to bind to socket Address already in use");
    EXPECT_EQ(artnet_get_sd(node_), ARTNET_EACTION);  // still in standby
}

TEST_F(NodeOnTheWire, NewNodeChoosesAnInterfaceOrSaysWhyNot) {
    net_.in_node([&] {
        artnet_node by_address = artnet_new(test::kNodeAddress, 0);
        EXPECT_NE(by_address, nullptr);
        artnet_destroy(by_address);
        EXPECT_EQ(artnet_new("198.18.0.9", 0), nullptr);
        EXPECT_STREQ(artnet_strerror(), "Cannot find ip 198.18.0.9");
        EXPECT_EQ(artnet_new("not an address", 0), nullptr);
        EXPECT_STREQ(artnet_strerror(), "IP conversion from not an address failed");
        EXPECT_EQ(artnet_new("127.0.0.1", 0), nullptr);
    });
    // A namespace with loopback alone has no usable interface.
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    // Moves only the calling thread, which is why home was taken from thread-self.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    const artnet_node none = artnet_new(nullptr, 0);
    // Copied before anything else can change the message. The checks on none and error wait until
    // the thread is back home, so that a failure cannot leave it in the empty namespace.
    const std::string error = artnet_strerror();
    ASSERT_EQ(setns(home, CLONE_NEWNET), 0);
    close(home);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(error, "No interfaces found!");
}

// An independent reading of the wire format: Wireshark's dissector decodes
// what the node sends on the veth pair, live. The peer's ArtPolls are
// markers: once tshark has shown one, it is capturing.
TEST_F(NodeOnTheWire, WiresharkDecodesTheReplyAndTheDmx) {
    ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0) << "tshark is not installed";
    // Line-buffered output (-l) lets the test read each packet as it is captured, and the duration
    // limit ends a capture left running.
    test::Process tshark({"ip", "netns", "exec", net_.peer_ns(), "tshark", "-l", "-n", "-i", test::kPeerInterface,
                          "-f", "udp port 6454", "-a", "duration:60", "-T", "fields", "-E", "separator=|",
                          "-e", "artnet.header.opcode", "-e", "artnet.poll_reply.short_name",
                          "-e", "artnet.poll_reply.long_name", "-e", "artnet.poll_reply.num_ports",
                          "-e", "artnet.poll_reply.port_types_1", "-e", "artnet.poll_reply.swin_1",
                          "-e", "artnet.poll_reply.swout_1", "-e", "artnet.poll_reply.style",
                          "-e", "artnet.output.universe", "-e", "artnet.output.sequence",
                          "-e", "artnet.output.length"});
    int looks = 0;
    ASSERT_TRUE(test::eventually([&] {
        // Packets sent before the capture is up are not seen, so the marker is repeated on every
        // 50th look, beginning with the first.
        if (looks++ % 50 == 0) peer_.send_to(test::kBroadcastAddress, wire::encode_poll(0));
        return tshark.out().find("0x2000|") != std::string::npos;
    })) << tshark.err();
    start_node();  // announces: the ArtPollReply
    const Bytes data(512, 0x5A);
    ASSERT_EQ(artnet_send_dmx(node_, 0, 512, data.data()), ARTNET_EOK);
    // One column per -e field, in order; the three empty ones at the end are the ArtDmx fields,
    // which a reply lacks. In the ArtDmx line the seven reply columns are empty instead.
    EXPECT_TRUE(tshark.wait_for_output("0x2100|Artnet -> DMX (1)|ArtNet to DMX convertor|1|0xc0|0x01|0x00|0x00|||\n"))
        << tshark.out();
    EXPECT_TRUE(tshark.wait_for_output("0x5000||||||||1|1|512\n")) << tshark.out();
}

}  // namespace
