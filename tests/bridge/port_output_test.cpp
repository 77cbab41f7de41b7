// A port's output on an injected clock: the failsafe's timer and modes, the
// hold until a synchronization packet, the protocol a console selects, and
// which settings differ from the configuration's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ports/port_output.hpp"

namespace {

using namespace std::chrono_literals;
using bridge::Failsafe;
using bridge::PortConfig;
using bridge::PortOutput;
using Bytes = std::vector<std::uint8_t>;
using Clock = PortOutput::Clock;

const merge::SourceId kConsole = merge::SourceId::artnet(0xC6120002);
const merge::SourceId kSacn = merge::SourceId::sacn({0xA});
constexpr auto kLossTime = 3000ms;

merge::Update artnet(const Bytes &levels) {
    return {kConsole, 100, levels, merge::Tail::kKept, nullptr, 10'000ms, 0xC6120002};
}
merge::Update sacn(const Bytes &levels) { return {kSacn, 100, levels, merge::Tail::kUndriven, nullptr, std::nullopt, 0}; }

Bytes first(const PortOutput &output, std::size_t count) {
    return Bytes(output.frame().begin(), output.frame().begin() + static_cast<std::ptrdiff_t>(count));
}

// The failsafe of each mode: after the loss time without a source, its look;
// the source's data again as soon as it sends.
TEST(PortOutput, FailsafeModes) {
    struct Case {
        Failsafe mode;
        Bytes look;  // the first channels once the sources are gone
    };
    merge::Levels scene{};
    scene[0] = 11, scene[1] = 22;
    for (const Case &c : std::vector<Case>{{Failsafe::kHold, {7, 8}},
                                           {Failsafe::kZero, {0, 0}},
                                           {Failsafe::kFull, {255, 255}},
                                           {Failsafe::kScene, {11, 22}}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        PortConfig config;
        config.failsafe = c.mode;
        const Clock::time_point start{};
        PortOutput output(config, kLossTime, start);
        output.record(scene);
        output.take(artnet({7, 8}), start + 1s, std::nullopt);
        EXPECT_EQ(output.next_due(), start + 1s + kLossTime);
        EXPECT_FALSE(output.due(start + 1s + kLossTime - 1ms));
        EXPECT_EQ(output.due(start + 1s + kLossTime), c.mode != Failsafe::kHold);  // the frame changed
        EXPECT_EQ(first(output, 2), c.look);
        EXPECT_EQ(output.failsafe_since(), start + 1s + kLossTime);
        output.take(artnet({9}), start + 5s, std::nullopt);
        EXPECT_FALSE(output.failsafe_since());
        EXPECT_EQ(first(output, 1), Bytes{9});
    }
}

TEST(PortOutput, TheLossTimeRunsFromTheStartAndAModeChangedInForceTakesEffect) {
    PortConfig config;
    const Clock::time_point start{};
    PortOutput output(config, kLossTime, start);
    EXPECT_EQ(output.next_due(), start + kLossTime);  // no source ever
    output.due(start + kLossTime);
    EXPECT_TRUE(output.failsafe_since());
    EXPECT_FALSE(output.next_due());  // nothing more falls due until a source sends
    EXPECT_TRUE(output.set_failsafe(Failsafe::kFull));  // in force: the new look now
    EXPECT_EQ(first(output, 2), (Bytes{255, 255}));
    EXPECT_EQ(output.from_network(), std::vector<std::string>{"failsafe"});
    EXPECT_TRUE(output.take_kept_changed());
    EXPECT_FALSE(output.take_kept_changed());
    output.set_failsafe(Failsafe::kHold);  // the configuration's again: nothing kept
    EXPECT_TRUE(output.from_network().empty());
}

// A show played on the port: one more source at its priority. While it
// plays, the loss of the network's sources does not start the failsafe
// (the show is a source), unless the show is the failsafe's own; when it
// leaves, the loss time runs from then.
TEST(PortOutput, AShowIsASourceAndHoldsOffTheFailsafe) {
    merge::Levels show;
    show.fill(40);
    for (const bool failsafe_show : {false, true}) {
        SCOPED_TRACE(failsafe_show);
        PortConfig config;
        config.failsafe = Failsafe::kZero;
        config.failsafe_show = failsafe_show;
        const Clock::time_point start{};
        PortOutput output(config, kLossTime, start);
        output.take(artnet({7, 8}), start, std::nullopt);
        EXPECT_TRUE(output.show(&show, 50, start + 1s));  // under the console, alone beyond its two slots
        EXPECT_TRUE(output.showing());
        EXPECT_EQ(first(output, 3), (Bytes{7, 8, 40}));
        EXPECT_FALSE(output.failsafe_since());
        if (!failsafe_show) {
            EXPECT_EQ(output.next_due(), start + 10s);  // the console's time-out alone
            EXPECT_TRUE(output.due(start + 10s));
            EXPECT_EQ(first(output, 2), (Bytes{40, 40}));  // the show alone
            EXPECT_FALSE(output.failsafe_since());
            EXPECT_EQ(output.next_due(), std::nullopt);
            EXPECT_FALSE(output.show(nullptr, 50, start + 20s));  // the frame does not change
            EXPECT_FALSE(output.showing());
            EXPECT_EQ(first(output, 2), (Bytes{40, 40}));  // the look stays
            EXPECT_EQ(output.next_due(), start + 20s + kLossTime);
            EXPECT_TRUE(output.due(start + 20s + kLossTime));
            EXPECT_EQ(first(output, 2), (Bytes{0, 0}));
        } else {
            EXPECT_EQ(output.next_due(), start + kLossTime);
            output.due(start + kLossTime);
            EXPECT_EQ(output.failsafe_since(), start + kLossTime);
        }
    }
}

TEST(PortOutput, HeldFramesWaitForTheirRelease) {
    PortConfig config;
    const Clock::time_point start{};
    PortOutput output(config, kLossTime, start);
    const merge::SyncKey artsync{merge::SyncKey::Kind::kArtSync, 0};
    EXPECT_EQ(output.take(artnet({1}), start, artsync), PortOutput::Taken::kHeld);
    EXPECT_EQ(first(output, 1), Bytes{0});
    EXPECT_FALSE(output.release(merge::SyncKey{merge::SyncKey::Kind::kSacn, 5}, nullptr, start));
    EXPECT_TRUE(output.release(artsync, nullptr, start));
    EXPECT_EQ(first(output, 1), Bytes{1});
    // A held frame keeps the failsafe away too: data came.
    EXPECT_EQ(output.next_due(), start + kLossTime);
}

// ArtSync is ignored while a port merges: a second Art-Net console's frame
// goes out at once, with what the first one held, not 4 s later; and a
// refused source brings no data, so the failsafe stays due.
TEST(PortOutput, ASecondArtNetSourceEndsTheHoldAndARefusedOneIsNoData) {
    PortConfig config;
    const Clock::time_point start{};
    PortOutput output(config, kLossTime, start);
    const merge::SyncKey artsync{merge::SyncKey::Kind::kArtSync, 0};
    ASSERT_EQ(output.take(artnet({10, 0}), start, std::nullopt), PortOutput::Taken::kApplied);
    ASSERT_EQ(output.take(artnet({20, 0}), start, artsync), PortOutput::Taken::kHeld);
    const Bytes second_levels{0, 30}, third_levels{99, 99};
    merge::Update second = artnet(second_levels);
    second.source = merge::SourceId::artnet(0xC6120003);
    EXPECT_EQ(output.take(second, start, artsync), PortOutput::Taken::kApplied);
    EXPECT_EQ(first(output, 2), (Bytes{20, 30}));  // both, merged HTP
    EXPECT_TRUE(output.merge().merging());
    EXPECT_FALSE(output.hold().holding());

    merge::Update third = artnet(third_levels);
    third.source = merge::SourceId::artnet(0xC6120004);
    EXPECT_EQ(output.take(third, start + 2s, std::nullopt), PortOutput::Taken::kRefused);  // two at most
    EXPECT_EQ(output.next_due(), start + kLossTime);
}

TEST(PortOutput, AConsoleSelectsOnlyAProtocolThePortHas) {
    PortConfig config;  // Art-Net only
    const Clock::time_point start{};
    PortOutput artnet_only(config, kLossTime, start);
    artnet_only.select(bridge::OutputSelection::kSacn);  // would leave it deaf
    EXPECT_EQ(artnet_only.selection(), bridge::OutputSelection::kAny);

    config.sacn.output = 7;
    PortOutput both(config, kLossTime, start);
    both.take(artnet({50}), start, std::nullopt);
    both.take(sacn({10, 90}), start, std::nullopt);
    both.select(bridge::OutputSelection::kSacn);
    EXPECT_EQ(both.selection(), bridge::OutputSelection::kSacn);
    EXPECT_EQ(both.take(artnet({200}), start, std::nullopt), PortOutput::Taken::kRefused);
    EXPECT_EQ(both.merge().source_count(merge::Protocol::kArtNet), 0u);  // forgotten
    EXPECT_EQ(both.from_network(), std::vector<std::string>{"takes"});
}

TEST(PortOutput, ClearingZeroesTheOutputUntilASourceSends) {
    PortConfig config;
    const Clock::time_point start{};
    PortOutput output(config, kLossTime, start);
    output.take(artnet({5, 6}), start, std::nullopt);
    output.clear();
    EXPECT_EQ(first(output, 2), (Bytes{0, 0}));
    EXPECT_FALSE(output.merge().has_sources());
    output.take(artnet({1}), start + 1s, std::nullopt);
    EXPECT_EQ(first(output, 2), (Bytes{1, 0}));
}

TEST(PortOutput, WhatWasKeptIsRestored) {
    PortConfig config;
    bridge::KeptPort kept;
    kept.merge = merge::Mode::kLtp;
    kept.failsafe = Failsafe::kScene;
    kept.scene = merge::Levels{};
    (*kept.scene)[0] = 42;
    PortOutput output(config, kLossTime, Clock::time_point{});
    output.restore(kept);
    EXPECT_EQ(output.merge().mode(), merge::Mode::kLtp);
    EXPECT_EQ(output.failsafe(), Failsafe::kScene);
    EXPECT_EQ(output.scene()[0], 42);
    EXPECT_EQ(output.kept(), kept);
    output.due(Clock::time_point{} + kLossTime);
    EXPECT_EQ(first(output, 1), Bytes{42});
}

}  // namespace
