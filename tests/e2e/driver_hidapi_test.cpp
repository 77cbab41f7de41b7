// The driver on the real hidapi hidraw backend, against simulated interfaces
// that the virtual-interface wrapper presents (this binary runs inside it):
//   #0 04b4:0f1f FIRSTIDENTITY001 release 0104
//   #1 16c0:088b SECONDIDENTITY01 release 0213
//   #2 04b4:0f1f LONGSERIAL0000001234 release 0001
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "control.hpp"
#include "corvane.h"
#include "eventually.hpp"

namespace {

using namespace std::chrono_literals;
using Frame = std::array<std::uint8_t, 512>;

constexpr const char *kName = "hid";

using test::eventually;

const vif::Control simulator(kName);

vif::DeviceState state(const std::string &device) { return simulator.state(device).value_or(vif::DeviceState{}); }

std::atomic<int> input_notifications{0};
void on_input() { ++input_notifications; }

class DriverOnHidapi : public ::testing::Test {
protected:
    Frame out_{};
    Frame in_{};
    void TearDown() override {
        CloseAllLinks();
        UnregisterInputChangeNotification();
    }
};

TEST_F(DriverOnHidapi, DiscoveryListsTheInterfacesWithTheirReleases) {
    char list[512];
    GetAllConnectedInterfaces(list);
    EXPECT_EQ(std::string(list, 64), "FIRSTIDENTITY001SECONDIDENTITY01LONGSERIAL0000000000000000000000");
    EXPECT_EQ(GetDeviceVersion("FIRSTIDENTITY001"), 0x0104);
    EXPECT_EQ(GetDeviceVersion("SECONDIDENTITY01"), 0x0213);
    EXPECT_EQ(GetDeviceVersion("LONGSERIAL000000"), 0x0001);
    EXPECT_EQ(GetDeviceVersion("NOTATTACHED00000"), 0);
}

TEST_F(DriverOnHidapi, OpensEachIdentityBySerialAndStreams) {
    for (const auto &[serial, device] : {std::pair{"FIRSTIDENTITY001", "#0"}, std::pair{"SECONDIDENTITY01", "#1"}}) {
        ASSERT_EQ(OpenLink(serial, out_.data(), in_.data()), 1) << serial;
        EXPECT_EQ(state(device).open, 1);
        ASSERT_EQ(SetInterfaceMode(serial, 6), 1);
        Frame frame{};
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i ^ 0x5A);
        WriteDmxFrame(out_.data(), 0, frame.data(), frame.size());
        EXPECT_TRUE(eventually([&] { return state(device).frame == frame; })) << serial;
        EXPECT_EQ(state(device).mode, 6);
        ASSERT_EQ(CloseLink(serial), 1);
        // The file system hears of the close a moment after close() returns.
        EXPECT_TRUE(eventually([&] { return state(device).journal() == "open mode:0 mode:6 close"; }))
            << state(device).journal();
        out_.fill(0);
    }
}

TEST_F(DriverOnHidapi, LongSerialCutTo16CharactersOpens) {
    ASSERT_EQ(OpenLink("LONGSERIAL000000", out_.data(), nullptr), 1);
    EXPECT_EQ(state("#2").open, 1);
    EXPECT_EQ(CloseLink("LONGSERIAL000000"), 1);
}

// hidapi opens the node blocking and reads it in non-blocking mode by
// polling first: the worker's reads never wait.
TEST_F(DriverOnHidapi, InputArrivesThroughPolledReadsAndIsNotified) {
    RegisterInputChangeNotification(on_input);
    ASSERT_EQ(OpenLink("FIRSTIDENTITY001", out_.data(), in_.data()), 1);
    Frame input{};
    input.fill(0x33);
    input[511] = 0x99;
    const int notified = input_notifications.load();
    ASSERT_TRUE(simulator.input("#0", input));
    // The notification follows the cycle's last read: wait for both at once.
    EXPECT_TRUE(eventually([&] {
        Frame seen;
        ReadDmxFrame(in_.data(), 0, seen.data(), seen.size());
        return seen == input && input_notifications.load() > notified;
    }));
}

TEST_F(DriverOnHidapi, TransmitterConfigurationReachesTheInterface) {
    ASSERT_EQ(OpenLink("SECONDIDENTITY01", out_.data(), in_.data()), 1);
    ASSERT_EQ(SetInterfaceAdvTxConfig("SECONDIDENTITY01", 5, 300, 1, 2, 3, 600, 0x01FF), 1);
    ASSERT_EQ(StoreInterfaceAdvTxConfig("SECONDIDENTITY01"), 1);
    EXPECT_TRUE(eventually([&] { return state("#1").stores == 1; }));
    // The device receives the 33 bytes after the report number.
    const auto tx = state("#1").tx_config.value_or(std::vector<std::uint8_t>{});
    EXPECT_EQ(vif::to_hex(tx.data(), tx.size()), "11052c0101000200030000" "02ff" + std::string(40, '0'));
}

TEST_F(DriverOnHidapi, UnplugDuringStreamingMarksTheLinkLostAndCloseLinkStillCompletes) {
    ASSERT_EQ(OpenLink("FIRSTIDENTITY001", out_.data(), in_.data()), 1);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::uint8_t value = 0; !stop; ++value) {
            WriteDmxFrame(out_.data(), value, &value, 1);
            std::this_thread::sleep_for(1ms);
        }
    });
    // Streaming: the first cycle's 16 blocks and changes after them arrived.
    const auto streamed = state("#0").reports;
    ASSERT_TRUE(eventually([&] { return state("#0").reports >= streamed + 20; }));
    ASSERT_TRUE(simulator.unplug("#0"));
    // The worker met the unplugged device.
    EXPECT_TRUE(eventually([&] { return state("#0").refused >= 1; }));
    EXPECT_TRUE(eventually([] { return GetLinkState("FIRSTIDENTITY001") == CORVANE_LINK_LOST; }));
    EXPECT_EQ(CloseLink("FIRSTIDENTITY001"), 1);
    stop = true;
    writer.join();
    EXPECT_TRUE(eventually([&] { return state("#0").journal().ends_with("close"); }));
    char list[512];
    GetAllConnectedInterfaces(list);
    EXPECT_EQ(std::string(list, 16), "SECONDIDENTITY01");  // gone from the bus

    ASSERT_TRUE(simulator.plug("#0"));
    GetAllConnectedInterfaces(list);
    EXPECT_EQ(std::string(list, 16), "FIRSTIDENTITY001");
    EXPECT_EQ(OpenLink("FIRSTIDENTITY001", out_.data(), in_.data()), 1);
    EXPECT_EQ(GetLinkState("FIRSTIDENTITY001"), CORVANE_LINK_OPEN);
}

}  // namespace
