// Art-Net 4 for real rigs, end to end: synchronous output by ArtSync, the
// failsafe and its recorded scene over a restart, what a console programmed
// kept however the bridge stops, a console's universe taken live (or
// refused by the settings' rules) without a missed frame on the other
// port, and more than four interfaces as bound nodes. The production bridge through the virtual
// interface, in namespaces of the test's own; ArtPollReply read by the
// project's decoder and by tshark.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "bridge_fixture.hpp"
#include "temporary_directory.hpp"
#include "text_file.hpp"

namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::filled;
using test::Frame;
using test::is_opcode;
namespace wire = artnet::wire;

std::vector<std::string> interfaces(int count) {
    std::vector<std::string> devices;
    for (int i = 0; i < count; ++i) devices.push_back("16c0:088b:ARTNET4INTERFAC" + std::to_string(i) + ":0104");
    return devices;
}

// A configuration of ports 1..count, port p outputting universe 0.0.(p-1), no input.
std::string ports_file(int count) {
    std::string text = "quiet = no\n";
    for (int p = 0; p < count; ++p) {
        text += "[port]\noutput-universe = 0.0." + std::to_string(p) + "\ninput-universe = off\n";
    }
    return text;
}

class ArtNet4 : public test::BridgeTest {
protected:
    bool shows(int device, const Frame &frame) {
        return eventually([&] { return state("#" + std::to_string(device)).frame == frame; });
    }
    // Names the root node by ArtAddress; true once its answer carries the name.
    bool name_node(const std::string &name) {
        wire::Address address;
        address.set_short_name = true;
        std::copy(name.begin(), name.end(), address.short_name.begin());
        broadcast_.drain();
        peer_.send_to(test::kNodeAddress, wire::encode_address(address));
        return broadcast_
            .receive_until([&](const test::Received &r) {
                const auto reply = wire::decode_poll_reply(r.bytes);
                return reply && std::string(reply->short_name.data()) == name;
            })
            .has_value();
    }
    // The replies that answer one poll, in BindIndex order. The poll asks
    // for replies to the poller (TalkToMe bit 0), so that no broadcast reply
    // sent before it is taken for one; the node's later answers go there too.
    std::vector<wire::PollReply> replies_to_a_poll(std::size_t expected) {
        peer_.drain();
        peer_.send_to(test::kNodeAddress, wire::encode_poll(wire::poll::kReplyToSender));
        std::map<int, wire::PollReply> replies;
        while (replies.size() < expected) {
            const auto reply = peer_.receive_until([](const auto &r) { return is_opcode(r, wire::kOpPollReply); });
            if (!reply) break;
            const auto decoded = wire::decode_poll_reply(reply->bytes);
            replies[decoded->bind_index] = *decoded;
        }
        std::vector<wire::PollReply> ordered;
        for (const auto &[index, reply] : replies) ordered.push_back(reply);
        return ordered;
    }
};

// The data of four ports is held until ArtSync, then goes out to all four;
// without ArtSync for 4 s the node returns to immediate output.
TEST_F(ArtNet4, ArtSyncReleasesEveryPortTogetherAndItsAbsenceEndsIt) {
    const test::TextFile file(ports_file(4));
    start({.devices = interfaces(4), .arguments = {"--config", file.path(), "--http", kHttp}});
    ASSERT_TRUE(eventually([&] { return state("#3").mode == 6; }));
    // Immediate output until the first ArtSync.
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, filled(1)));
    ASSERT_TRUE(shows(0, filled(1)));
    peer_.send_to(test::kNodeAddress, wire::encode_sync());
    ASSERT_TRUE(eventually([&] {
        auto status = api("/api/status");
        return status && (*status)["artnet"]["synchronous"] == true;
    }));

    for (std::uint16_t u = 0; u < 4; ++u) peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, u, filled(0x40 + u)));
    // The bridge has taken all four frames (a line each) and holds them.
    ASSERT_TRUE(eventually([&] {
        const std::string out = bridge_->out();
        std::size_t lines = 0;
        for (std::size_t at = out.find("got dmx on port "); at != std::string::npos; at = out.find("got dmx on port ", at + 1)) ++lines;
        return lines == 5;
    })) << bridge_->out();
    ASSERT_TRUE(eventually([&] {
        auto status = api("/api/status");
        return status && (*status)["ports"][3]["output"]["held_for_sync"] == nlohmann::json::array({"artsync"});
    }));
    for (int d = 0; d < 4; ++d) EXPECT_NE(state("#" + std::to_string(d)).frame, filled(static_cast<std::uint8_t>(0x40 + d)));

    peer_.send_to(test::kNodeAddress, wire::encode_sync());
    for (int d = 0; d < 4; ++d) EXPECT_TRUE(shows(d, filled(static_cast<std::uint8_t>(0x40 + d)))) << "port " << d + 1;

    // An ArtSync from another sender than the latest ArtDmx's is ignored.
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 0, filled(0x77)));
    test::PeerSocket other(net_, test::kSecondPeerAddress);
    other.send_to(test::kNodeAddress, wire::encode_sync());
    // No ArtSync of the right sender for 4 s: the held frame goes out, and
    // later frames at once.
    EXPECT_TRUE(shows(0, filled(0x77)));
    EXPECT_TRUE(eventually([&] {
        auto status = api("/api/status");
        return status && (*status)["artnet"]["synchronous"] == false;
    }));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(4, 0, 1, filled(0x78)));
    EXPECT_TRUE(shows(1, filled(0x78)));
    EXPECT_EQ(quit(), 0);
}

// Zero after the loss time, and the source's data again when it returns.
TEST_F(ArtNet4, FailsafeZeroAfterTheLossTimeThenTheSourceAgain) {
    start({.devices = interfaces(1), .arguments = {"--failsafe", "zero", "--failsafe-after", "0.5", "--http", kHttp}});
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, filled(0x99)));
    ASSERT_TRUE(shows(0, filled(0x99)));
    ASSERT_TRUE(shows(0, filled(0)));  // nothing more came
    std::optional<nlohmann::json> status;
    ASSERT_TRUE(eventually([&] {  // the status is taken a few times a second
        status = api("/api/status");
        return status && (*status)["ports"][0]["output"]["failsafe"]["in_force"] == true;
    }));
    const nlohmann::json &failsafe = (*status)["ports"][0]["output"]["failsafe"];
    EXPECT_EQ(failsafe["mode"], "zero");
    EXPECT_EQ(failsafe["in_force"], true);
    EXPECT_TRUE(failsafe.contains("for_s"));
    const auto reply = poll();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status3 & 0xC0, 0x40);  // failsafe zero

    peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 0, wire::Bytes{7, 8, 9}));
    Frame back = filled(0);
    back[0] = 7, back[1] = 8, back[2] = 9;
    EXPECT_TRUE(shows(0, back));
    EXPECT_TRUE(eventually([&] {
        auto now = api("/api/status");
        return now && (*now)["ports"][0]["output"]["failsafe"]["in_force"] == false;
    }));
    EXPECT_EQ(quit(), 0);
}

// A console records the scene and chooses it; the bridge keeps both over a
// restart and plays the scene once its sources are gone.
TEST_F(ArtNet4, ARecordedSceneIsPlayedAfterARestart) {
    const test::TemporaryDirectory state_dir;
    const std::vector<std::string> arguments{"--state-dir", state_dir.path(), "--failsafe-after", "0.5"};
    start({.devices = interfaces(1), .arguments = arguments});
    Frame scene;
    for (std::size_t i = 0; i < scene.size(); ++i) scene[i] = static_cast<std::uint8_t>(i * 3);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, scene));
    ASSERT_TRUE(shows(0, scene));
    wire::Address record;
    record.command = 0x0C;  // AcFailRecord
    peer_.send_to(test::kNodeAddress, wire::encode_address(record));
    wire::Address choose;
    choose.command = 0x0B;  // AcFailScene
    peer_.send_to(test::kNodeAddress, wire::encode_address(choose));
    // The answer to the second reports the mode (Status3 bits 7-6: 11).
    ASSERT_TRUE(broadcast_.receive_until([](const test::Received &r) {
        const auto reply = wire::decode_poll_reply(r.bytes);
        return reply && (reply->status3 & 0xC0) == 0xC0;
    }));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(state_dir.path() + "/state.json"); }));
    EXPECT_EQ(quit(), 0);

    start({.devices = interfaces(1), .arguments = arguments});
    EXPECT_TRUE(shows(0, scene)) << bridge_->err();  // no source: the scene, after the loss time
    const auto reply = poll();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status3 & 0xC0, 0xC0);
    EXPECT_EQ(quit(), 0);
}

// A console's last change, made just before the bridge is told to stop (by
// "q", or by SIGTERM for a service), is in the state file once it has
// ended: the save that waits to be coalesced is written at stop. The first
// name is written at once; the second follows it within the interval, so
// it is the one that waits.
TEST_F(ArtNet4, TheLastChangeIsKeptWhenTheBridgeStops) {
    struct Stop {
        const char *how;
        std::vector<std::string> arguments;
        std::function<std::optional<int>()> stop;
    };
    for (const Stop &stop : std::vector<Stop>{
             {"q", {}, [&] { return quit(); }},
             {"SIGTERM",
              {"--shutdown-on-signal"},
              [&] {
                  kill(bridge_pid(), SIGTERM);
                  return bridge_->wait(20s);
              }},
         }) {
        const test::TemporaryDirectory state_dir;
        std::vector<std::string> arguments{"--state-dir", state_dir.path()};
        arguments.insert(arguments.end(), stop.arguments.begin(), stop.arguments.end());
        start({.devices = interfaces(1), .arguments = arguments});
        ASSERT_TRUE(name_node("First")) << stop.how;
        ASSERT_TRUE(name_node("Last")) << stop.how;
        EXPECT_EQ(stop.stop(), 0) << stop.how << ": " << bridge_->err();
        std::ifstream file(state_dir.path() + "/state.json");
        const auto kept = nlohmann::json::parse(file, nullptr, false);
        ASSERT_FALSE(kept.is_discarded()) << stop.how;
        EXPECT_EQ(kept["nodes"][0]["short_name"], "Last") << stop.how << ": " << kept.dump();
    }
}

// How often text appears in the bridge's log.
std::size_t times(const std::string &log, const std::string &text) {
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

// A console moves port 1 to universe 9 by ArtAddress while port 2 is fed
// frame after frame, each with levels of its own number and each waited
// for at its interface: port 1 keeps its look until universe 9 sends, port
// 2 misses no frame and shows no other look. Then a move onto port 2's
// universe, which the settings' rules refuse: the answer keeps universe 9,
// the refusal is logged once however often the console repeats it, and what
// the console programmed is there after a restart.
TEST_F(ArtNet4, AConsolesUniverseIsTakenLiveAndTheOtherPortMissesNoFrame) {
    const test::TextFile file(ports_file(2));
    start({.devices = interfaces(2), .arguments = {"--config", file.path()}});
    ASSERT_TRUE(eventually([&] { return state("#0").mode == 6 && state("#1").mode == 6; }));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 0, filled(0x30)));
    ASSERT_TRUE(shows(0, filled(0x30)));

    LockStep port_2(*this, 1, "#1", "artaddress: port 1 output-universe");
    ASSERT_TRUE(port_2.sent(40));
    wire::Address move;
    move.sw_out = {0x89, 0x7F, 0x7F, 0x7F};
    peer_.send_to(test::kNodeAddress, wire::encode_address(move));
    EXPECT_TRUE(bridge_->wait_for_error("artaddress: port 1 output-universe: 0.0.0 → 0.0.9"));
    port_2.expect_no_frame_missed("port 2 across the ArtAddress");

    auto reply = poll();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sw_out[0], 9);
    EXPECT_EQ(reply->sw_out[1], 1);
    EXPECT_EQ(state("#0").frame, filled(0x30));  // its look kept
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 0, filled(0x99)));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 9, filled(0x49)));
    EXPECT_TRUE(shows(0, filled(0x49)));

    const std::string refusal =
        "ArtAddress refused: port 2 output-universe: ports 1 and 2 output the same universe 0.0.1";
    for (int repeat = 0; repeat < 3; ++repeat) {
        // Each with a name of its own, which is taken: the answer is the one that carries it.
        const std::string name = "Refused " + std::to_string(repeat);
        wire::Address onto_port_2;
        onto_port_2.sw_out = {0x81, 0x7F, 0x7F, 0x7F};
        onto_port_2.set_short_name = true;
        std::copy(name.begin(), name.end(), onto_port_2.short_name.begin());
        broadcast_.drain();
        peer_.send_to(test::kNodeAddress, wire::encode_address(onto_port_2));
        const auto answer = broadcast_.receive_until([&](const test::Received &r) {
            const auto decoded = wire::decode_poll_reply(r.bytes);
            return decoded && std::string(decoded->short_name.data()) == name;
        });
        ASSERT_TRUE(answer) << repeat;
        EXPECT_EQ(wire::decode_poll_reply(answer->bytes)->sw_out[0], 9) << repeat;
        EXPECT_TRUE(bridge_->wait_for_error(refusal)) << repeat;
        const std::string was = repeat == 0 ? "Artnet -> DMX (1)" : "Refused " + std::to_string(repeat - 1);
        EXPECT_TRUE(bridge_->wait_for_error("artaddress: short-name: " + was + " → " + name)) << repeat;
    }
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 1, filled(0x77)));
    EXPECT_TRUE(shows(1, filled(0x77)));
    EXPECT_NE(state("#0").frame, filled(0x77));
    EXPECT_EQ(times(bridge_->err(), refusal), 1u) << bridge_->err();
    EXPECT_EQ(quit(), 0);

    start({.devices = interfaces(2), .arguments = {"--config", file.path()}});
    reply = poll();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sw_out[0], 9);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(4, 0, 9, filled(0x5A)));
    EXPECT_TRUE(shows(0, filled(0x5A)));
    EXPECT_EQ(quit(), 0);
}

// Six interfaces: two nodes bound on one address, four ports and two; an
// ArtAddress to BindIndex 2 moves only that node's port.
TEST_F(ArtNet4, SixInterfacesAreTwoBoundNodes) {
    ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0) << "tshark is not installed";
    test::Process tshark({"ip", "netns", "exec", net_.peer_ns(), "tshark", "-l", "-n", "-i", test::kPeerInterface, "-f",
                          "udp port 6454", "-a", "duration:120", "-T", "fields", "-E", "separator=|", "-e",
                          "artnet.header.opcode", "-e", "artnet.poll_reply.bind_index", "-e",
                          "artnet.poll_reply.bind_ip_address", "-e", "artnet.poll_reply.num_ports", "-e",
                          "artnet.poll_reply.swout_1", "-e", "artnet.poll_reply.swout_2", "-e",
                          "artnet.poll_reply.swout_4"});
    int looks = 0;
    ASSERT_TRUE(eventually([&] {
        if (looks++ % 50 == 0) peer_.send_to(test::kBroadcastAddress, wire::encode_poll(0));
        return tshark.out().find("0x2000|") != std::string::npos;
    })) << tshark.err();

    const test::TextFile file(ports_file(6));
    start({.devices = interfaces(6), .arguments = {"--config", file.path()}});
    const auto replies = replies_to_a_poll(2);
    ASSERT_EQ(replies.size(), 2u);
    const std::array<std::uint8_t, 4> node{198, 18, 0, 1};
    EXPECT_EQ(replies[0].bind_index, 1);
    EXPECT_EQ(replies[0].num_ports, 4);
    EXPECT_EQ(replies[0].sw_out, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));
    EXPECT_EQ(replies[1].bind_index, 2);
    EXPECT_EQ(replies[1].bind_ip, node);
    EXPECT_EQ(replies[1].ip, node);
    EXPECT_EQ(replies[1].num_ports, 2);
    EXPECT_EQ(replies[1].sw_out, (std::array<std::uint8_t, 4>{4, 5, 0, 0}));
    EXPECT_TRUE(tshark.wait_for_output("0x2100|0x01|198.18.0.1|4|0x00|0x01|0x03\n")) << tshark.out();
    EXPECT_TRUE(tshark.wait_for_output("0x2100|0x02|198.18.0.1|2|0x04|0x05|0x00\n")) << tshark.out();

    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 5, filled(0x55)));
    EXPECT_TRUE(shows(5, filled(0x55)));

    wire::Address move;
    move.bind_index = 2;
    move.sw_out = {0x89, 0x7F, 0x7F, 0x7F};  // its first port to universe 9
    peer_.send_to(test::kNodeAddress, wire::encode_address(move));
    const auto answer = peer_.receive_until([](const test::Received &r) {
        const auto reply = wire::decode_poll_reply(r.bytes);
        return reply && reply->bind_index == 2 && reply->sw_out[0] == 9;
    });
    ASSERT_TRUE(answer);
    const auto after = replies_to_a_poll(2);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].sw_out, (std::array<std::uint8_t, 4>{0, 1, 2, 3}));  // the root's ports stay
    EXPECT_EQ(after[1].sw_out, (std::array<std::uint8_t, 4>{9, 5, 0, 0}));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 9, filled(0x99)));
    EXPECT_TRUE(shows(4, filled(0x99)));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 0, filled(0x11)));
    EXPECT_TRUE(shows(0, filled(0x11)));
    for (int d = 1; d < 6; ++d) EXPECT_NE(state("#" + std::to_string(d)).frame, filled(0x11)) << d;
    EXPECT_EQ(quit(), 0);
}

}  // namespace
