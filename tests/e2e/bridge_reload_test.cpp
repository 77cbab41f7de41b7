// The configuration file read again on SIGHUP while the bridge runs: what
// changed is applied at once (the new universe in ArtPollReply, its frames
// on the interface, the port's last look kept until they come), the port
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
#include <thread>

#include "bridge_fixture.hpp"
#include "text_file.hpp"

namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::Frame;
namespace wire = artnet::wire;

const std::string kFirst = "16c0:088b:FIRSTINTERFACE01:0104";
const std::string kSecond = "04b4:0f1f:SECONDINTERFACE1:0213";

// Two ports; port 1's output universe is the one a reload moves.
std::string two_ports(const std::string &first_output, const std::string &extra = "") {
    return extra + "quiet = yes\n[port]\nserial = FIRSTINTERFACE01\noutput-universe = " + first_output +
           "\ninput-universe = 0.0.4\n[port]\nserial = SECONDINTERFACE1\noutput-universe = 0.0.5\ninput-universe = 0.0.6\n";
}

class BridgeReload : public test::BridgeTest {
protected:
    void SetUp() override {
        start({.devices = {kFirst, kSecond}, .arguments = {"--config", file_.path()}});
        ASSERT_TRUE(eventually([&] { return state("#0").mode == 6 && state("#1").mode == 6; }));
        // Port 1's look before the reload, from its source on universe 3.
        peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 3, test::filled(0x33)));
        ASSERT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x33); }));
    }

    void rewrite(const std::string &text) { std::ofstream(file_.path(), std::ios::trunc) << text; }
    void reload() { ASSERT_EQ(kill(bridge_pid(), SIGHUP), 0); }
    std::optional<std::uint8_t> sw_out(std::size_t id) {
        const auto reply = poll();
        if (!reply) return std::nullopt;
        return reply->sw_out[id];
    }

    test::TextFile file_{two_ports("0.0.3")};
};

// Port 2 is fed frame after frame, each with levels of its own number, and
// each must reach its interface before the next is sent; the reload comes
// in the middle. A frame that went missing, or a look with any channel at
// neither the last level nor the new one (a blackout) seen in between, is
// counted. (The interface takes a frame in blocks: a look half of each is
// one frame arriving.)
TEST_F(BridgeReload, AChangedUniverseFollowsAtOnceAndTheOtherPortMissesNoFrame) {
    constexpr int kFrames = 200, kReloadAt = 40;
    std::atomic<int> missed{0}, other_looks{0}, after_reload{0};
    std::atomic<bool> reload_due{false};
    std::thread feeder([&] {
        std::uint8_t last = 0;
        for (int k = 1; k <= kFrames; ++k) {
            if (bridge_->err().find("reload: applied") != std::string::npos) ++after_reload;
            const auto level = static_cast<std::uint8_t>(k);
            peer_.send_to(test::kNodeAddress, wire::encode_dmx(static_cast<std::uint8_t>(k), 1, 5, test::filled(level)));
            if (k == kReloadAt) reload_due = true;
            const bool arrived = eventually([&] {
                const Frame now = state("#1").frame;
                if (std::any_of(now.begin(), now.end(), [&](std::uint8_t v) { return v != level && v != last; })) {
                    ++other_looks;
                }
                return now == test::filled(level);
            }, 2s);
            if (!arrived) ++missed;
            last = level;
        }
    });
    ASSERT_TRUE(eventually([&] { return reload_due.load(); }, 60s));
    rewrite(two_ports("0.0.7"));
    reload();
    EXPECT_TRUE(bridge_->wait_for_error("reload: port 1 output-universe: 0.0.3 → 0.0.7"));
    EXPECT_TRUE(bridge_->wait_for_error("reload: applied"));
    feeder.join();
    EXPECT_EQ(missed.load(), 0) << "of " << kFrames << " frames on port 2";
    EXPECT_EQ(other_looks.load(), 0);
    EXPECT_GT(after_reload.load(), 0);  // frames went on flowing through the reload
    std::printf("port 2 across the reload: %d frames sent (%d after it), %d missed, %d other looks seen\n", kFrames,
                after_reload.load(), missed.load(), other_looks.load());

    EXPECT_EQ(sw_out(0), 7);
    EXPECT_EQ(sw_out(1), 5);
    // Port 1 kept its look; its old universe no longer reaches it, its new one does.
    EXPECT_EQ(state("#0").frame, test::filled(0x33));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 3, test::filled(0x99)));
    peer_.send_to(test::kNodeAddress, wire::encode_dmx(1, 0, 7, test::filled(0x44)));
    EXPECT_TRUE(eventually([&] { return state("#0").frame == test::filled(0x44); }));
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
        {"a port to a node of its own", "[port]\nserial = FIRSTINTERFACE01\noutput-universe = 0.1.3\ninput-universe = 0.1.4\n"
                                        "[port]\nserial = SECONDINTERFACE1\noutput-universe = 0.0.5\ninput-universe = 0.0.6\n",
         "port 1 output-universe: Art-Net turned on or off, or another Net and Sub-Net, changes only with a restart"},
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
    start({.devices = {kFirst, kSecond}, .arguments = {"--config", file.path()}});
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
