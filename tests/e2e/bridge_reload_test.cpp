// The configuration file read again on SIGHUP while the bridge runs: what
// changed is applied at once (the new universe in ArtPollReply, its frames
// on the interface, the port's last look kept until they come), a port's
// Art-Net turned off and on and a port moved to a node of its own among
// them (what consoles programmed staying with its node's ports), the port
// that did not change never misses a frame, and a file that is refused
// leaves everything as it was. The production binary, through the virtual
// interface, in namespaces of the test's own.
#include <gtest/gtest.h>

#include <csignal>

#include <filesystem>
#include <sstream>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <functional>
#include <thread>

#include "bridge_fixture.hpp"
#include "text_file.hpp"

namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::Frame;
namespace wire = artnet::wire;

// Two ports, each with its output and input universe ("off": none).
std::string ports_file(const std::string &first_output, const std::string &first_input,
                       const std::string &second_output, const std::string &extra = "") {
    return extra + "quiet = yes\n[port]\nserial = FIRSTINTERFACE01\noutput-universe = " + first_output +
           "\ninput-universe = " + first_input + "\n[port]\nserial = SECONDINTERFACE1\noutput-universe = " +
           second_output + "\ninput-universe = 0.0.6\n";
}

// Two ports; port 1's output universe is the one a reload moves.
std::string two_ports(const std::string &first_output, const std::string &extra = "") {
    return ports_file(first_output, "0.0.4", "0.0.5", extra);
}

// How often text appears in the bridge's log.
std::size_t times(const std::string &log, const std::string &text) {
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

class BridgeReload : public test::BridgeTest {
protected:
    void SetUp() override {
        start({.devices = {test::kFirstInterface, test::kSecondInterface}, .arguments = {"--config", file_.path()}});
        ASSERT_TRUE(eventually([&] { return state("#0").mode == 6 && state("#1").mode == 6; }));
        // Port 1's look before the reload, from its source on universe 3.
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 3, test::filled(0x33)));
        ASSERT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x33); }));
    }

    void rewrite(const std::string &text) { std::ofstream(file_.path(), std::ios::trunc) << text; }
    void reload() { ASSERT_EQ(kill(bridge_pid(), SIGHUP), 0); }
    // Reads file again and waits until the reload is applied (the n-th of the test).
    bool reload_to(const std::string &file, std::size_t n) {
        rewrite(file);
        if (kill(bridge_pid(), SIGHUP) != 0) return false;
        return eventually([&] { return times(bridge_->err(), "reload: applied") == n; });
    }
    std::optional<std::uint8_t> sw_out(std::size_t id) {
        const auto reply = poll();
        if (!reply) return std::nullopt;
        return reply->sw_out[id];
    }

    test::TextFile file_{two_ports("0.0.3")};
};

// Port 2 is fed in lock-step; the reload comes in the middle.
TEST_F(BridgeReload, AChangedUniverseFollowsAtOnceAndTheOtherPortMissesNoFrame) {
    LockStep port_2(*this, 5, "#1", "reload: applied");
    ASSERT_TRUE(port_2.sent(40));
    rewrite(two_ports("0.0.7"));
    reload();
    EXPECT_TRUE(bridge_->wait_for_error("reload: port 1 output-universe: 0.0.3 → 0.0.7"));
    EXPECT_TRUE(bridge_->wait_for_error("reload: applied"));
    port_2.expect_no_frame_missed("port 2 across the reload");

    EXPECT_EQ(sw_out(0), 7);
    EXPECT_EQ(sw_out(1), 5);
    // Port 1 kept its look; its old universe no longer reaches it, its new one does.
    EXPECT_EQ(state("#0").frame, test::filled(0x33));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 3, test::filled(0x99)));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 7, test::filled(0x44)));
    EXPECT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x44); }));
    EXPECT_EQ(quit(), 0);
}

// tshark on the peer's side, printing each ArtPollReply as
// "0x2100|BindIndex|NetSwitch|SubSwitch|port 1's output universe|port 2's"
// (the universes as Wireshark's dissector reads them from Net, Sub-Net and
// SwOut, whether the port is there or not), once it shows it captures.
class PollReplyCapture {
public:
    PollReplyCapture(const test::NetnsPair &net, const test::PeerSocket &peer)
        : tshark_({"ip", "netns", "exec", net.peer_ns(), "tshark", "-l", "-n", "-i", test::kPeerInterface, "-f",
                   "udp port 6454", "-a", "duration:300", "-Y", "artnet.header.opcode == 0x2100 || artnet.header.opcode == 0x2000",
                   "-T", "fields", "-E", "separator=|", "-e", "artnet.header.opcode", "-e",
                   "artnet.poll_reply.bind_index", "-e", "artnet.poll_reply.netswitch", "-e",
                   "artnet.poll_reply.subswitch", "-e", "artnet.poll_reply.swout_1_universe", "-e",
                   "artnet.poll_reply.swout_2_universe"}) {
        int looks = 0;
        capturing_ = eventually([&] {
            if (looks++ % 50 == 0) peer.send_to(test::kBroadcastAddress, wire::encode_poll(0));
            return tshark_.out().find("0x2000|") != std::string::npos;
        });
    }
    bool capturing() const { return capturing_; }
    // Whether a reply with these fields (a line's beginning) comes after
    // the one the last call found.
    bool shows(const std::string &fields) {
        const std::string line = "0x2100|" + fields;
        return eventually([&] {
            const std::string out = tshark_.out();
            const auto at = out.find(line, seen_);
            if (at == std::string::npos) return false;
            seen_ = at + line.size();
            return true;
        });
    }
    std::string said() const { return tshark_.out() + tshark_.err(); }

private:
    test::Process tshark_;
    bool capturing_ = false;
    std::size_t seen_ = 0;
};

// Port 2's Art-Net output turned off and on again while port 1 is fed in
// lock-step; then port 1 moved to another Net and Sub-Net, a node of its
// own (port 2 goes to a node bound beside it), and back, while port 2 is.
// ArtPollReply shows each step at once, read by tshark and by the
// project's decoder; the next ArtDmx on a new universe reaches its
// interface; the port that did not change misses no frame.
TEST_F(BridgeReload, ArtNetTurnedOffAndOnAndAPortMovedToANodeOfItsOwnLive) {
    ASSERT_EQ(std::system("command -v tshark >/dev/null"), 0) << "tshark is not installed";
    PollReplyCapture capture(net_, peer_);
    ASSERT_TRUE(capture.capturing()) << capture.said();
    const auto announced = [&](const std::function<bool(const wire::PollReply &)> &accept) {
        return broadcast_
            .receive_until([&](const test::Received &r) {
                const auto reply = wire::decode_poll_reply(r.bytes);
                return reply && accept(*reply);
            })
            .has_value();
    };
    std::size_t reloads = 0;
    {
        LockStep port_1(*this, 3, "#0", "reload: applied");
        ASSERT_TRUE(port_1.sent(40));
        broadcast_.drain();
        ASSERT_TRUE(reload_to(ports_file("0.0.3", "0.0.4", "off"), ++reloads)) << bridge_->err();
        EXPECT_TRUE(bridge_->wait_for_error("reload: port 2 output-universe: 0.0.5 → off"));
        EXPECT_TRUE(announced([](const wire::PollReply &r) { return r.port_types[1] == 0x40; }));  // input only
        // Its universe reaches it no more: sent before port 1's next frames, which arrive.
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 5, test::filled(0xEE)));
        ASSERT_TRUE(port_1.sent(100));
        EXPECT_NE(state("#1").frame, test::filled(0xEE));

        broadcast_.drain();
        ASSERT_TRUE(reload_to(two_ports("0.0.3"), ++reloads)) << bridge_->err();
        EXPECT_TRUE(bridge_->wait_for_error("reload: port 2 output-universe: off → 0.0.5"));
        EXPECT_TRUE(announced([](const wire::PollReply &r) { return r.port_types[1] == 0xC0 && r.sw_out[1] == 5; }));
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 5, test::filled(0x5E)));
        EXPECT_TRUE(eventually([&] { return state("#1").frame == test::filled(0x5E); }));
        port_1.expect_no_frame_missed("port 1 across port 2's Art-Net off and on");
    }

    const std::string moved = "reload: port 1 output-universe: 0.0.3 → 1.2.3";
    LockStep port_2(*this, 5, "#1", moved);
    ASSERT_TRUE(port_2.sent(40));
    ASSERT_TRUE(reload_to(ports_file("1.2.3", "1.2.4", "0.0.5"), ++reloads)) << bridge_->err();
    // Port 1 alone on the root, Net 1, Sub-Net 2; port 2 on a node bound to it.
    EXPECT_TRUE(capture.shows("0x01|0x01|0x02|291|")) << capture.said();
    EXPECT_TRUE(capture.shows("0x02|0x00|0x00|5|0")) << capture.said();
    auto replies = replies_to_a_poll();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1].net_switch, 1);
    EXPECT_EQ(replies[1].sub_switch, 2);
    EXPECT_EQ(replies[1].num_ports, 1);
    EXPECT_EQ(replies[1].sw_out[0], 3);
    EXPECT_EQ(replies[1].sw_in[0], 4);
    EXPECT_EQ(replies[2].net_switch, 0);
    EXPECT_EQ(replies[2].sub_switch, 0);
    EXPECT_EQ(replies[2].num_ports, 1);
    EXPECT_EQ(replies[2].sw_out[0], 5);
    EXPECT_EQ(replies[2].sw_in[0], 6);
    EXPECT_EQ(state("#0").frame, test::filled(200));  // port 1's look kept
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 3, test::filled(0x99)));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(3, 0, 0x0123, test::filled(0x13)));
    EXPECT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x13); }));

    ASSERT_TRUE(port_2.sent(120));
    ASSERT_TRUE(reload_to(two_ports("0.0.3"), ++reloads)) << bridge_->err();
    // One node again: the bound one is gone, both ports on the root.
    replies = replies_to_a_poll();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies.begin()->second.net_switch, 0);
    EXPECT_EQ(replies.begin()->second.num_ports, 2);
    EXPECT_EQ(replies.begin()->second.sw_out[0], 3);
    EXPECT_EQ(replies.begin()->second.sw_out[1], 5);
    EXPECT_TRUE(capture.shows("0x01|0x00|0x00|3|5")) << capture.said();
    port_2.expect_no_frame_missed("port 2 across port 1's moves to a node of its own and back");
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(4, 0, 3, test::filled(0x31)));
    EXPECT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x31); }));
    EXPECT_EQ(quit(), 0);
}

// Three ports in three nodes by Sub-Net: port 1 on the root, then ports 2
// and 3 on nodes of their own; port 1's output is the universe that moves.
std::string three_nodes(const std::string &first_output, const std::string &second_output) {
    return "quiet = yes\n[port]\nserial = FIRSTINTERFACE01\noutput-universe = " + first_output +
           "\ninput-universe = 0.1.4\n[port]\nserial = SECONDINTERFACE1\noutput-universe = " + second_output +
           "\ninput-universe = off\n[port]\nserial = THIRDINTERFACE01\noutput-universe = 0.2.7\ninput-universe = off\n";
}

// What consoles programmed on the nodes as they are regrouped: kept while a
// node's ports stay; taken along by ports that move to another node as a
// whole; dropped, and logged, when a node's ports change.
TEST_F(BridgeReload, AConsolesUniverseStaysWithItsNodesPorts) {
    EXPECT_EQ(quit(), 0);
    rewrite(three_nodes("0.1.3", "0.0.5"));
    start({.devices = {test::kFirstInterface, test::kSecondInterface, test::kThirdInterface}, .arguments = {"--config", file_.path()}});
    ASSERT_EQ(replies_to_a_poll().size(), 3u);
    for (const auto &[bind_index, sw_out] : {std::pair{2, 0x88}, std::pair{3, 0x89}}) {
        wire::Address move;
        move.bind_index = static_cast<std::uint8_t>(bind_index);
        move.sw_out = {static_cast<std::uint8_t>(sw_out), 0x7F, 0x7F, 0x7F};
        peer_.send_to(test::kNodeAddress, wire::encode_address(move));
    }
    ASSERT_TRUE(bridge_->wait_for_error("artaddress: port 2 output-universe: 0.0.5 → 0.0.8"));
    ASSERT_TRUE(bridge_->wait_for_error("artaddress: port 3 output-universe: 0.2.7 → 0.2.9"));

    // Where port 2 (interface #1) and port 3 (#2) are, and the universe each outputs.
    struct Place {
        const char *device;
        int bind_index, id;
        std::uint8_t sw_out;
        std::uint16_t universe;
    };
    struct Step {
        const char *what;
        std::string file;
        std::size_t nodes;
        std::vector<Place> places;
        std::size_t dropped;  // lines that say what consoles programmed is dropped, by now
    };
    const Step steps[] = {
        {"the nodes' ports stay", three_nodes("0.1.7", "0.0.5"), 3, {{"#1", 2, 0, 8, 0x008}, {"#2", 3, 0, 9, 0x029}}, 0},
        {"port 2 joins the root; port 3's node moves to BindIndex 2 whole", three_nodes("0.1.7", "0.1.5"), 2,
         {{"#1", 1, 1, 5, 0x015}, {"#2", 2, 0, 9, 0x029}}, 1},
    };
    std::uint8_t level = 0x60;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(reload_to(step.file, &step - steps + 1)) << bridge_->err();
        const auto replies = replies_to_a_poll();
        EXPECT_EQ(replies.size(), step.nodes);
        for (const Place &place : step.places) {
            SCOPED_TRACE(place.device);
            ASSERT_EQ(replies.count(place.bind_index), 1u);
            EXPECT_EQ(replies.at(place.bind_index).sw_out[static_cast<std::size_t>(place.id)], place.sw_out);
            peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, place.universe, test::filled(++level)));
            EXPECT_TRUE(eventually([&] { return state(place.device).frame == test::filled(level); }));
        }
        EXPECT_EQ(times(bridge_->err(), "Art-Net: the node of port 2 changed: the Net, Sub-Net and universes consoles "
                                        "programmed on it are dropped"),
                  step.dropped)
            << bridge_->err();
    }
    EXPECT_EQ(times(bridge_->err(), "programmed on it are dropped"), 1u);
    EXPECT_EQ(quit(), 0);
}

struct Refused {
    const char *name;
    std::string file;
    const char *says;  // after the file's path
};

// A file the bridge refuses, or one that only a restart could apply, changes
// nothing: the same universes announced and taken, every fault in the log.
TEST_F(BridgeReload, ARefusedFileLeavesEverythingAsItWas) {
    const Refused cases[] = {
        {"a bad universe", two_ports("0.0.16"), ":4: '0.0.16' is not a universe"},
        {"a second fault told too", two_ports("0.0.16", "long-name = " + std::string(64, 'x') + "\n"),
         ":1: the long name"},
        {"a new network interface", two_ports("0.0.7", "net-interface = lo\n"),
         "net-interface changes only with a restart"},
        {"a third port", two_ports("0.0.7") + "[port]\noutput-universe = 0.0.8\ninput-universe = off\n",
         "the number of ports (2 → 3) changes only with a restart"},
    };
    for (const Refused &refused : cases) {
        SCOPED_TRACE(refused.name);
        rewrite(refused.file);
        reload();
        const std::string says = std::string(refused.says).rfind(':', 0) == 0 ? file_.path() + refused.says : refused.says;
        EXPECT_TRUE(bridge_->wait_for_error("reload refused: " + says)) << bridge_->err();
        EXPECT_EQ(sw_out(0), 3);
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 3, test::filled(0x21)));
        EXPECT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x21); }));
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(2, 0, 3, test::filled(0x33)));
        EXPECT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x33); }));
    }
    EXPECT_EQ(quit(), 0);
}

// What the page set, kept in the state directory, is applied over the file
// at start and stays over it when the file is read again; the file itself
// is never written.
class KeptPageSettings : public test::BridgeTest {};

TEST_F(KeptPageSettings, AreAppliedOverTheFileAtStartAndAfterAReload) {
    const std::string directory = state_dir_.path() + "/state";
    std::filesystem::create_directories(directory);
    std::ofstream(directory + "/state.json")
        << R"({"format": 1, "nodes": [], "ports": [], "page": [{"port": 1, "key": "output-universe", "value": "0.0.9"}]})";
    const test::TextFile file(two_ports("0.0.3"));
    start({.devices = {test::kFirstInterface, test::kSecondInterface}, .arguments = {"--config", file.path()}});
    ASSERT_TRUE(eventually([&] { return state("#0").mode == 6; }));
    const auto sw_out = [&] {
        const auto reply = poll();
        return reply ? std::optional<std::uint8_t>(reply->sw_out[0]) : std::nullopt;
    };
    EXPECT_EQ(sw_out(), 9);
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 9, test::filled(0x19)));
    EXPECT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x19); }));

    const std::string changed = two_ports("0.0.3", "long-name = Truss\n");
    std::ofstream(file.path(), std::ios::trunc) << changed;
    ASSERT_EQ(kill(bridge_pid(), SIGHUP), 0);
    EXPECT_TRUE(bridge_->wait_for_error("reload: long-name: ArtNet to DMX convertor → Truss"));
    const auto reply = poll();
    ASSERT_TRUE(reply);
    EXPECT_STREQ(reply->long_name.data(), "Truss");
    EXPECT_EQ(reply->sw_out[0], 9);
    EXPECT_EQ(quit(), 0);
    std::ostringstream text;
    text << std::ifstream(file.path()).rdbuf();
    EXPECT_EQ(text.str(), changed);
}

}  // namespace
