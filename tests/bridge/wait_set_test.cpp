// What the wait loop waits on: the sides' descriptors first, each with its
// side, then the wake-up, the signals and standard input; made again when
// the sides' generation changes (a side opened or closed), and only then.
#include <gtest/gtest.h>

#include <vector>

#include "wait_set.hpp"
#include "web/status.hpp"

namespace {

using bridge::Clock;
using bridge::NetworkSide;

// A side that is only its descriptors.
class Descriptors final : public NetworkSide {
public:
    explicit Descriptors(std::vector<int> fds) : fds_(std::move(fds)) {}
    std::vector<int> descriptors() const override { return fds_; }
    void readable(int, Clock::time_point, bridge::FrameSink &) override {}
    std::optional<Clock::time_point> next_due() const override { return std::nullopt; }
    void due(Clock::time_point, bridge::FrameSink &) override {}
    bool send(std::size_t, const bridge::DmxFrame &, Clock::time_point) override { return false; }
    void input_stopped(std::size_t) override {}
    void output_state(std::size_t, const bridge::OutputState &) override {}
    void reconfigure(const bridge::BridgeConfig &, Clock::time_point, bridge::FrameSink &) override {}
    void status(bridge::StatusSnapshot &, Clock::time_point) const override {}
    std::string source_name(const merge::SourceId &) const override { return {}; }

private:
    std::vector<int> fds_;
};

constexpr int kWake = 40, kSignals = 41, kInput = 0;

// The descriptors waited on, in order.
std::vector<int> waited(bridge::WaitSet &set) {
    std::vector<int> fds;
    for (std::size_t i = 0; i < set.size(); ++i) fds.push_back(set.fds()[i].fd);
    return fds;
}

TEST(WaitSet, FollowsTheSidesAsTheyComeAndGo) {
    Descriptors artnet({10, 11}), sacn({20});
    bridge::WaitSet set(kWake, kSignals, kInput);
    struct Step {
        const char *what;
        std::vector<NetworkSide *> sides;
        std::uint64_t generation;
        std::vector<int> fds;
        std::vector<NetworkSide *> owners;
    };
    const std::vector<Step> steps{
        {"Art-Net alone, at start", {&artnet}, 1, {10, 11, kWake, kSignals, kInput}, {&artnet, &artnet}},
        {"sACN opened", {&artnet, &sacn}, 2, {10, 11, 20, kWake, kSignals, kInput}, {&artnet, &artnet, &sacn}},
        {"the same generation: nothing made again", {&artnet}, 2, {10, 11, 20, kWake, kSignals, kInput},
         {&artnet, &artnet, &sacn}},
        {"sACN closed", {&artnet}, 3, {10, 11, kWake, kSignals, kInput}, {&artnet, &artnet}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        set.follow(step.sides, step.generation);
        EXPECT_EQ(waited(set), step.fds);
        ASSERT_EQ(set.network(), step.owners.size());
        for (std::size_t i = 0; i < set.network(); ++i) EXPECT_EQ(&set.owner(i), step.owners[i]) << i;
        EXPECT_EQ(set.fds()[set.wake()].fd, kWake);
        EXPECT_EQ(set.fds()[set.signals()].fd, kSignals);
        EXPECT_EQ(set.fds()[set.input()].fd, kInput);
    }
}

// Standard input once ended, and signals not asked for, stay unwatched
// (negative) whatever the sides do.
TEST(WaitSet, WhatIsNotWatchedStaysSoWhenTheSidesChange) {
    Descriptors artnet({10}), sacn({20});
    bridge::WaitSet set(kWake, -1, kInput);
    set.follow({&artnet}, 1);
    set.stop_watching_input();
    set.follow({&artnet, &sacn}, 2);
    EXPECT_EQ(waited(set), (std::vector<int>{10, 20, kWake, -1, -1}));
    set.follow({&artnet}, 3);
    EXPECT_EQ(waited(set), (std::vector<int>{10, kWake, -1, -1}));
}

}  // namespace
