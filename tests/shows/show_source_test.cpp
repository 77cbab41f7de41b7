// The show as one more source of a port's merge: under a console at a
// higher priority, which takes the output and gives it back; over one below.
#include <gtest/gtest.h>

#include "merge/source_merge.hpp"
#include "shows/show_source.hpp"

namespace shows {
namespace {

using Clock = merge::Clock;

merge::Levels filled(std::uint8_t level) {
    merge::Levels levels;
    levels.fill(level);
    return levels;
}

merge::Update console(const merge::Levels &levels, std::uint8_t priority) {
    merge::Update update;
    update.source = merge::SourceId::sacn({1, 2, 3});
    update.priority = priority;
    update.levels = levels;
    update.tail = merge::Tail::kUndriven;
    update.time_out = std::chrono::milliseconds(2500);
    return update;
}

TEST(ShowSource, ConsoleAboveTakesOverAndGivesBack) {
    const Clock::time_point start{};
    merge::SourceMerge merge;
    const auto show_a = filled(40), show_b = filled(41), desk = filled(200);
    ASSERT_TRUE(merge.take(show_update(show_a, kDefaultShowPriority), start));
    EXPECT_EQ(merge.output(), show_a);
    ASSERT_TRUE(merge.take(console(desk, 100), start + std::chrono::seconds(1)));
    EXPECT_EQ(merge.output(), desk);
    // The show carries on underneath.
    merge.take(show_update(show_b, kDefaultShowPriority), start + std::chrono::seconds(2));
    EXPECT_EQ(merge.output(), desk);
    // The console falls silent: the show is the output again, where it is now.
    EXPECT_TRUE(merge.expire(start + std::chrono::seconds(4)));
    EXPECT_EQ(merge.output(), show_b);
    EXPECT_EQ(merge.source_count(merge::Protocol::kShow), 1u);
    // A show has no time-out: only its stop takes it away, and the look stays.
    EXPECT_FALSE(merge.expire(start + std::chrono::hours(2)));
    EXPECT_TRUE(merge.remove(merge::SourceId::show()));
    EXPECT_FALSE(merge.has_sources());
    EXPECT_EQ(merge.output(), show_b);
}

TEST(ShowSource, PriorityDecides) {
    struct Case {
        std::uint8_t show, console;
        std::uint8_t output;
    };
    // The show's levels are 40, the console's 200 or 10: the priority, not the level, wins.
    for (const Case c : {Case{50, 100, 200}, Case{50, 25, 40}, Case{150, 100, 40}}) {
        for (const std::uint8_t console_level : {std::uint8_t{200}, std::uint8_t{10}}) {
            merge::SourceMerge merge;
            const auto show = filled(40), desk = filled(console_level);
            merge.take(show_update(show, c.show), Clock::time_point{});
            merge.take(console(desk, c.console), Clock::time_point{});
            const std::uint8_t expected = c.output == 40 ? 40 : console_level;
            EXPECT_EQ(merge.output()[0], expected) << int(c.show) << " " << int(c.console);
        }
    }
}

TEST(ShowSource, OneShowAPort) {
    merge::SourceMerge merge;
    merge.take(show_update(filled(1), kDefaultShowPriority), Clock::time_point{});
    merge.take(show_update(filled(2), kDefaultShowPriority), Clock::time_point{});
    EXPECT_EQ(merge.source_count(merge::Protocol::kShow), 1u);
    EXPECT_EQ(merge.output(), filled(2));
}

}  // namespace
}  // namespace shows
