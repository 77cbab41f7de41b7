// Input and loss reach a link at once, in both modes: with the cycle
// lengthened to an hour, only the link's reader can bring them. An
// event-driven link sleeps while nothing happens, and the reader hands every
// report over exactly once, however busy the worker is with output.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "link_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using test::input_block;
using test::kInputEvent;
using test::NotificationLog;

enum class Mode { kTimed, kEventDriven };

std::string mode_name(const ::testing::TestParamInfo<Mode> &info) {
    return info.param == Mode::kTimed ? "Timed" : "EventDriven";
}

// What the notifications saw, on which thread.
struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int, std::uint8_t>> blocks;  // block, its first byte in the input frame
    std::vector<std::string> input_threads;
    std::vector<int> writes_at_loss;  // hid_write calls made when the lost notification came
    const std::uint8_t *frame = nullptr;
};
Seen seen;

std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

void on_block(int block) {
    NotificationLog::on_block(block);
    std::lock_guard lock(seen.mutex);
    seen.blocks.emplace_back(block, corvane::load_frame_byte(seen.frame, static_cast<std::size_t>(block) * 32));
}

void on_input() {
    NotificationLog::on_input();
    std::lock_guard lock(seen.mutex);
    seen.input_threads.push_back(thread_name());
}

void on_lost(const char *) {
    const int writes = sim::calls().write;
    std::lock_guard lock(seen.mutex);
    seen.writes_at_loss.push_back(writes);
}

class EventInput : public test::LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        NotificationLog::instance().clear();
        std::lock_guard lock(seen.mutex);
        seen.blocks.clear();
        seen.input_threads.clear();
        seen.writes_at_loss.clear();
        seen.frame = in_.data();
        RegisterInputChangeNotification(on_input);
        RegisterInputChangeBlockNotification(on_block);
        RegisterLinkLostNotification(on_lost);
    }
    void TearDown() override {
        LinkTest::TearDown();
        corvane::set_cycle_limit(corvane::kCycle);
    }

    std::vector<int> events() { return NotificationLog::instance().events(); }
    bool reader_waits() { return sim::waiting_reads(device_) == 1; }
};

class BothModes : public EventInput, public ::testing::WithParamInterface<Mode> {
protected:
    // Opens the link in the mode under test with no timed cycle to come, and
    // waits until the worker has run the cycle the mode switch brings and the
    // reader waits for a report.
    void open_sleeping() {
        corvane::set_cycle_limit(1h);
        open();
        ASSERT_EQ(SetLinkEventDriven(serial_.data(), GetParam() == Mode::kEventDriven), 1);
        ASSERT_TRUE(test::eventually([&] { return worker_cycles() >= 2 && reader_waits(); }));
    }
};

INSTANTIATE_TEST_SUITE_P(Modes, BothModes, ::testing::Values(Mode::kTimed, Mode::kEventDriven), mode_name);

TEST_P(BothModes, InputArrivesWithoutATimedCycleAndIsNotifiedOnTheWorker) {
    open_sleeping();
    sim::queue_input(device_, input_block(3, 0x33));
    ASSERT_TRUE(test::eventually([&] { return events().size() >= 2; }));
    EXPECT_EQ(events(), (std::vector<int>{3, kInputEvent}));
    EXPECT_EQ(read_in()[3 * 32], 0x33);
    EXPECT_EQ(read_in()[3 * 32 + 31], 0x33);
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.input_threads, std::vector<std::string>{"corvane-link"});
}

TEST_P(BothModes, ABurstQueuedAtOnceGivesOneInputNotification) {
    open_sleeping();
    std::vector<sim::Report> burst;
    for (std::uint8_t b = 0; b < 16; ++b) burst.push_back(input_block(b, static_cast<std::uint8_t>(0xA0 + b)));
    sim::queue_inputs(device_, burst);
    // The reader waits again once the worker has handed its handle back,
    // that is once the whole burst is done with.
    ASSERT_TRUE(test::eventually([&] { return events().size() >= 17 && reader_waits(); }));
    std::vector<int> expected = test::first_cycle_commands();
    expected.push_back(kInputEvent);
    EXPECT_EQ(events(), expected);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(read_in()[i], 0xA0 + i / 32) << "byte " << i;
}

TEST_P(BothModes, AnUnplugWakesTheLinkAndMarksItLostWithoutAWrite) {
    open_sleeping();
    const int writes = sim::calls().write;
    sim::unplug(device_);
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(seen.mutex);
        return !seen.writes_at_loss.empty();
    }));
    EXPECT_EQ(GetLinkState(serial_.data()), CORVANE_LINK_LOST);
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.writes_at_loss, std::vector<int>{writes});  // nothing was written to find out
}

// After a failed read the reader waits; once a try finds the device again
// the link is open and input flows as before.
TEST_P(BothModes, AfterReadsFailedAndRecoveredInputFlowsAgain) {
    open_sleeping();
    sim::fail_reads(device_, true);
    ASSERT_TRUE(test::eventually([&] { return GetLinkState(serial_.data()) == CORVANE_LINK_LOST; }));
    sim::fail_reads(device_, false);
    ASSERT_TRUE(test::eventually([&] { return GetLinkState(serial_.data()) == CORVANE_LINK_OPEN; }));
    sim::queue_input(device_, input_block(7, 0x77));
    EXPECT_TRUE(test::eventually([&] { return read_in()[7 * 32] == 0x77; }));
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.writes_at_loss.size(), 1u);
}

// Output keeps the worker busy, in every cycle, while bursts of reports
// arrive: each one is stored and notified once, in order. Between bursts
// the device's queue empties, so that hidraw's limit drops nothing.
TEST_P(BothModes, EveryReportIsDeliveredOnceWhileOutputKeepsTheWorkerBusy) {
    open();
    ASSERT_EQ(SetLinkEventDriven(serial_.data(), GetParam() == Mode::kEventDriven), 1);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::uint8_t value = 0; !stop; ++value) WriteDmxFrame(out_.data(), value, &value, 1);
    });
    std::mt19937 random(2024);
    std::vector<std::pair<int, std::uint8_t>> queued;
    std::uint8_t fill = 0;
    for (int burst = 0; burst < 150; ++burst) {
        std::vector<sim::Report> reports;
        for (std::size_t n = 1 + random() % 16; n > 0; --n) {
            const auto block = static_cast<std::uint8_t>(random() % 16);
            reports.push_back(input_block(block, ++fill));
            queued.emplace_back(block, fill);
        }
        sim::queue_inputs(device_, reports);
        ASSERT_TRUE(test::eventually([&] { return sim::pending_input(device_) == 0; }));
    }
    ASSERT_TRUE(test::eventually([&] {
        std::lock_guard lock(seen.mutex);
        return seen.blocks.size() >= queued.size();
    }));
    stop = true;
    writer.join();
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.blocks, queued);
}

// Another link's timed cycles serve as the clock that shows one link asleep.
class EventDriven : public EventInput {
protected:
    sim::DeviceId clock_device_{};
    test::Frame clock_out_{};

    void SetUp() override {
        EventInput::SetUp();
        clock_device_ = attach(L"CLOCKLINK0000001");
        ASSERT_EQ(OpenLink("CLOCKLINK0000001", clock_out_.data(), nullptr), 1);
    }
    std::uint64_t clock_cycles() { return corvane::control_of(open_devices[find_dev("CLOCKLINK0000001")]).cycles.load(); }
    void let_cycles_pass(std::uint64_t count) {
        const std::uint64_t start = clock_cycles();
        ASSERT_TRUE(test::eventually([&] { return clock_cycles() >= start + count; }));
    }
    // Opens the link event-driven and waits until it sleeps: no cycle of its
    // own while the clock link runs two.
    void open_event_driven() {
        open();
        ASSERT_EQ(SetLinkEventDriven(serial_.data(), 1), 1);
        ASSERT_TRUE(test::eventually([&] {
            const std::uint64_t before = worker_cycles();
            const std::uint64_t clock = clock_cycles();
            return test::eventually([&] { return clock_cycles() >= clock + 2; }) && worker_cycles() == before;
        }));
        ASSERT_TRUE(reader_waits()) << sim::waiting_reads(device_) << " reads " << sim::reads_on(device_);
    }
};

TEST_F(EventDriven, AnIdleLinkRunsNoCycleAndEachWriteBringsOne) {
    open_event_driven();
    const std::uint64_t cycles = worker_cycles();
    let_cycles_pass(20);
    EXPECT_EQ(worker_cycles(), cycles);

    sim::clear_written(device_);
    set_out(100, 1);
    ASSERT_TRUE(sim::wait_for_writes(device_, 1));
    ASSERT_TRUE(test::eventually([&] { return worker_cycles() >= cycles + 1; }));
    let_cycles_pass(5);
    EXPECT_EQ(worker_cycles(), cycles + 1);
    EXPECT_EQ(test::commands(sim::written(device_)), std::vector<int>{3});
}

// Frame memory written directly waits for the next wake on an event-driven
// link; back in the default mode the timed cycles find it again.
TEST_F(EventDriven, FrameMemoryWrittenDirectlyWaitsForAWakeUntilTheLinkLeavesTheMode) {
    open_event_driven();
    sim::clear_written(device_);
    corvane::store_frame_byte(out_.data(), 300, 0x5A);  // block 9, no wake
    let_cycles_pass(20);
    EXPECT_TRUE(sim::written(device_).empty());
    set_out(0, 1);  // the wake sends both
    ASSERT_TRUE(sim::wait_for_writes(device_, 2));
    EXPECT_EQ(test::commands(sim::written(device_)), (std::vector<int>{0, 9}));

    ASSERT_EQ(SetLinkEventDriven(serial_.data(), 0), 1);
    sim::clear_written(device_);
    corvane::store_frame_byte(out_.data(), 511, 0xA5);
    ASSERT_TRUE(sim::wait_for_writes(device_, 1));
    EXPECT_EQ(test::commands(sim::written(device_)), std::vector<int>{15});
}

TEST_F(EventDriven, ModeOfAnUnknownLinkIsRefused) {
    EXPECT_EQ(SetLinkEventDriven("UNKNOWN000000001", 1), 0);
    EXPECT_EQ(SetLinkEventDriven(NO_DEV, 1), 0);
}

class Handles : public EventInput {};

TEST_F(Handles, ALinkWithInputOpensTwoHandlesAndCloseLinkClosesBothAndEndsTheReader) {
    open();
    ASSERT_TRUE(test::eventually([&] { return reader_waits(); }));
    EXPECT_EQ(sim::open_count(device_), 2);
    EXPECT_EQ(test::threads_named(getpid(), "corvane-input"), 1);
    EXPECT_EQ(sim::calls().set_nonblocking, 1);  // the worker's: the reader waits on purpose
    ASSERT_EQ(CloseLink(serial_.data()), 1);
    EXPECT_EQ(sim::open_count(device_), 0);
    EXPECT_EQ(test::threads_named(getpid(), "corvane-input"), 0);  // joined before CloseLink returned
}

TEST_F(Handles, ALinkWhoseReaderWaitsAfterAFailureClosesToo) {
    open();
    sim::fail_reads(device_, true);
    ASSERT_TRUE(test::eventually([&] { return GetLinkState(serial_.data()) == CORVANE_LINK_LOST; }));
    ASSERT_EQ(CloseLink(serial_.data()), 1);
    EXPECT_EQ(sim::open_count(device_), 0);
    EXPECT_EQ(test::threads_named(getpid(), "corvane-input"), 0);
}

TEST_F(Handles, ALinkWithoutInputOpensOneHandleAndNoReader) {
    open(out_.data(), nullptr);
    EXPECT_EQ(sim::open_count(device_), 1);
    EXPECT_EQ(test::threads_named(getpid(), "corvane-input"), 0);
}

}  // namespace
