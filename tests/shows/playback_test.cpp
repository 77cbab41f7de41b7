// Playback on a clock the test moves: the recorded times kept, an hour of
// loops without drift, pause and stop, a show that plays once.
#include <gtest/gtest.h>

#include <memory>

#include "shows/playback.hpp"

namespace shows {
namespace {

using Clock = Playback::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// One track whose slot 1 counts the changes, every period, and the end at length.
std::shared_ptr<Show> counting_show(std::size_t changes, microseconds period, microseconds length) {
    auto show = std::make_shared<Show>();
    show->header.tracks = {{1, Feed::kOutput, 0}};
    for (std::size_t i = 0; i < changes; ++i) {
        show->changes.push_back({static_cast<std::uint64_t>((period * i).count()), 0, i == 0 ? kAllBlocks : std::uint16_t{1},
                                 show->data.size()});
        const std::size_t bytes = i == 0 ? merge::kSlots : kBlockSlots;
        std::vector<std::uint8_t> block(bytes, 0);
        block[0] = static_cast<std::uint8_t>(i + 1);
        show->data.insert(show->data.end(), block.begin(), block.end());
    }
    show->length_us = static_cast<std::uint64_t>(length.count());
    return show;
}

TEST(Playback, KeepsTheRecordedTimes) {
    const Clock::time_point start{std::chrono::seconds(100)};
    Playback playback(counting_show(3, milliseconds(25), milliseconds(100)), false, start);
    const std::vector<std::pair<microseconds, int>> steps{
        {microseconds(0), 1},      {microseconds(24'999), 1}, {microseconds(25'000), 2},
        {microseconds(49'999), 2}, {microseconds(50'000), 3}, {microseconds(99'000), 3},
    };
    for (const auto &[at, slot1] : steps) {
        const auto now = start + at;
        playback.advance(now);
        EXPECT_EQ(playback.levels(0)[0], slot1) << at.count();
        EXPECT_EQ(playback.position(now), at);
        EXPECT_FALSE(playback.finished());
    }
    EXPECT_EQ(playback.next_due(), start + milliseconds(100));
    EXPECT_EQ(playback.advance(start + milliseconds(100)), 0u);
    EXPECT_TRUE(playback.finished());
    EXPECT_EQ(playback.next_due(), std::nullopt);
    EXPECT_EQ(playback.levels(0)[0], 3);  // the last look stays
}

TEST(Playback, NextDueIsTheNextChange) {
    const Clock::time_point start{};
    Playback playback(counting_show(3, milliseconds(25), milliseconds(100)), true, start);
    EXPECT_EQ(playback.next_due(), start);
    EXPECT_EQ(playback.advance(start), 1u);
    EXPECT_TRUE(playback.started(0));
    EXPECT_EQ(playback.next_due(), start + milliseconds(25));
    EXPECT_EQ(playback.advance(start + milliseconds(10)), 0u);
}

// At 44 fps for an hour, woken late by a varying amount at every change:
// each change still lands on start + loops * length + its time.
TEST(Playback, AnHourOfLoopsDoesNotDrift) {
    const Clock::time_point start{std::chrono::seconds(7)};
    const microseconds period(22'727);  // 44 fps
    const std::size_t changes = 44 * 10;
    const microseconds length = period * changes;  // a 10 s show
    Playback playback(counting_show(changes, period, length), true, start);
    std::uint64_t applied = 0;
    std::int64_t lateness = 0;
    while (applied < 44 * 3600) {
        const auto due = playback.next_due();
        ASSERT_TRUE(due);
        const std::uint64_t loop = applied / changes, index = applied % changes;
        if (playback.advance(*due + microseconds(lateness)) == 0) continue;  // a pass's end
        EXPECT_EQ(*due, start + length * loop + period * index);
        ASSERT_EQ(playback.levels(0)[0], static_cast<std::uint8_t>(index + 1));
        ++applied;
        lateness = (lateness + 701) % 3000;  // 0..3 ms late
    }
    EXPECT_EQ(playback.loops_done(), 359u);
    EXPECT_EQ(playback.next_due(), start + length * 360);
}

TEST(Playback, PauseHoldsAndShiftsTheSchedule) {
    const Clock::time_point start{};
    Playback playback(counting_show(3, milliseconds(25), milliseconds(100)), false, start);
    playback.advance(start + milliseconds(30));
    playback.pause(start + milliseconds(30));
    EXPECT_EQ(playback.next_due(), std::nullopt);
    EXPECT_EQ(playback.advance(start + milliseconds(500)), 0u);
    EXPECT_EQ(playback.levels(0)[0], 2);
    EXPECT_EQ(playback.position(start + milliseconds(500)), milliseconds(30));
    playback.resume(start + milliseconds(1030));
    EXPECT_EQ(playback.next_due(), start + milliseconds(1050));
    EXPECT_EQ(playback.advance(start + milliseconds(1049)), 0u);
    EXPECT_EQ(playback.advance(start + milliseconds(1050)), 1u);
    EXPECT_EQ(playback.levels(0)[0], 3);
}

// Woken long after several changes fell due: they are applied together,
// to the levels of that moment.
TEST(Playback, LateWakeAppliesWhatFellDue) {
    const Clock::time_point start{};
    Playback playback(counting_show(4, milliseconds(25), milliseconds(100)), true, start);
    EXPECT_EQ(playback.advance(start + milliseconds(260)), 1u);
    EXPECT_EQ(playback.loops_done(), 2u);
    EXPECT_EQ(playback.levels(0)[0], 3);  // 60 ms into the third pass
    EXPECT_EQ(playback.position(start + milliseconds(260)), milliseconds(60));
}

TEST(Playback, StillAndEmptyShows) {
    const Clock::time_point start{};
    // No change at all, but a length: it runs its length, then ends.
    Playback still(counting_show(0, milliseconds(25), milliseconds(100)), false, start);
    EXPECT_EQ(still.advance(start), 0u);
    EXPECT_FALSE(still.finished());
    still.advance(start + milliseconds(100));
    EXPECT_TRUE(still.finished());
    // One frame, length 0: looping is not possible; it plays once.
    Playback single(counting_show(1, milliseconds(25), microseconds(0)), true, start);
    EXPECT_FALSE(single.looping());
    EXPECT_EQ(single.advance(start), 1u);
    EXPECT_TRUE(single.finished());
}

}  // namespace
}  // namespace shows
