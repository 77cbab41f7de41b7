// The driver on the real hidapi hidraw backend, against simulated interfaces
// that the virtual-interface wrapper presents (this binary runs inside it):
//   #0 04b4:0f1f FIRSTIDENTITY001 release 0104
//   #1 16c0:088b SECONDIDENTITY01 release 0213
//   #2 04b4:0f1f LONGSERIAL0000001234 release 0001
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidapi.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "control.hpp"
#include "corvane.h"
#include "eventually.hpp"
#include "link_control.hpp"
#include "process.hpp"

namespace {

using namespace std::chrono_literals;
using Frame = std::array<std::uint8_t, 512>;

constexpr const char *kName = "hid";

using test::eventually;

const vif::Control simulator(kName);

vif::DeviceState state(const std::string &device) { return simulator.state(device).value_or(vif::DeviceState{}); }

std::atomic<int> input_notifications{0};
void on_input() { ++input_notifications; }
std::atomic<int> lost_notifications{0};
void on_lost(const char *) { ++lost_notifications; }

class DriverOnHidapi : public ::testing::Test {
protected:
    Frame out_{};
    Frame in_{};
    void TearDown() override {
        CloseAllLinks();
        UnregisterInputChangeNotification();
        UnregisterLinkLostNotification();
        corvane::set_cycle_limit(corvane::kCycle);
    }

    // A link that only its reader can wake: event-driven, and no timed cycle
    // for an hour even if it were not.
    void open_sleeping(const char *serial) {
        corvane::set_cycle_limit(std::chrono::hours(1));
        ASSERT_EQ(OpenLink(serial, out_.data(), in_.data()), 1);
        ASSERT_EQ(SetLinkEventDriven(serial, 1), 1);
    }

    Frame input_frame() const {
        Frame seen;
        ReadDmxFrame(in_.data(), 0, seen.data(), seen.size());
        return seen;
    }
};

Frame counting_frame(std::uint8_t first) {
    Frame frame;
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(first + i);
    return frame;
}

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
        EXPECT_EQ(state(device).open, 2);  // the worker's handle and the reader's
        ASSERT_EQ(SetInterfaceMode(serial, 6), 1);
        Frame frame{};
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i ^ 0x5A);
        WriteDmxFrame(out_.data(), 0, frame.data(), frame.size());
        EXPECT_TRUE(eventually([&] { return state(device).frame == frame; })) << serial;
        EXPECT_EQ(state(device).mode, 6);
        ASSERT_EQ(CloseLink(serial), 1);
        // The file system hears of the close a moment after close() returns.
        EXPECT_TRUE(eventually([&] { return state(device).journal() == "open open mode:0 mode:6 close close"; }))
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

TEST_F(DriverOnHidapi, InputArrivesThroughHidapiWithoutATimedCycle) {
    RegisterInputChangeNotification(on_input);
    open_sleeping("FIRSTIDENTITY001");
    const int notified = input_notifications.load();
    const Frame input = counting_frame(7);
    ASSERT_TRUE(simulator.input("#0", input));
    EXPECT_TRUE(eventually([&] { return input_frame() == input && input_notifications.load() > notified; }));
}

// A real interface sends a frame's blocks about a millisecond apart.
TEST_F(DriverOnHidapi, PacedInputArrivesWhole) {
    RegisterInputChangeNotification(on_input);
    open_sleeping("FIRSTIDENTITY001");
    const int notified = input_notifications.load();
    const Frame input = counting_frame(100);
    ASSERT_TRUE(simulator.input("#0", input, true, 1000));
    EXPECT_TRUE(eventually([&] { return input_frame() == input; }));
    EXPECT_GT(input_notifications.load(), notified);
}

// An application's signal never reaches the driver's threads: a handler
// without SA_RESTART would end the reader's wait in poll as a failed read and
// mark a healthy link lost.
TEST_F(DriverOnHidapi, AnApplicationsSignalLeavesTheLinkAlone) {
    RegisterInputChangeNotification(on_input);
    RegisterLinkLostNotification(on_lost);
    struct sigaction handler {}, previous{};
    handler.sa_handler = [](int) {};
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
    open_sleeping("FIRSTIDENTITY001");
    ASSERT_TRUE(eventually([] { return test::thread_waits_in(getpid(), "corvane-input", "poll"); }));
    const int lost = lost_notifications.load();
    // At each of the driver's threads, as the kernel may pick any thread
    // that lets the signal through.
    for (pid_t thread : test::threads_of(getpid())) {
        const std::string name = test::thread_name(getpid(), thread);
        if (name == "corvane-input" || name == "corvane-link") syscall(SYS_tgkill, getpid(), thread, SIGUSR1);
    }
    const int notified = input_notifications.load();
    const Frame input = counting_frame(40);
    ASSERT_TRUE(simulator.input("#0", input));
    EXPECT_TRUE(eventually([&] { return input_frame() == input && input_notifications.load() > notified; }));
    EXPECT_EQ(lost_notifications.load(), lost);
    EXPECT_EQ(GetLinkState("FIRSTIDENTITY001"), CORVANE_LINK_OPEN);
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(DriverOnHidapi, AnUnplugIsNoticedWithoutAWrite) {
    RegisterLinkLostNotification(on_lost);
    open_sleeping("FIRSTIDENTITY001");
    const int lost = lost_notifications.load();
    ASSERT_TRUE(simulator.unplug("#0"));
    // Nothing here writes: only the reader's failing wait can tell.
    EXPECT_TRUE(eventually([&] { return lost_notifications.load() == lost + 1; }));
    EXPECT_EQ(GetLinkState("FIRSTIDENTITY001"), CORVANE_LINK_LOST);
    EXPECT_EQ(CloseLink("FIRSTIDENTITY001"), 1);
    EXPECT_TRUE(eventually([&] { return state("#0").open == 0; }));
    ASSERT_TRUE(simulator.plug("#0"));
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

// The device files behave as hidraw's where the driver's reader relies on
// it: a blocked read and a poller are woken by a new report, and by an
// unplug, with an error. Plain descriptors: the point is the files.
class VirtualFiles : public ::testing::Test {
protected:
    // The device file of the interface with this serial.
    static std::string path_of(const wchar_t *serial) {
        std::string path;
        hid_device_info *devices = hid_enumerate(0, 0);
        for (const hid_device_info *d = devices; d != nullptr; d = d->next) {
            if (d->serial_number != nullptr && std::wcscmp(d->serial_number, serial) == 0) path = d->path;
        }
        hid_free_enumeration(devices);
        return path;
    }

    // Runs wait on a thread named name, and returns once it is asleep in the
    // kernel function whose name holds kernel_function.
    static std::future<int> asleep(const char *name, const char *kernel_function, std::function<int()> wait) {
        auto result = std::async(std::launch::async, [name, wait] {
            pthread_setname_np(pthread_self(), name);
            return wait();
        });
        EXPECT_TRUE(eventually([&] { return test::thread_waits_in(getpid(), name, kernel_function); })) << name;
        return result;
    }
};

// Where the kernel keeps a thread that waits for a FUSE read's answer, and a poller.
constexpr const char *kReadWait = "request_wait_answer";
constexpr const char *kPollWait = "poll";

int blocking_read(int fd) {
    std::uint8_t report[64];
    const ssize_t got = ::read(fd, report, sizeof report);
    return got < 0 ? -errno : static_cast<int>(got);
}

int poll_in(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 60'000) == 1 ? entry.revents : 0;
}

// Reads whatever the file holds, without waiting.
void empty_queue(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::uint8_t report[64];
    while (::read(fd, report, sizeof report) > 0) {
    }
    ::fcntl(fd, F_SETFL, flags);
}

TEST_F(VirtualFiles, ANewReportWakesWaitingReadersAndPollersAndAnUnplugWakesThemWithAnError) {
    const std::string path = path_of(L"SECONDIDENTITY01");
    ASSERT_FALSE(path.empty());
    const int reading = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    const int polling = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    ASSERT_GE(polling, 0);

    auto reader = asleep("vif-read", kReadWait, [&] { return blocking_read(reading); });
    auto poller = asleep("vif-poll", kPollWait, [&] { return poll_in(polling); });
    ASSERT_TRUE(simulator.input("#1", counting_frame(1), true));  // 16 reports on each file
    EXPECT_EQ(reader.get(), 33);
    EXPECT_EQ(poller.get(), POLLIN);

    empty_queue(reading);
    empty_queue(polling);
    reader = asleep("vif-read", kReadWait, [&] { return blocking_read(reading); });
    poller = asleep("vif-poll", kPollWait, [&] { return poll_in(polling); });
    ASSERT_TRUE(simulator.unplug("#1"));
    EXPECT_EQ(reader.get(), -EIO);
    EXPECT_EQ(poller.get() & (POLLERR | POLLHUP), POLLERR | POLLHUP);
    ::close(reading);
    ::close(polling);
    ASSERT_TRUE(simulator.plug("#1"));
}

}  // namespace
