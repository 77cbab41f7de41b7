// A link whose device fails: it turns lost (and says so once), stops trying
// the device in every cycle, still answers every request, and comes back
// with the whole frame when the device answers again.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "link_fixture.hpp"

namespace {

using test::commands;

struct LostLog {
    std::mutex mutex;
    std::vector<std::string> serials;
};
LostLog lost_log;

void on_lost(const char *serial) {
    std::lock_guard lock(lost_log.mutex);
    lost_log.serials.emplace_back(serial, 16);
}

std::vector<std::string> lost_serials() {
    std::lock_guard lock(lost_log.mutex);
    return lost_log.serials;
}

class Loss : public test::LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        std::lock_guard lock(lost_log.mutex);
        lost_log.serials.clear();
        RegisterLinkLostNotification(on_lost);
    }

    bool becomes(int state) {
        return test::eventually([&] { return GetLinkState(serial_.data()) == state; });
    }
};

TEST_F(Loss, UnpluggedLinkTurnsLostOnceAndStopsHammeringTheDevice) {
    open();
    sim::unplug(device_);
    // The worker marks the link lost, then calls the notification: wait for both.
    ASSERT_TRUE(test::eventually(
        [&] { return GetLinkState(serial_.data()) == CORVANE_LINK_LOST && !lost_serials().empty(); }));
    EXPECT_EQ(lost_serials(), std::vector<std::string>{"LINKTEST00000001"});

    // Tries after the loss are spaced by the retry interval at least.
    const int failed = sim::failed_reads(device_);
    ASSERT_TRUE(test::eventually([&] { return sim::failed_reads(device_) >= failed + 3; }));
    const auto reads = sim::read_times(device_);
    for (std::size_t i = reads.size() - 3; i < reads.size(); ++i) {
        EXPECT_GE(reads[i] - reads[i - 1], corvane::kLostRetryInterval) << "read " << i;
    }
    EXPECT_EQ(lost_serials().size(), 1u);  // said once, not at every failed try

    // It still answers requests, in order.
    EXPECT_EQ(SetInterfaceMode(serial_.data(), 6), 1);
    EXPECT_EQ(SetInterfaceAdvTxConfig(serial_.data(), 1, 2, 3, 4, 5, 6, 7), 1);
    EXPECT_EQ(GetLinkState(serial_.data()), CORVANE_LINK_LOST);
    EXPECT_EQ(CloseLink(serial_.data()), 1);
    EXPECT_EQ(GetLinkState(serial_.data()), CORVANE_LINK_NOT_OPEN);
}

TEST_F(Loss, FailingReadsAloneMarkTheLinkLost) {
    open();
    sim::fail_reads(device_, true);
    EXPECT_TRUE(becomes(CORVANE_LINK_LOST));
}

TEST_F(Loss, DeviceThatAnswersAgainGetsTheWholeFrameAndTheLinkIsOpen) {
    open();
    set_out(100, 0x64);  // block 3
    ASSERT_TRUE(sim::wait_for_writes(device_, 18));
    sim::fail_writes(device_, true);
    set_out(0, 7);  // block 0: this write fails
    ASSERT_TRUE(becomes(CORVANE_LINK_LOST));
    sim::clear_written(device_);
    sim::fail_writes(device_, false);
    ASSERT_TRUE(becomes(CORVANE_LINK_OPEN));
    // The try that found the device sent every block: the device holds the
    // frame, including the block whose write had failed.
    const auto reports = sim::written(device_);
    EXPECT_EQ(commands(reports), test::first_cycle_commands());
    EXPECT_EQ(test::device_frame(reports)[0], 7);
    EXPECT_EQ(test::device_frame(reports)[100], 0x64);
    EXPECT_EQ(lost_serials().size(), 1u);

    // Back to sending only what changes.
    sim::clear_written(device_);
    set_out(511, 1);
    ASSERT_TRUE(sim::wait_for_writes(device_, 1));
    EXPECT_EQ(commands(sim::written(device_)), std::vector<int>{15});
}

TEST_F(Loss, DeviceThatKeepsRefusingWritesStaysLost) {
    open();
    sim::fail_writes(device_, true);  // reads still answer
    set_out(0, 1);
    ASSERT_TRUE(becomes(CORVANE_LINK_LOST));
    const int reads = sim::reads_on(device_);
    ASSERT_TRUE(test::eventually([&] { return sim::reads_on(device_) >= reads + 3; }));  // three more tries
    EXPECT_EQ(GetLinkState(serial_.data()), CORVANE_LINK_LOST);
    EXPECT_EQ(lost_serials().size(), 1u);
}

}  // namespace
