// The worker's cycle: output change detection, mode reports, input draining
// and the notifications, as seen at the simulated device.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "link_fixture.hpp"

namespace {

using test::commands;
using test::input_block;
using test::kInputEvent;
using test::NotificationLog;
using test::ParkedWorker;

class Worker : public test::LinkTest {
protected:
    // NotificationLog is one instance for the whole process, so events of an earlier test have to
    // go before this one counts its own.
    void SetUp() override {
        LinkTest::SetUp();
        NotificationLog::instance().clear();
    }
};

TEST_F(Worker, FirstCycleSendsAll16BlocksOfAZeroFrameAfterTheOpeningModeReport) {
    open();
    const auto reports = sim::written(device_);
    // The opening mode report 0x10 comes first and 16 block reports follow, 17 in all. They are
    // read with no wait, so the test relies on open() returning after the first cycle's writes.
    std::vector<int> expected{0x10};
    for (int b : test::first_cycle_commands()) expected.push_back(b);
    EXPECT_EQ(commands(reports), expected);
    EXPECT_EQ(reports[0][2], 0);  // mode 0
    for (const auto &report : reports) EXPECT_EQ(report.size(), 34u);
    EXPECT_EQ(test::device_frame(reports), test::Frame{});
}

struct ChangeCase {
    const char *name;
    std::vector<std::pair<std::size_t, std::uint8_t>> writes;  // applied in order while parked
    std::vector<int> expected_blocks;
    friend void PrintTo(const ChangeCase &c, std::ostream *out) { *out << c.name; }
};

class OutputChanges : public Worker, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(OutputChanges, SendExactlyTheChangedBlocksInAscendingOrder) {
    open();
    set_out(40, 9);  // block 1 already holds a non-zero value
    // The 18 are the 17 opening reports plus one for block 1 (40 / 32 = 1). Waiting for that last
    // one before clearing keeps it out of the case's own count.
    ASSERT_TRUE(sim::wait_for_writes(device_, 18));
    sim::clear_written(device_);
    {
        // Parking lets the worker see only the end state of the writes. With the worker running,
        // byte 40 could go out as 1 before it is set back to 9, and the case expecting nothing
        // would fail.
        ParkedWorker parked(slot());
        for (auto [index, value] : GetParam().writes) set_out(index, value);
    }
    wait_cycles(3);
    const auto reports = sim::written(device_);
    EXPECT_EQ(commands(reports), GetParam().expected_blocks);
    test::Frame expected{};
    ReadDmxFrame(out_.data(), 0, expected.data(), expected.size());
    for (const auto &report : reports) {
        // The data begin at index 2 of the report and at block * 32 in the frame: block 9 covers
        // bytes 288 to 319, byte 300 among them.
        EXPECT_TRUE(std::equal(report.begin() + 2, report.end(), expected.begin() + report[1] * 32));
    }
}

// Expected blocks are index / 32: 400 gives 12, 100 gives 3, 511 gives 15, and 64, 80 and 95 all
// give 2. The names become part of the test names, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputChanges,
    ::testing::Values(
        ChangeCase{"byte300_is_block9", {{300, 1}}, {9}},
        ChangeCase{"blocks12_and_3_go_out_3_first", {{400, 1}, {100, 2}}, {3, 12}},
        ChangeCase{"changed_and_changed_back_sends_nothing", {{40, 1}, {40, 9}}, {}},
        ChangeCase{"last_byte_is_block15", {{511, 0xFF}}, {15}},
        ChangeCase{"whole_block_counts_once", {{64, 1}, {95, 1}, {80, 1}}, {2}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Worker, NullOutputFrameSendsNoBlockReports) {
    open(nullptr, in_.data());
    wait_cycles(5);
    EXPECT_EQ(commands(sim::written(device_)), std::vector<int>{0x10});
}

TEST_F(Worker, NullInputFrameNeverReads) {
    RegisterInputChangeNotification(NotificationLog::on_input);
    open(out_.data(), nullptr);
    sim::queue_input(device_, input_block(1, 7));
    for (std::uint8_t value = 1; value <= 3; ++value) {  // three cycles that surely ran
        const std::size_t before = sim::written(device_).size();
        // Each value differs from the one before, so a new block 0 report proves that a cycle has
        // run without touching the queued input.
        set_out(0, value);
        ASSERT_TRUE(sim::wait_for_writes(device_, before + 1));
    }
    EXPECT_EQ(sim::reads_on(device_), 0);
    EXPECT_EQ(sim::pending_input(device_), 1u);
    EXPECT_TRUE(NotificationLog::instance().events().empty());
}

TEST_F(Worker, ModeReportPrecedesThatCyclesBlocks) {
    open();
    sim::clear_written(device_);
    std::thread setter;
    {
        ParkedWorker parked(slot());
        set_out(0, 1);
        // The call blocks until the worker answers, so it needs its own thread. Waiting below for
        // mode_request to be 6 makes sure that the request and the frame change are both there
        // when the worker resumes. The join has to follow the unparking, or it would never end.
        setter = std::thread([&] { EXPECT_EQ(SetInterfaceMode(serial_.data(), 6), 1); });
        // SetInterfaceMode cannot return while the worker is parked.
        ASSERT_TRUE(test::eventually([&] { return corvane::load_shared(slot().mode_request) == 6; }));
    }
    setter.join();
    EXPECT_EQ(slot().mode_current, 6);
    ASSERT_TRUE(sim::wait_for_writes(device_, 2));
    const auto reports = sim::written(device_);
    EXPECT_EQ(commands(reports), (std::vector<int>{0x10, 0}));
    EXPECT_EQ(reports[0][2], 6);
}

TEST_F(Worker, ModeAlreadyInForceSendsNothing) {
    open();
    sim::clear_written(device_);
    EXPECT_EQ(SetInterfaceMode(serial_.data(), 0), 1);
    ASSERT_EQ(SetInterfaceMode(serial_.data(), 200), 1);
    EXPECT_EQ(SetInterfaceMode(serial_.data(), 200), 1);
    wait_cycles(3);
    const auto reports = sim::written(device_);
    ASSERT_EQ(commands(reports), std::vector<int>{0x10});
    EXPECT_EQ(reports[0][2], 200);
}

TEST_F(Worker, InputBlocksAreStoredAndNotifiedInOrderThenOneInputNotification) {
    RegisterInputChangeNotification(NotificationLog::on_input);
    RegisterInputChangeBlockNotification(NotificationLog::on_block);
    open();
    {
        // Both blocks are queued before the worker runs again, so one cycle can drain them. Read
        // in two cycles, they would bring two input notifications.
        ParkedWorker parked(slot());
        sim::queue_input(device_, input_block(2, 0x22));
        sim::queue_input(device_, input_block(5, 0x55));
    }
    ASSERT_TRUE(test::eventually([&] { return NotificationLog::instance().events().size() >= 3; }));
    wait_cycles(2);
    EXPECT_EQ(NotificationLog::instance().events(), (std::vector<int>{2, 5, kInputEvent}));
    const test::Frame in = read_in();
    for (std::size_t i = 0; i < in.size(); ++i) {
        const std::uint8_t expected = i / 32 == 2 ? 0x22 : i / 32 == 5 ? 0x55 : 0;
        ASSERT_EQ(in[i], expected) << "byte " << i;
    }
}

TEST_F(Worker, ShortReadsAndBlockNumbersAbove15AreDropped) {
    RegisterInputChangeNotification(NotificationLog::on_input);
    RegisterInputChangeBlockNotification(NotificationLog::on_block);
    open();
    {
        ParkedWorker parked(slot());
        sim::queue_input(device_, sim::Report(32, 0x11));  // one byte short
        // A full input report is 33 bytes, the block number and 32 of data. Block 16 would start
        // at 16 * 32 = 512, just past the frame's last byte, 511.
        sim::queue_input(device_, input_block(16, 0x16));
        sim::queue_input(device_, input_block(255, 0xFF));
    }
    ASSERT_TRUE(test::eventually([&] { return sim::pending_input(device_) == 0; }));
    wait_cycles(2);
    EXPECT_TRUE(NotificationLog::instance().events().empty());  // nothing accepted, nothing called
    EXPECT_EQ(read_in(), test::Frame{});

    {
        ParkedWorker parked(slot());
        sim::queue_input(device_, sim::Report(1, 0x00));
        sim::queue_input(device_, input_block(15, 0xAB));  // reading goes on after a drop
    }
    ASSERT_TRUE(test::eventually([&] { return NotificationLog::instance().events().size() >= 2; }));
    wait_cycles(2);
    EXPECT_EQ(NotificationLog::instance().events(), (std::vector<int>{15, kInputEvent}));
    EXPECT_EQ(read_in()[480], 0xAB);
    EXPECT_EQ(read_in()[511], 0xAB);
}

// The callback runs on a worker's thread while the test reads the list, so every access takes the
// mutex.
std::mutex link_inputs_mutex;
std::vector<std::string> link_inputs;
void on_link_input(const char *serial) {
    std::lock_guard lock(link_inputs_mutex);
    // The length 16 is given, so no terminator is needed in serial.
    link_inputs.emplace_back(serial, 16);
}

TEST_F(Worker, LinkInputNotificationNamesTheLinkBesideTheInputNotification) {
    RegisterInputChangeNotification(NotificationLog::on_input);
    RegisterLinkInputNotification(on_link_input);
    {
        std::lock_guard lock(link_inputs_mutex);
        link_inputs.clear();
    }
    open();
    const sim::DeviceId other = attach(L"LINKTEST00000002");
    test::Frame other_out{}, other_in{};
    ASSERT_EQ(OpenLink("LINKTEST00000002", other_out.data(), other_in.data()), 1);
    sim::queue_input(other, input_block(4, 0x44));
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(link_inputs_mutex);
        return !link_inputs.empty();
    }));
    {
        std::lock_guard lock(link_inputs_mutex);
        EXPECT_EQ(link_inputs, std::vector<std::string>{"LINKTEST00000002"});
    }
    // There is no wait here: the test counts on the input notification having been made before the
    // link notification it waited for.
    EXPECT_EQ(NotificationLog::instance().events(), std::vector<int>{kInputEvent});
    UnregisterLinkInputNotification();
    // Its frames live in this body: the link closes before they go.
    EXPECT_EQ(CloseLink("LINKTEST00000002"), 1);
}

}  // namespace
