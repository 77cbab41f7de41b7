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

#include "corvane.h"
#include "eventually.hpp"
#include "virtual_interface.hpp"

namespace {

using namespace std::chrono_literals;
using Frame = std::array<std::uint8_t, 512>;

constexpr const char *kName = "hid";

using test::eventually;

test::InterfaceState state(const std::string &device) { return test::interface_state(kName, device); }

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
        EXPECT_EQ(state(device)["open"], "1");
        ASSERT_EQ(SetInterfaceMode(serial, 6), 1);
        Frame frame{};
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i ^ 0x5A);
        WriteDmxFrame(out_.data(), 0, frame.data(), frame.size());
        EXPECT_TRUE(eventually([&] { return state(device).frame == frame; })) << serial;
        EXPECT_EQ(state(device)["mode"], "6");
        ASSERT_EQ(CloseLink(serial), 1);
        // The file system hears of the close a moment after close() returns.
        EXPECT_TRUE(eventually([&] { return state(device)["events"] == "open mode:0 mode:6 close"; }))
            << state(device)["events"];
        out_.fill(0);
    }
}

TEST_F(DriverOnHidapi, LongSerialCutTo16CharactersOpens) {
    ASSERT_EQ(OpenLink("LONGSERIAL000000", out_.data(), nullptr), 1);
    EXPECT_EQ(state("#2")["open"], "1");
    EXPECT_EQ(CloseLink("LONGSERIAL000000"), 1);
}

TEST_F(DriverOnHidapi, InputArrivesThroughNonBlockingReads) {
    RegisterInputChangeNotification(on_input);
    ASSERT_EQ(OpenLink("FIRSTIDENTITY001", out_.data(), in_.data()), 1);
    Frame input{};
    input.fill(0x33);
    input[511] = 0x99;
    ASSERT_TRUE(test::send_input(kName, "#0", input));
    EXPECT_TRUE(eventually([&] {
        Frame seen;
        ReadDmxFrame(in_.data(), 0, seen.data(), seen.size());
        return seen == input;
    }));
    EXPECT_GE(input_notifications.load(), 1);
}

TEST_F(DriverOnHidapi, TransmitterConfigurationReachesTheInterface) {
    ASSERT_EQ(OpenLink("SECONDIDENTITY01", out_.data(), in_.data()), 1);
    ASSERT_EQ(SetInterfaceAdvTxConfig("SECONDIDENTITY01", 5, 300, 1, 2, 3, 600, 0x01FF), 1);
    ASSERT_EQ(StoreInterfaceAdvTxConfig("SECONDIDENTITY01"), 1);
    EXPECT_TRUE(eventually([&] { return state("#1")["stores"] == "1"; }));
    // The device receives the 33 bytes after the report number.
    EXPECT_EQ(state("#1")["txconfig"], "11052c0101000200030000" "02ff" + std::string(40, '0'));
}

TEST_F(DriverOnHidapi, UnplugDuringStreamingDoesNotStopCloseLink) {
    ASSERT_EQ(OpenLink("FIRSTIDENTITY001", out_.data(), in_.data()), 1);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::uint8_t value = 0; !stop; ++value) {
            WriteDmxFrame(out_.data(), value, &value, 1);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(vif::control_request(kName, "unplug #0").substr(0, 2), "ok");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(CloseLink("FIRSTIDENTITY001"), 1);
    stop = true;
    writer.join();
    EXPECT_TRUE(eventually([&] { return state("#0")["events"].ends_with("close"); }));
    char list[512];
    GetAllConnectedInterfaces(list);
    EXPECT_EQ(std::string(list, 16), "SECONDIDENTITY01");  // gone from the bus

    ASSERT_EQ(vif::control_request(kName, "plug #0").substr(0, 2), "ok");
    GetAllConnectedInterfaces(list);
    EXPECT_EQ(std::string(list, 16), "FIRSTIDENTITY001");
    EXPECT_EQ(OpenLink("FIRSTIDENTITY001", out_.data(), in_.data()), 1);
}

}  // namespace
