// What wakes a worker. The API calls that give it work wake it at once: with
// the cycle lengthened to far beyond every deadline here, their effect can
// only arrive through the wake. What bypasses the API (frame memory and
// control words written directly) is still served by the cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "link_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using test::commands;

constexpr auto kLongCycle = std::chrono::hours(1);

class Wake : public test::LinkTest {
protected:
    void TearDown() override {
        sim::observe_writes(nullptr);
        LinkTest::TearDown();
        corvane::set_cycle_limit(corvane::kCycle);
    }

    std::uint64_t worker_cycles() { return corvane::control_of(slot()).cycles.load(); }

    // Opens the link and lets its first cycle finish; from then on the
    // worker moves only when woken.
    void open_with_long_cycle() {
        corvane::set_cycle_limit(kLongCycle);
        open();
        ASSERT_TRUE(test::eventually([&] { return worker_cycles() >= 1; }));
        sim::clear_written(device_);
    }
};

TEST_F(Wake, EachFrameWriteReachesTheDeviceWithoutWaitingForTheCycle) {
    open_with_long_cycle();
    for (int i = 1; i <= 20; ++i) {
        const auto value = static_cast<std::uint8_t>(i);
        const std::size_t index = static_cast<std::size_t>(i) * 25;  // blocks 0 to 15
        const std::size_t before = sim::written(device_).size();
        WriteDmxFrame(out_.data(), index, &value, 1);
        ASSERT_TRUE(sim::wait_for_writes(device_, before + 1)) << "write " << i;
        EXPECT_EQ(test::device_frame(sim::written(device_))[index], value);
    }
    // One report per write: nothing else changed.
    EXPECT_EQ(sim::written(device_).size(), 20u);
}

TEST_F(Wake, RequestsWakeTheWorker) {
    open_with_long_cycle();
    EXPECT_EQ(SetInterfaceMode(serial_.data(), 6), 1);
    ASSERT_TRUE(sim::wait_for_writes(device_, 1));
    EXPECT_EQ(sim::written(device_).front(), test::as_sim(corvane::mode_report(6)));
    EXPECT_EQ(StoreInterfaceAdvTxConfig(serial_.data()), 1);
    EXPECT_EQ(sim::written(device_).back(), test::as_sim(corvane::store_config_report()));
    EXPECT_EQ(CloseLink(serial_.data()), 1);
    EXPECT_FALSE(sim::is_open(device_));
}

// A burst of writes while the worker is busy in a cycle brings one more
// cycle, not one per write.
TEST_F(Wake, ABurstOfWritesBringsOneMoreCycle) {
    open_with_long_cycle();
    std::mutex mutex;
    std::condition_variable changed;
    bool worker_inside = false, let_go = false;
    sim::observe_writes([&](sim::DeviceId, const sim::Report &) {
        std::unique_lock lock(mutex);
        if (let_go) return;
        worker_inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return let_go; });
    });
    const std::uint64_t cycles = worker_cycles();
    set_out(0, 1);  // the worker takes it and stops inside its write
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return worker_inside; }));
    }
    for (int i = 0; i < 100; ++i) set_out(40, static_cast<std::uint8_t>(i));
    {
        std::lock_guard lock(mutex);
        let_go = true;
    }
    changed.notify_all();
    // The held cycle ends, exactly one more cycle runs, and the worker sleeps.
    ASSERT_TRUE(test::eventually([&] { return test::device_frame(sim::written(device_))[40] == 99; }));
    ASSERT_TRUE(test::eventually([&] {
        return worker_cycles() >= cycles + 2 && test::thread_waits_in(getpid(), "corvane-link", "futex");
    }));
    EXPECT_EQ(worker_cycles(), cycles + 2);
    EXPECT_EQ(commands(sim::written(device_)), (std::vector<int>{0, 1}));
}

// Writes that keep waking the worker must not crowd out input. Each report
// the worker sends brings a new write, so every cycle ends with work posted.
TEST_F(Wake, InputIsReadWhileWritesKeepWakingTheWorker) {
    open();
    ASSERT_TRUE(test::eventually([&] { return worker_cycles() >= 1; }));  // the first cycle is over
    std::uint8_t value = 0;  // touched by the worker only, inside its writes
    sim::observe_writes([&](sim::DeviceId, const sim::Report &) {
        set_out(0, ++value);
    });
    set_out(0, 0xFF);
    sim::queue_input(device_, test::input_block(3, 0x42));
    EXPECT_TRUE(test::eventually([&] { return read_in()[3 * 32] == 0x42; }));
    sim::observe_writes(nullptr);  // waits out a call under way: it uses this test's locals
}

TEST_F(Wake, FrameMemoryWrittenDirectlyIsSentWithinTheCycle) {
    open();
    sim::clear_written(device_);
    corvane::store_frame_byte(out_.data(), 300, 0x5A);  // no API call, no wake
    ASSERT_TRUE(sim::wait_for_writes(device_, 1));
    EXPECT_EQ(commands(sim::written(device_)), std::vector<int>{9});
}

TEST_F(Wake, CloseRequestStoredDirectlyIsAnsweredWithinTheCycle) {
    open();
    corvane::store_shared(slot().control, std::int32_t{LINK_CLOSE_REQUEST});
    EXPECT_TRUE(test::eventually([&] { return corvane::load_shared(slot().control) == LINK_CLOSED; }));
    EXPECT_TRUE(test::eventually([] { return test::worker_threads() == 0; }));
}

}  // namespace
