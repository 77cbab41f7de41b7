// sACN beside Art-Net, end to end: the production bridge through the virtual
// interface in the node's namespace, real sACN peers in the peer's (OLA's
// olad, the npm sacn package) and tshark reading the wire.
#include <gtest/gtest.h>

#include <csignal>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "bridge_fixture.hpp"
#include "npm_sacn.hpp"
#include "ola_peer.hpp"
#include "sacn/codec.hpp"
#include "sacn/timing.hpp"
#include "sacn_capture.hpp"
#include "text_file.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::Frame;
using test::peers::Levels;
using test::peers::NpmSacnReceiver;
using test::peers::NpmSacnSender;
using test::peers::NpmSource;
using test::peers::OlaPeer;
using test::peers::SacnPacket;
namespace wire = artnet::wire;

const std::string kInterface = "16c0:088b:SACNINTERFACE001:0104";
const test::peers::Cid kLowCid = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x46, 0x17, 0x98, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
const test::peers::Cid kHighCid = {0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x46, 0x27, 0x98, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f};

class BridgeSacn : public test::BridgeTest {
protected:
    // Whether the interface comes to show these levels first.
    bool interface_shows(const Levels &levels) {
        return eventually([&] {
            const Frame frame = state().frame;
            return std::equal(levels.begin(), levels.end(), frame.begin());
        });
    }

    // The sACN sources of port 1's output, as the status API shows them, by name.
    std::map<std::string, json> sacn_sources() {
        std::map<std::string, json> sources;
        if (auto status = api("/api/status")) {
            for (const json &source : (*status)["ports"][0]["output"]["sources"]) {
                if (source["protocol"] == "sacn") sources[source["name"]] = source;
            }
        }
        return sources;
    }

    // A console holds a look on port 1 for longer than every time-out
    // (the failsafe's, sACN's loss time) while send_again, if given, sends
    // it again between looks. At every look the port's output is that look,
    // its failsafe is not in force, and its one source was seen within the
    // failsafe's time; its frames go on being counted.
    void expect_steady(const Levels &look, std::chrono::milliseconds failsafe_after,
                       const std::function<void()> &send_again = {}) {
        ASSERT_TRUE(eventually([&] {
            if (send_again) send_again();
            auto status = api("/api/status");
            return status && (*status)["ports"][0]["output"]["sources"].size() == 1;
        })) << bridge_->err();
        const auto until = std::chrono::steady_clock::now() + failsafe_after + sacn::kNetworkDataLossTimeout + 1s;
        std::uint64_t first_frames = 0, frames = 0;
        int looks = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (send_again) send_again();
            auto status = api("/api/status");
            ASSERT_TRUE(status);
            const json &output = (*status)["ports"][0]["output"];
            const auto at = " (look " + std::to_string(++looks) + ")";
            ASSERT_EQ(output["failsafe"]["in_force"], false) << output.dump() << at;
            ASSERT_EQ(output["sources"].size(), 1u) << output.dump() << at;
            ASSERT_LT(output["sources"][0]["last_seen_ms"].get<long>(), failsafe_after.count()) << output.dump() << at;
            const Frame frame = state().frame;
            ASSERT_TRUE(std::equal(look.begin(), look.end(), frame.begin())) << at;
            frames = output["frames"];
            if (first_frames == 0) first_frames = frames;
        }
        // At least the sACN keep-alive's one frame a second.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(failsafe_after + sacn::kNetworkDataLossTimeout);
        EXPECT_GE(frames - first_frames, static_cast<std::uint64_t>(seconds.count())) << "frames counted";
    }

    // How many datagrams the bridge dropped for a reason.
    std::uint64_t sacn_dropped(const std::string &reason) {
        auto status = api("/api/status");
        if (!status || (*status)["sacn"].is_null() || !(*status)["sacn"]["dropped"].contains(reason)) return 0;
        return (*status)["sacn"]["dropped"][reason];
    }
};

// Two sources by priority: the higher wins, its silence hands over to the
// lower after 2.5 s, a terminated stream at once.
TEST_F(BridgeSacn, TheHighestPriorityWinsUntilItFallsSilentOrTerminates) {
    start({.devices = {kInterface}, .arguments = {"--sacn-output-universe", "7", "--http", kHttp}});
    NpmSacnSender low(net_.peer_ns(), test::kPeerAddress, NpmSource{7, 50, "low", kLowCid, 10});
    low.send({10, 10, 10});
    ASSERT_TRUE(interface_shows({10, 10, 10})) << bridge_->err();

    auto high = std::make_unique<NpmSacnSender>(net_.peer_ns(), test::kSecondPeerAddress,
                                                NpmSource{7, 150, "high", kHighCid, 10});
    high->send({200, 200});
    ASSERT_TRUE(interface_shows({200, 200, 0}));  // it sends 512 slots: all of them its own
    ASSERT_TRUE(eventually([&] {
        const auto sources = sacn_sources();
        return sources.count("high") && sources.at("high")["slots_won"] == 512 && sources.count("low") &&
               sources.at("low")["slots_won"] == 0;
    }));
    const auto sources = sacn_sources();
    EXPECT_EQ(sources.at("high")["priority"], 150);
    EXPECT_EQ(sources.at("high")["cid"], test::peers::uuid_text(kHighCid));
    EXPECT_EQ(sources.at("high")["ip"], test::kSecondPeerAddress);
    EXPECT_EQ(sources.at("low")["priority"], 50);

    // Who drives the output is said when it changes: a forged sender at a
    // high priority does not take a stage over silently.
    EXPECT_TRUE(bridge_->wait_for_error("port 1: sACN source \"low\" (198.18.0.2, priority 50) drives the output\n"))
        << bridge_->err();
    EXPECT_TRUE(bridge_->wait_for_error(
        "port 1: sACN source \"high\" (198.18.0.3, priority 150) drives the output\n"));
    EXPECT_TRUE(bridge_->wait_for_error(
        "port 1: sACN source \"low\" (198.18.0.2, priority 50) no longer drives the output\n"));

    high.reset();  // falls silent
    ASSERT_TRUE(interface_shows({10, 10, 10}));
    EXPECT_TRUE(eventually([&] { return sacn_sources().count("high") == 0; }));
    EXPECT_TRUE(bridge_->wait_for_error(
        "port 1: sACN source \"high\" (198.18.0.3, priority 150) no longer drives the output\n"));

    // OLA at priority 150, sending one slot, then ending its stream.
    OlaPeer ola(net_.peer_ns(), test::kThirdPeerAddress);
    ola.patch_output(1, 7);
    ola.set_output_priority(1, 150);
    ola.send(7, {77});
    ASSERT_TRUE(interface_shows({77, 10, 10}));  // its one slot; the lower source keeps the others
    ola.send(7, {78});                            // so that it is surely alive when it terminates
    ASSERT_TRUE(interface_shows({78, 10, 10}));
    ola.unpatch_output(1);
    EXPECT_TRUE(interface_shows({10, 10, 10}));
    // The first of its three terminations dropped it; the other two found no source.
    EXPECT_TRUE(eventually([&] { return sacn_dropped("terminated, unknown source") == 2; }))
        << sacn_dropped("terminated, unknown source");
    EXPECT_EQ(quit(), 0);
}

// A console holding a look sends the same levels again and again: that is
// a live source, whatever the failsafe, for as long as it sends. Each
// sender: the npm package repeating its frame, OLA sent the same levels by
// its client again and again, and Art-Net.
TEST_F(BridgeSacn, AConsoleHoldingALookStaysLiveAndKeepsTheFailsafeOff) {
    constexpr auto kFailsafeAfter = 2s;
    const std::vector<std::string> arguments{"--sacn-output-universe", "7", "--failsafe", "zero", "--failsafe-after",
                                             "2", "--http", kHttp};
    const Levels look{200, 100, 50};
    {
        SCOPED_TRACE("npm sacn at 30 frames a second");
        start({.devices = {kInterface}, .arguments = arguments});
        NpmSacnSender console(net_.peer_ns(), test::kPeerAddress, NpmSource{7, 120, "holding", kHighCid, 30});
        console.send(look);
        ASSERT_TRUE(interface_shows(look)) << bridge_->err();
        expect_steady(look, kFailsafeAfter);
        EXPECT_EQ(quit(), 0);
    }
    {
        SCOPED_TRACE("OLA");
        start({.devices = {kInterface}, .arguments = arguments});
        OlaPeer ola(net_.peer_ns(), test::kThirdPeerAddress);
        ola.patch_output(1, 7);
        ola.set_output_priority(1, 120);
        ola.send(7, look);
        ASSERT_TRUE(interface_shows(look)) << bridge_->err();
        expect_steady(look, kFailsafeAfter, [&] { ola.send(7, look); });
        EXPECT_EQ(quit(), 0);
    }
    {
        SCOPED_TRACE("Art-Net");
        const std::vector<std::string> artnet{"--failsafe", "zero", "--failsafe-after", "2", "--http", kHttp};
        start({.devices = {kInterface}, .arguments = artnet});
        const auto send = [&] { peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, wire::Bytes(look))); };
        send();
        ASSERT_TRUE(interface_shows(look)) << bridge_->err();
        expect_steady(look, kFailsafeAfter, send);
        EXPECT_EQ(quit(), 0);
    }
}

// One port that takes both protocols merges them by priority, HTP among equals.
TEST_F(BridgeSacn, ArtNetAndSacnMergeOnOnePort) {
    start({.devices = {kInterface}, .arguments = {"--sacn-output-universe", "3", "--http", kHttp}});
    NpmSacnSender sacn(net_.peer_ns(), test::kSecondPeerAddress, NpmSource{3, 100, "console", kLowCid, 10});
    sacn.send({10, 90});
    ASSERT_TRUE(interface_shows({10, 90}));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, wire::Bytes{50, 20}));
    EXPECT_TRUE(interface_shows({50, 90}));
    ASSERT_TRUE(eventually([&] {
        auto status = api("/api/status");
        return status && (*status)["ports"][0]["output"]["merging"] == true;
    }));
    EXPECT_TRUE(bridge_->wait_for_output("got dmx on port 0\n"));
    EXPECT_EQ(quit(), 0);
}

// The interface's input as an sACN source: universe, priority and name as
// configured, a CID that a restart keeps, three terminations on "q", and
// universe discovery; read by both peers and by tshark.
TEST_F(BridgeSacn, InputGoesOutAsASourceThatKeepsItsCidAndTerminatesOnQuit) {
    const std::vector<std::string> arguments{"--sacn-input-universe", "9", "--sacn-priority", "120", "--long-name",
                                             "Stage left bridge"};
    NpmSacnReceiver receiver(net_.peer_ns(), test::kPeerAddress, {9});
    OlaPeer ola(net_.peer_ns(), test::kThirdPeerAddress);
    ola.patch_input(1, 9);
    test::peers::SacnCapture capture(net_.peer_ns(), test::kPeerInterface, test::kNodeAddress);
    start({.devices = {kInterface}, .arguments = arguments});

    vif::Frame input{};
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 200 + 1);
    ASSERT_TRUE(simulator().input("#0", input));
    const Levels levels(input.begin(), input.end());
    const auto packet = receiver.wait_for([&](const SacnPacket &p) { return p.slots == levels; });
    ASSERT_TRUE(packet) << receiver.output() << bridge_->err();
    EXPECT_EQ(packet->universe, 9);
    EXPECT_EQ(packet->priority, 120);
    EXPECT_EQ(packet->source_name, "Stage left bridge");
    EXPECT_EQ(packet->source_address, test::kNodeAddress);
    EXPECT_TRUE(ola.wait_for_levels(9, levels)) << ola.log();
    // Art-Net carries it too, on universe 1.
    EXPECT_TRUE(broadcast_.receive_until([&](const test::Received &r) {
        const auto dmx = wire::decode_dmx(r.bytes);
        return dmx && dmx->port_address == 1 && std::equal(dmx->data.begin(), dmx->data.end(), input.begin());
    }));
    // tshark reads the same packet, and the discovery list names the universe.
    const auto decoded = capture.wait_for([](const test::peers::CapturedDatagram &d) { return d.is_sacn; });
    ASSERT_TRUE(decoded) << capture.output();
    EXPECT_EQ(decoded->cid, test::peers::uuid_text(packet->cid));
    EXPECT_EQ(decoded->universe, 9);
    EXPECT_EQ(decoded->priority, 120);
    EXPECT_EQ(decoded->count, 513);
    const auto discovery = capture.wait_for(
        [](const test::peers::CapturedDatagram &d) { return d.destination == "239.255.250.214"; }, 20s);
    ASSERT_TRUE(discovery) << capture.output();
    const auto bytes = test::peers::bytes_of_hex(discovery->udp_payload);
    const sacn::wire::Decoded decoded_list = sacn::wire::decode(bytes);
    const auto *list = std::get_if<sacn::wire::Discovery>(&decoded_list);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 1u);
    EXPECT_EQ(list->universe(0), 9);

    // A console sets the priority by ArtAddress (AcnPriority): the next packets carry it, the reply shows it.
    wire::Address priority;
    priority.acn_priority = 150;
    peer_.send_to(test::kNodeAddress, wire::encode_address(priority));
    EXPECT_TRUE(broadcast_.receive_until([](const test::Received &r) {
        const auto reply = wire::decode_poll_reply(r.bytes);
        return reply && reply->acn_priority == 150;
    }));
    EXPECT_TRUE(receiver.wait_for([&](const SacnPacket &p) { return p.priority == 150 && p.cid == packet->cid; }));

    EXPECT_EQ(quit(), 0);
    const auto terminated = [&](const SacnPacket &p) { return p.terminated() && p.cid == packet->cid; };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(receiver.wait_for(terminated)) << "termination " << i + 1;

    // A restart keeps the CID.
    start({.devices = {kInterface}, .arguments = arguments});
    input[0] = 0xEE;
    ASSERT_TRUE(simulator().input("#0", input));
    const auto again = receiver.wait_for([&](const SacnPacket &p) { return !p.slots.empty() && p.slots[0] == 0xEE; });
    ASSERT_TRUE(again) << receiver.output();
    EXPECT_EQ(again->cid, packet->cid);
    EXPECT_EQ(quit(), 0);
}

// The groups the node's network has joined, as /proc shows them
// (239.255.0.8 as "0800FFEF").
std::string joined_groups(const test::NetnsPair &net) {
    std::string groups;
    net.in_node([&] {
        std::ostringstream text;
        text << std::ifstream("/proc/thread-self/net/igmp").rdbuf();
        groups = text.str();
    });
    return groups;
}

// A reload moves a port's sACN universes at once: the old group is left and
// the new one joined, a source of the new output universe reaches the
// interface (after its universe's listening time), and the interface's
// input goes out on the new input universe, named with the new long name.
TEST_F(BridgeSacn, AReloadMovesTheSacnUniversesAtOnce) {
    const auto file_text = [](int output, int input) {
        return "[port]\noutput-universe = off\ninput-universe = off\nsacn-output-universe = " + std::to_string(output) +
               "\nsacn-input-universe = " + std::to_string(input) + "\n";
    };
    const test::TextFile file(file_text(7, 9));
    NpmSacnReceiver receiver(net_.peer_ns(), test::kPeerAddress, {10});
    start({.devices = {kInterface}, .arguments = {"--config", file.path()}, .wait_until_serving = false});
    ASSERT_TRUE(bridge_->wait_for_error("sACN on ")) << bridge_->err();
    NpmSacnSender seven(net_.peer_ns(), test::kPeerAddress, NpmSource{7, 100, "seven", kLowCid, 10});
    seven.send({10, 10, 10});
    ASSERT_TRUE(interface_shows({10, 10, 10})) << bridge_->err();
    EXPECT_NE(joined_groups(net_).find("0700FFEF"), std::string::npos);

    std::ofstream(file.path(), std::ios::trunc) << "long-name = Truss left\n" + file_text(8, 10);
    ASSERT_EQ(kill(bridge_pid(), SIGHUP), 0);
    ASSERT_TRUE(bridge_->wait_for_error("reload: applied")) << bridge_->err();
    EXPECT_TRUE(bridge_->err().find("reload: port 1 sacn-output-universe: 7 → 8") != std::string::npos);
    EXPECT_TRUE(eventually([&] {
        const std::string groups = joined_groups(net_);
        return groups.find("0800FFEF") != std::string::npos && groups.find("0700FFEF") == std::string::npos;
    }));
    EXPECT_EQ(state().frame[0], 10);  // the last look stays until the new universe's source sends
    NpmSacnSender eight(net_.peer_ns(), test::kSecondPeerAddress, NpmSource{8, 100, "eight", kHighCid, 10});
    const Levels look{30, 30, 30};
    EXPECT_TRUE(eventually([&] {
        eight.send(look);
        return std::equal(look.begin(), look.end(), state().frame.begin());
    })) << bridge_->err();

    vif::Frame input{};
    input.fill(0x42);
    ASSERT_TRUE(simulator().input("#0", input));
    const auto packet = receiver.wait_for([&](const SacnPacket &p) { return p.universe == 10 && p.slots[0] == 0x42; });
    ASSERT_TRUE(packet) << receiver.output() << bridge_->err();
    EXPECT_EQ(packet->source_name, "Truss left");  // the new long name, as the Art-Net node's
    EXPECT_STREQ(poll()->long_name.data(), "Truss left");
    EXPECT_EQ(quit(), 0);
}

// A bridge started with Art-Net alone, three ports. A reload gives port 1
// an sACN output universe and port 2 an sACN input universe: sACN opens at
// once (its socket, port 1's group joined), a source of universe 7 reaches
// port 1's interface, port 2's input goes out on universe 9; a reload that
// takes them away again terminates universe 9 and closes sACN (no socket,
// no group). Port 3, which neither reload changes, is fed frame after frame
// across each and must never miss one.
TEST_F(BridgeSacn, AReloadTurnsSacnOnAndOffWhileAnUnchangedPortMissesNoFrame) {
    const auto file_text = [](bool sacn) {
        return "quiet = yes\n[port]\nserial = SACNINTERFACE001\noutput-universe = 0.0.1\ninput-universe = off\n" +
               std::string(sacn ? "sacn-output-universe = 7\n" : "") +
               "[port]\nserial = SACNINTERFACE002\noutput-universe = 0.0.2\ninput-universe = 0.0.4\n" +
               (sacn ? "sacn-input-universe = 9\n" : "") +
               "[port]\nserial = SACNINTERFACE003\noutput-universe = 0.0.3\ninput-universe = off\n";
    };
    const test::TextFile file(file_text(false));
    NpmSacnReceiver receiver(net_.peer_ns(), test::kPeerAddress, {9});
    test::peers::SacnCapture capture(net_.peer_ns(), test::kPeerInterface, test::kNodeAddress);
    start({.devices = {kInterface, "16c0:088b:SACNINTERFACE002:0104", "04b4:0f1f:SACNINTERFACE003:0213"},
           .arguments = {"--config", file.path()}});
    ASSERT_TRUE(eventually([&] { return state("#0").mode == 6 && state("#1").mode == 6 && state("#2").mode == 6; }));
    EXPECT_FALSE(node_listens_on_udp(test::peers::kSacnPort));
    vif::Frame input{};
    input.fill(0x42);
    ASSERT_TRUE(simulator().input("#1", input));
    ASSERT_TRUE(broadcast_.receive_until([](const test::Received &r) {
        const auto dmx = wire::decode_dmx(r.bytes);
        return dmx && dmx->port_address == 4 && dmx->data[0] == 0x42;
    }));

    // Port 3 frame after frame (each to reach its interface before the next
    // is sent) while change comes at the 40th: it must miss none, nor show
    // any other look.
    const auto port_3_across = [&](const char *what, const std::string &after, const std::function<void()> &change) {
        LockStep port_3(*this, 3, "#2", after, 120);
        ASSERT_TRUE(port_3.sent(40)) << what;
        change();
        port_3.expect_no_frame_missed(std::string("port 3 across ") + what);
    };

    port_3_across("sACN turned on", "reload: port 1 sacn-output-universe: off → 7", [&] {
        std::ofstream(file.path(), std::ios::trunc) << file_text(true);
        ASSERT_EQ(kill(bridge_pid(), SIGHUP), 0);
        EXPECT_TRUE(bridge_->wait_for_error("reload: applied")) << bridge_->err();
    });
    EXPECT_TRUE(bridge_->err().find("reload: port 1 sacn-output-universe: off → 7") != std::string::npos);
    EXPECT_TRUE(bridge_->err().find("reload: port 2 sacn-input-universe: off → 9") != std::string::npos);
    EXPECT_TRUE(node_listens_on_udp(test::peers::kSacnPort));
    EXPECT_NE(joined_groups(net_).find("0700FFEF"), std::string::npos);
    NpmSacnSender seven(net_.peer_ns(), test::kSecondPeerAddress, NpmSource{7, 100, "seven", kLowCid, 10});
    const Levels look{70, 71, 72};
    EXPECT_TRUE(eventually([&] {
        seven.send(look);
        return std::equal(look.begin(), look.end(), state("#0").frame.begin());
    })) << bridge_->err();
    // The input that went out on Art-Net goes out on sACN at once, as the wire shows it.
    const auto sent = capture.wait_for([](const test::peers::CapturedDatagram &d) {
        return d.is_sacn && d.source == test::kNodeAddress && d.universe == 9;
    });
    ASSERT_TRUE(sent) << capture.output() << bridge_->err();
    EXPECT_EQ(sent->priority, 100);
    EXPECT_EQ(sent->count, 513);
    const auto packet = receiver.wait_for([](const SacnPacket &p) { return !p.slots.empty() && p.slots[0] == 0x42; });
    ASSERT_TRUE(packet) << receiver.output();
    EXPECT_EQ(test::peers::uuid_text(packet->cid), sent->cid);

    port_3_across("sACN turned off", "sACN closed: no port has an sACN universe", [&] {
        std::ofstream(file.path(), std::ios::trunc) << file_text(false);
        ASSERT_EQ(kill(bridge_pid(), SIGHUP), 0);
        EXPECT_TRUE(bridge_->wait_for_error("sACN closed: no port has an sACN universe")) << bridge_->err();
    });
    const auto terminated = [&](const SacnPacket &p) { return p.terminated() && p.cid == packet->cid; };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(receiver.wait_for(terminated)) << "termination " << i + 1;
    EXPECT_FALSE(node_listens_on_udp(test::peers::kSacnPort));
    EXPECT_TRUE(eventually([&] { return joined_groups(net_).find("0700FFEF") == std::string::npos; }));
    // Art-Net goes on as before: port 1's universe still reaches it.
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(0, 0, 1, test::filled(0x11)));
    EXPECT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x11); }));
    EXPECT_EQ(quit(), 0);
}

// Without an sACN key the bridge opens no sACN socket, joins no group and
// sends nothing on sACN's port.
TEST_F(BridgeSacn, WithoutAnSacnKeyNothingOfSacnHappens) {
    test::peers::SacnCapture capture(net_.peer_ns(), test::kPeerInterface, test::kNodeAddress);
    start({.devices = {kInterface}});
    vif::Frame input{};
    input.fill(0x21);
    ASSERT_TRUE(simulator().input("#0", input));
    ASSERT_TRUE(broadcast_.receive_until([](const test::Received &r) { return wire::decode_dmx(r.bytes).has_value(); }));
    // Nothing of the node's reached the peer's wire before a datagram sent
    // now to the peer's own address (on sACN's port, so that it is captured).
    node_sends(test::kPeerAddress, test::peers::kSacnPort, "end");
    ASSERT_TRUE(capture.wait_for([](const test::peers::CapturedDatagram &d) {
        return d.udp_payload == test::peers::hex_of(std::vector<std::uint8_t>{'e', 'n', 'd'});
    })) << capture.output();
    for (const auto &datagram : capture.datagrams()) {
        if (datagram.source != test::kNodeAddress) continue;
        EXPECT_FALSE(datagram.is_sacn || datagram.igmp_type || datagram.destination != test::kPeerAddress)
            << "the node sent to " << datagram.destination;
    }
    // No socket of the node's namespace is bound to sACN's port.
    EXPECT_FALSE(node_listens_on_udp(test::peers::kSacnPort));
    EXPECT_EQ(quit(), 0);
}

// More universes than one socket may join (two in this namespace; 20 on a
// host by default, fewer than 32 ports take): two ports fill the first
// socket at start, and a reload that gives a third port a universe joins its
// group through another socket, which the bridge then reads as well. Every
// port takes its universe's source.
TEST_F(BridgeSacn, MoreUniversesThanOneSocketMayJoinAreAllTaken) {
    net_.set_node_setting("net/ipv4/igmp_max_memberships", "2");
    const auto file_text = [](bool third) {
        std::string text = "quiet = yes\n";
        for (int p = 1; p <= 3; ++p) {
            text += "[port]\nserial = SACNINTERFACE00" + std::to_string(p) + "\ninput-universe = off\n";
            // The third port has Art-Net alone until the reload adds sACN.
            text += p < 3 ? "output-universe = off\n" : "output-universe = 0.0.3\n";
            if (p < 3 || third) text += "sacn-output-universe = " + std::to_string(6 + p) + "\n";
        }
        return text;
    };
    const test::TextFile file(file_text(false));
    start({.devices = {kInterface, "16c0:088b:SACNINTERFACE002:0104", "04b4:0f1f:SACNINTERFACE003:0213"},
           .arguments = {"--config", file.path()},
           .wait_until_serving = false});
    ASSERT_TRUE(bridge_->wait_for_error("sACN on ")) << bridge_->err();
    std::vector<std::unique_ptr<NpmSacnSender>> senders;
    for (int p = 1; p <= 3; ++p) {
        test::peers::Cid cid = kLowCid;
        cid.back() = static_cast<std::uint8_t>(p);
        senders.push_back(std::make_unique<NpmSacnSender>(
            net_.peer_ns(), test::kPeerAddress,
            NpmSource{static_cast<std::uint16_t>(6 + p), 100, "universe " + std::to_string(6 + p), cid, 10}));
    }
    // Each port's interface comes to show its universe's look.
    const auto every_port_takes = [&](int ports) {
        return eventually([&] {
            bool all = true;
            for (int p = 0; p < ports; ++p) {
                const Levels look(3, static_cast<std::uint8_t>(0x30 + p));
                senders[static_cast<std::size_t>(p)]->send(look);
                const Frame frame = state("#" + std::to_string(p)).frame;
                all = all && std::equal(look.begin(), look.end(), frame.begin());
            }
            return all;
        });
    };
    EXPECT_TRUE(every_port_takes(2)) << bridge_->err();

    std::ofstream(file.path(), std::ios::trunc) << file_text(true);
    ASSERT_EQ(kill(bridge_pid(), SIGHUP), 0);
    ASSERT_TRUE(bridge_->wait_for_error("reload: applied")) << bridge_->err();
    EXPECT_TRUE(eventually([&] { return joined_groups(net_).find("0900FFEF") != std::string::npos; }));
    EXPECT_TRUE(every_port_takes(3)) << bridge_->err();
    EXPECT_EQ(bridge_->err().find("cannot join"), std::string::npos) << bridge_->err();
    EXPECT_EQ(quit(), 0);
}

}  // namespace
