// Opening and closing links, the mode handshake, and the single-interface calls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "link_fixture.hpp"
#include "process.hpp"

// Test seam: the driver's pthread_create goes through here (linked with
// --wrap=pthread_create) so a test can make it fail.
std::atomic<bool> fail_next_thread_start{false};
// With the linker's --wrap option, references to pthread_create go to the __wrap_ function and
// __real_pthread_create resolves to the library's own. Both names need C linkage, because the
// linker matches them unmangled.
extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                                     void *(*start)(void *), void *argument) {
    // The exchange reads and clears the flag in one step, so setting it once fails a single thread
    // start and the next one goes through. pthread_create reports failure by its return value
    // rather than through errno, so the wrapper returns EAGAIN the same way.
    if (fail_next_thread_start.exchange(false)) return EAGAIN;
    return __real_pthread_create(thread, attributes, start, argument);
}

namespace {

using test::commands;
using test::serial;
using test::Serial;

// Four letters and a twelve-digit number make the 16 characters of a serial: i = 5 gives
// LINK100000000005. The large base keeps the number of digits the same for every i used here.
std::string serial_text(int i) {
    std::string text = "LINK" + std::to_string(100000000000 + i);
    return text;
}
// Widens character by character, which is enough for the plain ASCII serials used here.
std::wstring wide(const std::string &text) { return std::wstring(text.begin(), text.end()); }

class Link : public test::LinkTest {};

TEST_F(Link, OpenSendsModeZeroAndFillsTheSlot) {
    open();
    const int index = find_dev(serial_.data());
    // The first link opened takes slot 0; other tests here read open_devices[0] on that ground.
    ASSERT_EQ(index, 0);
    const OpenDevice &s = open_devices[index];
    EXPECT_EQ(s.dmx_out, out_.data());
    EXPECT_EQ(s.dmx_in, in_.data());
    EXPECT_EQ(s.mode_current, 0);
    const auto reports = sim::written(device_);
    // open() has waited for 17 writes, the mode report and 16 blocks, so the front entry shows
    // that the mode went out ahead of any block.
    EXPECT_EQ(reports.front(), test::as_sim(corvane::mode_report(0)));
    EXPECT_EQ(sim::calls().set_nonblocking, 1);
    EXPECT_EQ(GetLinkState(serial_.data()), CORVANE_LINK_OPEN);
    EXPECT_EQ(GetLastOpenError(), 0);
}

TEST_F(Link, OpeningAnOpenSerialChangesNothingAndCallsNoHidapi) {
    open();
    // Frames of its own for the second call, so that the pointer checks below would show a slot
    // that had been redirected to them.
    test::Frame other_out{}, other_in{};
    const sim::CallCounts before = sim::calls();
    const auto written_before = sim::written(device_).size();
    EXPECT_EQ(OpenLink(serial_.data(), other_out.data(), other_in.data()), 1);
    EXPECT_EQ(sim::calls().open, before.open);
    EXPECT_EQ(sim::calls().write, before.write);
    EXPECT_EQ(slot().dmx_out, out_.data());
    EXPECT_EQ(slot().dmx_in, in_.data());
    EXPECT_EQ(sim::written(device_).size(), written_before);
}

TEST_F(Link, OpenFailuresLeaveTheTableAsItWasAndSayWhy) {
    const sim::DeviceId refusing = attach(L"REFUSING00000001");
    // The device stays attached and only its opening fails, which separates this case from the
    // serial that is not attached at all.
    sim::fail_open(refusing, true);
    EXPECT_EQ(OpenLink("REFUSING00000001", out_.data(), in_.data()), 0);
    EXPECT_EQ(GetLastOpenError(), EIO);  // attached, and its node not closed to us
    EXPECT_EQ(OpenLink("NOTATTACHED00001", out_.data(), in_.data()), 0);
    EXPECT_EQ(GetLastOpenError(), ENODEV);
    EXPECT_EQ(OpenLink(NO_DEV, out_.data(), in_.data()), 0);
    EXPECT_EQ(GetLastOpenError(), EINVAL);
    // find_dev finds a free slot under NO_DEV, so 0 means the refused opens left slot 0 free.
    EXPECT_EQ(find_dev(NO_DEV), 0);
    char list[CORVANE_LIST_SIZE];
    GetAllOpenedInterfaces(list);
    // A list that begins with the terminator holds no serials.
    EXPECT_EQ(std::string(list, 16), CORVANE_LIST_TERMINATOR);
    EXPECT_EQ(GetLinkState("REFUSING00000001"), CORVANE_LINK_NOT_OPEN);
}

TEST_F(Link, FirstIdentityIsPreferredWhenBothHaveTheSerial) {
    // Attached ahead of the preferred identity, so that picking whichever device the bus lists
    // first would open the wrong one.
    const sim::DeviceId second = attach(L"BOTHIDENTITIES01", 0x16C0, 0x088B);
    const sim::DeviceId first = attach(L"BOTHIDENTITIES01", 0x04B4, 0x0F1F);
    ASSERT_EQ(OpenLink("BOTHIDENTITIES01", nullptr, nullptr), 1);
    EXPECT_TRUE(sim::is_open(first));
    EXPECT_FALSE(sim::is_open(second));
}

// A lookup of NO_DEV does find a free slot, so each call has to refuse this serial itself or it
// would act on a slot without a worker or device.
TEST_F(Link, NoDevSerialNeverReachesAFreeSlot) {
    attach(std::wstring(16, L'\0'));  // a device cannot be named by 16 zero bytes anyway
    const sim::CallCounts before = sim::calls();
    const std::int32_t free_slot_control = open_devices[0].control;
    EXPECT_EQ(OpenLink(NO_DEV, out_.data(), in_.data()), 0);
    EXPECT_EQ(CloseLink(NO_DEV), 0);
    EXPECT_EQ(SetInterfaceMode(NO_DEV, 6), 0);
    EXPECT_EQ(SetInterfaceAdvTxConfig(NO_DEV, 1, 2, 3, 4, 5, 6, 7), 0);
    EXPECT_EQ(StoreInterfaceAdvTxConfig(NO_DEV), 0);
    // The total covers every counted hidapi call, so the refusals must come before any device is
    // looked for or touched.
    EXPECT_EQ(sim::calls().total(), before.total());
    EXPECT_EQ(open_devices[0].control, free_slot_control);
    EXPECT_EQ(find_dev(NO_DEV), 0);  // still free
}

TEST_F(Link, UnknownSerialIsRefusedByEveryCall) {
    open();
    sim::clear_written(device_);
    const Serial unknown = serial("UNKNOWN000000001");
    EXPECT_EQ(CloseLink(unknown.data()), 0);
    EXPECT_EQ(SetInterfaceMode(unknown.data(), 3), 0);
    EXPECT_EQ(SetInterfaceAdvTxConfig(unknown.data(), 1, 2, 3, 4, 5, 6, 7), 0);
    EXPECT_EQ(StoreInterfaceAdvTxConfig(unknown.data()), 0);
    EXPECT_EQ(GetLinkState(unknown.data()), CORVANE_LINK_NOT_OPEN);
    EXPECT_EQ(find_dev(unknown.data()), -1);
    // The open link was not touched by any of them.
    EXPECT_EQ(corvane::load_shared(slot().mode_request), 0);
    // A request that had reached the open link would show in its mode request, its control word or
    // the reports written since the clear.
    EXPECT_EQ(corvane::load_shared(slot().control), LINK_RUN);
    EXPECT_TRUE(sim::written(device_).empty());
}

TEST_F(Link, ThreadStartFailureClosesTheDeviceAndFreesTheSlot) {
    const sim::DeviceId device = attach(L"NOTHREAD00000001");
    // Taken by the next thread start in the process. By then the device is already open, so the
    // failure has to undo both the open handle and the claimed slot.
    fail_next_thread_start = true;
    EXPECT_EQ(OpenLink("NOTHREAD00000001", out_.data(), in_.data()), 0);
    EXPECT_EQ(GetLastOpenError(), EAGAIN);
    EXPECT_FALSE(sim::is_open(device));
    EXPECT_EQ(find_dev("NOTHREAD00000001"), -1);
    EXPECT_EQ(OpenLink("NOTHREAD00000001", out_.data(), in_.data()), 1);  // a later try works
    EXPECT_EQ(CloseLink("NOTHREAD00000001"), 1);
}

TEST_F(Link, ThirtyTwoLinksAndA33rdRefusedWithoutHidapi) {
    // One device more than the table has slots: the 33rd is attached too, so its refusal comes
    // from the full table and not from a missing device.
    for (int i = 0; i < 33; ++i) attach(wide(serial_text(i)));
    for (int i = 0; i < 32; ++i) ASSERT_EQ(OpenLink(serial_text(i).c_str(), nullptr, nullptr), 1) << i;
    const sim::CallCounts before = sim::calls();
    EXPECT_EQ(OpenLink(serial_text(32).c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(GetLastOpenError(), EMFILE);
    // A full table does not get in the way of a serial that already has a link: the call succeeds
    // and changes nothing.
    EXPECT_EQ(OpenLink(serial_text(5).c_str(), nullptr, nullptr), 1);  // already open
    EXPECT_EQ(sim::calls().total(), before.total());
    EXPECT_EQ(CloseAllLinks(), 1);
    // These links were opened without an input frame, so each has one handle and 32 links give 32
    // closes.
    EXPECT_EQ(sim::calls().close, 32);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(find_dev(serial_text(i).c_str()), -1);
}

TEST_F(Link, CloseStopsTheWorkerClosesTheDeviceAndFreesTheSlot) {
    open();
    ASSERT_EQ(test::worker_threads(), 1);
    EXPECT_EQ(CloseLink(serial_.data()), 1);
    EXPECT_FALSE(sim::is_open(device_));
    EXPECT_EQ(find_dev(serial_.data()), -1);
    EXPECT_EQ(open_devices[0].control, LINK_CLOSED);
    EXPECT_EQ(GetLinkState(serial_.data()), CORVANE_LINK_NOT_OPEN);
    const auto count = sim::written(device_).size();
    const int reads = sim::reads_on(device_);
    // Changes block 0 after the close; a worker still running would find the change and send it.
    set_out(0, 1);
    // Once the worker's thread has ended, nothing can send any more.
    ASSERT_TRUE(test::eventually([] { return test::worker_threads() == 0; }));
    EXPECT_EQ(sim::written(device_).size(), count);
    EXPECT_EQ(sim::reads_on(device_), reads);
    EXPECT_EQ(CloseLink(serial_.data()), 0);
}

TEST_F(Link, CloseWhileParkedRunsOneMoreCycleThenEnds) {
    open();
    sim::clear_written(device_);
    // Parks the worker by hand: the test stores the request and the worker answers with
    // LINK_PAUSED once it has stopped between cycles. Changing the frame before that answer could
    // let an ordinary cycle send the byte.
    corvane::store_shared(slot().control, std::int32_t{LINK_PAUSE_REQUEST});
    ASSERT_TRUE(test::eventually([&] { return corvane::load_shared(slot().control) == LINK_PAUSED; }));
    set_out(33, 5);
    EXPECT_EQ(CloseLink(serial_.data()), 1);
    // Byte 33 lies in block 33 / 32 = 1. The worker was parked when it changed, so this one report
    // must come from the cycle run during the close.
    EXPECT_EQ(commands(sim::written(device_)), std::vector<int>{1});
    EXPECT_FALSE(sim::is_open(device_));
}

TEST_F(Link, CloseOfAnUnpluggedDeviceCompletes) {
    open();
    sim::unplug(device_);
    // Gives the worker output to send to the missing device, so the close is tried after the link
    // has met the failure.
    set_out(0, 1);
    wait_cycles(2);
    EXPECT_EQ(CloseLink(serial_.data()), 1);
    EXPECT_FALSE(sim::is_open(device_));
}

TEST_F(Link, ReopenStartsFresh) {
    open();
    set_out(0, 7);
    // Leaves the link in a mode other than 0, so that a mode carried over into the reopened link
    // would show.
    ASSERT_EQ(SetInterfaceMode(serial_.data(), 6), 1);
    ASSERT_EQ(CloseLink(serial_.data()), 1);
    sim::clear_written(device_);
    ASSERT_EQ(OpenLink(serial_.data(), out_.data(), in_.data()), 1);
    ASSERT_TRUE(sim::wait_for_writes(device_, 17));
    const auto reports = sim::written(device_);
    // commands() takes byte 1 of each report: 0x10 for the mode report, then block numbers 0 to
    // 15.
    std::vector<int> expected{0x10};
    for (int b : test::first_cycle_commands()) expected.push_back(b);
    EXPECT_EQ(commands(reports), expected);
    EXPECT_EQ(reports[0][2], 0);
    EXPECT_EQ(slot().mode_current, 0);
    EXPECT_EQ(corvane::load_shared(slot().control), LINK_RUN);
    // The frame belongs to the caller and outlives the link, so the 7 stored before the close is
    // sent again in the first cycle.
    EXPECT_EQ(test::device_frame(reports)[0], 7);
}

TEST_F(Link, CloseAllLinksClosesInSlotOrder) {
    EXPECT_EQ(CloseAllLinks(), 1);  // none open
    for (int i = 0; i < 6; ++i) attach(wide(serial_text(i)));
    for (int i = 0; i < 6; ++i) ASSERT_EQ(OpenLink(serial_text(i).c_str(), nullptr, nullptr), 1);
    // Leaves links in slots 2 and 5 with free slots around them, so CloseAllLinks must step over
    // gaps and not stop at the first one.
    for (int i : {0, 1, 3, 4}) ASSERT_EQ(CloseLink(serial_text(i).c_str()), 1);
    EXPECT_EQ(CloseAllLinks(), 1);
    EXPECT_EQ(find_dev(serial_text(2).c_str()), -1);
    EXPECT_EQ(find_dev(serial_text(5).c_str()), -1);
    // Four single closes and the two from CloseAllLinks, at one handle per link without input.
    EXPECT_EQ(sim::calls().close, 6);
}

TEST_F(Link, OpenInterfaceAndCloseInterfacePickTheRightLink) {
    EXPECT_EQ(OpenInterface(out_.data(), in_.data(), 6), 0);  // nothing connected
    EXPECT_EQ(CloseInterface(), 0);                           // nothing open

    // OpenInterface takes the first interface the bus lists, whichever identity it has, while
    // OpenLink prefers one identity for a given serial.
    const sim::DeviceId second = attach(L"SINGLESECOND0001", 0x16C0, 0x088B);
    const sim::DeviceId first = attach(L"SINGLEFIRST00001");
    ASSERT_EQ(OpenInterface(out_.data(), in_.data(), 6), 1);
    EXPECT_TRUE(sim::is_open(second));  // listed first by the bus
    EXPECT_FALSE(sim::is_open(first));
    EXPECT_EQ(open_devices[0].mode_current, 6);

    test::Frame other{};
    const auto writes = sim::written(second).size();
    EXPECT_EQ(OpenInterface(other.data(), nullptr, 9), 1);  // a link is open: nothing happens
    EXPECT_FALSE(sim::is_open(first));
    EXPECT_EQ(open_devices[0].mode_current, 6);
    EXPECT_EQ(open_devices[0].dmx_out, out_.data());

    // The reopening that follows ends with SINGLESECOND0001 in slot 0 and SINGLEFIRST00001, opened
    // last, in slot 1. CloseInterface then has to close the lowest open slot and not the newest
    // link.
    ASSERT_EQ(OpenLink("SINGLEFIRST00001", nullptr, nullptr), 1);  // slot 1
    ASSERT_EQ(CloseLink("SINGLESECOND0001"), 1);
    ASSERT_EQ(OpenLink("SINGLESECOND0001", nullptr, nullptr), 1);  // slot 0 again
    ASSERT_EQ(CloseLink("SINGLEFIRST00001"), 1);
    ASSERT_EQ(OpenLink("SINGLEFIRST00001", nullptr, nullptr), 1);  // slot 1
    EXPECT_EQ(CloseInterface(), 1);
    EXPECT_EQ(find_dev("SINGLESECOND0001"), -1);
    EXPECT_EQ(find_dev("SINGLEFIRST00001"), 1);
    EXPECT_GE(sim::written(second).size(), writes);
}

TEST_F(Link, RepeatedOpenAndCloseLeavesNoThreadBehind) {
    attach(L"REPEATED00000001");
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(OpenLink("REPEATED00000001", out_.data(), in_.data()), 1);
        ASSERT_EQ(CloseLink("REPEATED00000001"), 1);
    }
    // Polled, so that a worker still ending when the last CloseLink returns is not counted as left
    // behind.
    EXPECT_TRUE(test::eventually([] { return test::worker_threads() == 0; }))
        << test::worker_threads() << " workers left";
    // Equal counts mean that no handle leaked, neither the worker's nor the input reader's, in any
    // of the 300 rounds.
    EXPECT_EQ(sim::calls().open, sim::calls().close);
}

}  // namespace
