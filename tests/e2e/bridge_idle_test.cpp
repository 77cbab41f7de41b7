// A bridge with nothing to do sleeps; input goes out at once, a paced frame
// as a handful of datagrams; an unplugged interface is told at once.
#include <gtest/gtest.h>

#include <thread>

#include "bridge_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using test::eventually;
namespace wire = artnet::wire;

const std::string kInterface = "16c0:088b:IDLEINTERFACE001:0104";

class BridgeAtRest : public test::BridgeTest {};

// One open link, no traffic: the whole process wakes a few times a second
// at most (the once-a-second look after the interfaces; its links sleep).
TEST_F(BridgeAtRest, AnIdleBridgeWakesAFewTimesASecondAtMost) {
    start({.devices = {kInterface}, .arguments = {"--failsafe-after", "0.5"}});
    ASSERT_TRUE(eventually([&] { return state().mode == 6; }));
    const pid_t pid = bridge_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::threads_mostly_asleep(pid));
    // Counted over a window of a few seconds of the test's own clock (a
    // measurement, not a wait for something), with room for the wake-ups of
    // its start that may still come.
    const auto from = std::chrono::steady_clock::now();
    const std::uint64_t before = test::wakeups_of(pid);
    std::this_thread::sleep_for(4s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const std::uint64_t woken = test::wakeups_of(pid) - before;
    const double allowed = (5 + test::kRuntimeWakeupsPerSecond) * seconds + 5;
    EXPECT_LE(static_cast<double>(woken), allowed) << woken << " wake-ups in " << seconds << " s";
    EXPECT_EQ(quit(), 0);
}

// A full frame arriving as 16 reports a millisecond apart goes out as a few
// ArtDmx datagrams, not sixteen, and the last of them carries the frame.
TEST_F(BridgeAtRest, APacedFrameGoesOutAsAHandfulOfDatagrams) {
    start({{kInterface}});
    ASSERT_TRUE(eventually([&] { return state().mode == 6; }));
    vif::Frame input;
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i % 251 + 1);
    ASSERT_TRUE(simulator().input("#0", input, true, 1000));
    int datagrams = 0;
    const auto whole = broadcast_.receive_until([&](const test::Received &r) {
        const auto dmx = wire::decode_dmx(r.bytes);
        if (!dmx || dmx->port_address != 1) return false;
        ++datagrams;
        return std::equal(dmx->data.begin(), dmx->data.end(), input.begin(), input.end());
    });
    ASSERT_TRUE(whole) << bridge_->err();
    EXPECT_GE(datagrams, 1);
    EXPECT_LE(datagrams, 6) << "16 reports became " << datagrams << " datagrams";
    EXPECT_EQ(quit(), 0);
}

// Held input stays alive: the same frame is sent again about once a second.
TEST_F(BridgeAtRest, HeldInputIsSentAgainWhileItStaysTheSame) {
    start({{kInterface}});
    vif::Frame input;
    input.fill(0x33);
    ASSERT_TRUE(simulator().input("#0", input));
    const auto same = [&](const test::Received &r) {
        const auto dmx = wire::decode_dmx(r.bytes);
        return dmx && dmx->port_address == 1 && dmx->data.size() == 512 && dmx->data[0] == 0x33;
    };
    ASSERT_TRUE(broadcast_.receive_until(same));
    for (int again = 0; again < 2; ++again) EXPECT_TRUE(broadcast_.receive_until(same)) << "keep-alive " << again + 1;
    EXPECT_EQ(quit(), 0);
}

// An interface unplugged while nothing flows is told at once: the status
// API says lost and consoles see its output stop.
TEST_F(BridgeAtRest, AnUnpluggedInterfaceIsToldWithoutTraffic) {
    start({.devices = {kInterface}, .arguments = {"--http", kHttp}});
    ASSERT_TRUE(eventually([&] { return state().mode == 6; }));
    ASSERT_TRUE(simulator().unplug("#0"));
    EXPECT_TRUE(bridge_->wait_for_error("port 1: interface IDLEINTERFACE001 lost")) << bridge_->err();
    EXPECT_TRUE(eventually([&] {
        auto status = api("/api/status");
        return status && (*status)["ports"][0]["interface"]["state"] == "lost";
    }));
    EXPECT_EQ(quit(), 0);
}

}  // namespace
