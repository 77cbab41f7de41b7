// The protocol-neutral merge: priority, HTP and LTP, per-slot priority,
// limits, time-outs and what a slot nobody drives shows, as scenarios on an
// injected clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merge/source_merge.hpp"

namespace {

using namespace std::chrono_literals;
using merge::Mode;
using merge::Protocol;
using merge::SourceId;
using merge::SourceMerge;
using merge::Tail;
using Bytes = std::vector<std::uint8_t>;

// Drives the merge with frames at hand-set times, so time-outs of seconds are tested without
// waiting. A table of scenarios runs small steps in order, each on the same merge and clock, and
// compares the first slots of the output at the end. The later tests call the merge directly for
// what the output does not show: deadlines, limits, slots won and news of a change of winners. The
// identities here are shared by both kinds of test.
const SourceId kArtA = SourceId::artnet(0xC6120002);
const SourceId kArtB = SourceId::artnet(0xC6120003);
const SourceId kArtC = SourceId::artnet(0xC6120004);
const SourceId kAcnA = SourceId::sacn({0xA});
const SourceId kAcnB = SourceId::sacn({0xB});

// A source goes when its silence reaches the time-out, not after it: one scenario waits 2'499 ms
// and then 1 ms to land on exactly 2'500 ms.
constexpr auto kArtNetTimeOut = 10'000ms;
constexpr auto kSacnTimeOut = 2'500ms;

// What a source sends, owning its levels. Art-Net keeps the tail of a short
// frame; sACN drives only the slots of its packet.
struct Sent {
    SourceId source;
    std::uint8_t priority;
    Bytes levels;
    Tail tail;
    // Without a value, the source's one priority holds for its slots; with one, a slot at 0 is
    // left to the other sources.
    std::optional<merge::SlotPriorities> per_slot;
    // Without a value, the source never falls due.
    std::optional<std::chrono::milliseconds> time_out;

    // The update points at this object's per-slot priorities, so it must not be used after the
    // object is gone. A temporary is fine inside one call, as it lives to the end of the full
    // expression.
    merge::Update update() const {
        return {source, priority, levels, tail, per_slot ? &*per_slot : nullptr, time_out};
    }
};

// The fixed priority of 100 lets an Art-Net source tie with an sACN one sent at 100, which the
// scenario of two protocols needs.
Sent artnet(const SourceId &id, Bytes levels) { return {id, 100, std::move(levels), Tail::kKept, {}, kArtNetTimeOut}; }
Sent sacn(const SourceId &id, std::uint8_t priority, Bytes levels,
          std::optional<merge::SlotPriorities> per_slot = std::nullopt) {
    return {id, priority, std::move(levels), Tail::kUndriven, per_slot, kSacnTimeOut};
}

// One scenario: steps run in order on a merge and a clock; each step may
// check the first slots of the output afterwards.
struct Scenario {
    std::string name;
    Mode mode = Mode::kHtp;
    // Merge and clock come by reference, so time that one step lets pass is seen by the steps
    // after it.
    std::vector<std::function<void(SourceMerge &, merge::Clock::time_point &)>> steps;
    Bytes expected;  // the first slots of the output at the end
};

// The step keeps its own copy of what is sent and makes the update only when it runs. An update
// made here would point into a parameter that is gone by then. Pass false for taken where the
// merge must refuse the frame.
auto take(Sent sent, bool taken = true) {
    return [sent, taken](SourceMerge &m, merge::Clock::time_point &now) { EXPECT_EQ(m.take(sent.update(), now), taken); };
}
// The clock moves in one jump and expiry runs once at its end. To keep a source live over a long
// silence, split the wait and send its frame in between.
auto wait(std::chrono::milliseconds how_long) {
    return [how_long](SourceMerge &m, merge::Clock::time_point &now) {
        now += how_long;
        m.expire(now);
    };
}
// Also demands that the source was known, so a step that removes one the merge never took fails.
auto remove(const SourceId &id) {
    return [id](SourceMerge &m, merge::Clock::time_point &) { EXPECT_TRUE(m.remove(id)); };
}

// The slots after the listed ones get 0, so the source leaves them to others even if it sends
// levels for them.
merge::SlotPriorities per_slot(std::initializer_list<std::uint8_t> first) {
    merge::SlotPriorities priorities{};
    std::copy(first.begin(), first.end(), priorities.begin());
    return priorities;
}

TEST(SourceMerge, Scenarios) {
    // The second frame is shorter than the first on purpose: slots 3 and 4 then show what happens
    // where only one source sends.
    static const Bytes kA{10, 200, 30, 40}, kB{100, 50}, kLow{1, 1, 1, 1};
    const auto kFirstTwo = per_slot({100, 0});
    // In the silent-source scenario, A and B send at 0 s and B again at 9 s. At 10 s A is due
    // while B has been silent for 1 s, so C finds room. Slot 1 is the higher of 255 and 100, slot
    // 2 is B's 50, and slots 3 and 4 still show A's 30 and 40. In the per-slot one, A keeps slot 1
    // at 10, but its 0 on slot 2 lets B's 200 through despite B's lower priority.
    const std::vector<Scenario> scenarios = {
        {"one source: the output is its frame", Mode::kHtp, {take(artnet(kArtA, kA))}, {10, 200, 30, 40}},
        {"a short Art-Net frame changes its slots only", Mode::kHtp,
         {take(artnet(kArtA, kA)), take(artnet(kArtA, {7}))}, {7, 200, 30, 40}},
        {"two Art-Net sources, HTP: highest level per slot", Mode::kHtp,
         {take(artnet(kArtA, kA)), take(artnet(kArtB, kB))}, {100, 200, 30, 40}},
        {"two Art-Net sources, LTP: the latest frame's slots", Mode::kLtp,
         {take(artnet(kArtA, kA)), take(artnet(kArtB, kB))}, {100, 50, 30, 40}},
        {"LTP: the first source again takes every slot it sends", Mode::kLtp,
         {take(artnet(kArtA, kA)), take(artnet(kArtB, kB)), take(artnet(kArtA, kLow))}, {1, 1, 1, 1}},
        {"a third Art-Net source is refused while two are live", Mode::kHtp,
         {take(artnet(kArtA, kA)), take(artnet(kArtB, kB)), take(artnet(kArtC, {255, 255}), false)},
         {100, 200, 30, 40}},
        {"a silent source is forgotten before the next frame is judged", Mode::kHtp,
         {take(artnet(kArtA, kA)), take(artnet(kArtB, kB)), wait(9'000ms), take(artnet(kArtB, kB)), wait(1'000ms),
          take(artnet(kArtC, {255}))},
         {255, 50, 30, 40}},
        {"the highest priority wins and lower ones are ignored, not merged", Mode::kHtp,
         {take(sacn(kAcnA, 100, {10, 10})), take(sacn(kAcnB, 50, {200, 200}))}, {10, 10}},
        {"a higher priority arriving later takes over", Mode::kHtp,
         {take(sacn(kAcnB, 50, {200, 200})), take(sacn(kAcnA, 150, {10, 10}))}, {10, 10}},
        {"equal priorities of two protocols merge HTP", Mode::kHtp,
         {take(sacn(kAcnA, 100, {10, 90})), take(artnet(kArtA, {50, 20}))}, {50, 90}},
        {"the top source gone: the next takes over at once", Mode::kHtp,
         {take(sacn(kAcnA, 150, {10, 10})), take(sacn(kAcnB, 50, {200, 200})), remove(kAcnA)}, {200, 200}},
        {"the top source silent for 2.5 s: the next takes over", Mode::kHtp,
         {take(sacn(kAcnA, 150, {10, 10})), take(artnet(kArtA, {200, 200})), wait(2'499ms), take(artnet(kArtA, {200, 200})),
          wait(1ms)},
         {200, 200}},
        {"per-slot priority: 0 leaves the slot to the others", Mode::kHtp,
         {take(sacn(kAcnA, 100, {10, 10}, kFirstTwo)), take(sacn(kAcnB, 50, {200, 200}))}, {10, 200}},
        {"priority 0 still drives its slots", Mode::kHtp, {take(sacn(kAcnA, 0, {42}))}, {42}},
        {"the last source gone: the output keeps its last look", Mode::kHtp,
         {take(sacn(kAcnA, 100, {9, 8})), remove(kAcnA)}, {9, 8}},
        {"slots an sACN source stops sending go to the others", Mode::kHtp,
         {take(sacn(kAcnA, 100, {9, 9, 9})), take(sacn(kAcnB, 10, {1, 1, 1})), take(sacn(kAcnA, 100, {5}))}, {5, 1, 1}},
        {"a slot nobody drives any more keeps its level", Mode::kHtp,
         {take(sacn(kAcnA, 100, {9, 9, 9})), take(sacn(kAcnA, 100, {5}))}, {5, 9, 9}},
    };
    for (const Scenario &scenario : scenarios) {
        // A new merge and clock for each scenario, so no source or held level leaks into the next.
        SourceMerge m;
        m.set_mode(scenario.mode);
        merge::Clock::time_point now{};
        for (const auto &step : scenario.steps) step(m, now);
        // Only as many slots as the scenario lists are compared; the rest of the output goes
        // unchecked.
        EXPECT_EQ(Bytes(m.output().begin(), m.output().begin() + static_cast<std::ptrdiff_t>(scenario.expected.size())),
                  scenario.expected)
            << scenario.name;
    }
}

TEST(SourceMerge, TimeOutsAreEachSourcesOwnAndFallDueWhenSaid) {
    SourceMerge m;
    merge::Clock::time_point now{};
    EXPECT_FALSE(m.next_expiry());
    m.take(artnet(kArtA, {1}).update(), now);
    now += 1'000ms;
    m.take(sacn(kAcnA, 100, {2}).update(), now);
    Sent forever = sacn(kAcnB, 100, {3});
    // This source has no deadline, so it must neither show up in next_expiry nor be dropped by
    // expire.
    forever.time_out.reset();
    m.take(forever.update(), now);
    // The sACN source is due first (1 s + 2.5 s), then Art-Net's (10 s); the last never.
    ASSERT_TRUE(m.next_expiry());
    EXPECT_EQ(*m.next_expiry(), merge::Clock::time_point{} + 3'500ms);
    // One millisecond early nothing goes, and expire reports that by returning false.
    EXPECT_FALSE(m.expire(*m.next_expiry() - 1ms));
    EXPECT_TRUE(m.expire(*m.next_expiry()));
    EXPECT_EQ(m.source_count(Protocol::kSacn), 1u);
    EXPECT_EQ(*m.next_expiry(), merge::Clock::time_point{} + 10'000ms);
    EXPECT_TRUE(m.expire(merge::Clock::time_point{} + 10'000ms));
    // No deadline is left although a source still is: an empty answer does not mean an empty
    // merge.
    EXPECT_FALSE(m.next_expiry());
    EXPECT_TRUE(m.has_sources());
}

TEST(SourceMerge, LimitsArePerProtocolAndRefusalsCounted) {
    // The first limit is Art-Net's and the second sACN's: of the five sACN sources below, three
    // are taken and two refused.
    SourceMerge m(merge::Limits{{2, 3}});
    merge::Clock::time_point now{};
    for (std::uint8_t i = 0; i < 5; ++i) m.take(sacn(SourceId::sacn({i}), 100, {i}).update(), now);
    EXPECT_EQ(m.source_count(Protocol::kSacn), 3u);
    EXPECT_EQ(m.refused(), 2u);
    EXPECT_TRUE(m.take(artnet(kArtA, {1}).update(), now));  // Art-Net's own limit is not used up
    EXPECT_TRUE(m.merging());
}

TEST(SourceMerge, ForgettingAProtocolLeavesTheOther) {
    SourceMerge m;
    merge::Clock::time_point now{};
    m.take(artnet(kArtA, {200}).update(), now);
    m.take(artnet(kArtB, {100}).update(), now);
    m.take(sacn(kAcnA, 100, {50}).update(), now);
    // Slot 1 must pass to the remaining source's 50 at once, without a new frame from it.
    m.forget(Protocol::kArtNet);
    EXPECT_EQ(m.source_count(Protocol::kArtNet), 0u);
    EXPECT_EQ(m.output()[0], 50);
    EXPECT_FALSE(m.merging());
}

TEST(SourceMerge, TheStatusSaysWhoWinsHowManySlots) {
    SourceMerge m;
    merge::Clock::time_point now{};
    m.take(sacn(kAcnA, 100, Bytes(512, 10)).update(), now);
    m.take(sacn(kAcnB, 100, Bytes(100, 200)).update(), now);
    m.take(sacn(SourceId::sacn({0xC}), 50, Bytes(512, 255)).update(), now);
    const auto views = m.sources();
    ASSERT_EQ(views.size(), 3u);
    // The second source wins its 100 slots with 200 against 10, which leaves the first 512 - 100 =
    // 412. The third sends the highest level, 255, but at priority 50 it wins none.
    EXPECT_EQ(views[0].slots_won, 412u);
    EXPECT_EQ(views[1].slots_won, 100u);
    EXPECT_EQ(views[2].slots_won, 0u);
    EXPECT_EQ(views[2].priority, 50);
}

}  // namespace

// A refresh keeps a known source live without changing the output or who
// was heard last; an unknown source is not made up.
TEST(SourceMerge, ARefreshKeepsASourceLiveAndChangesNothingElse) {
    SourceMerge merge;
    // Latest-takes-precedence makes the order of hearing visible: if a refresh counted as a frame,
    // A's 10 would replace B's 20.
    merge.set_mode(Mode::kLtp);
    // The variable named merge does not hide the namespace here, as a name before :: is looked up
    // among namespaces and types only.
    const merge::Clock::time_point t0{};
    ASSERT_TRUE(merge.take(artnet(kArtA, {10}).update(), t0));
    ASSERT_TRUE(merge.take(artnet(kArtB, {20}).update(), t0 + 1s));
    EXPECT_TRUE(merge.refresh(kArtA, t0 + 9s));
    EXPECT_EQ(merge.output()[0], 20);  // B was heard last still
    EXPECT_FALSE(merge.refresh(kArtC, t0 + 9s));
    EXPECT_TRUE(merge.expire(t0 + 11s));  // B goes at 11 s, A lives on from its refresh
    // 9 s + 10 s = 19 s. Counted from its only frame, A would have been due at 10 s and gone along
    // with B.
    EXPECT_EQ(merge.next_expiry(), t0 + 9s + kArtNetTimeOut);
    EXPECT_EQ(merge.sources().size(), 1u);
    EXPECT_EQ(merge.sources()[0].id, kArtA);
}

// Who drives the output: the news comes when a source starts or stops
// winning slots, or goes while it wins some, and only then.
TEST(SourceMerge, TellsWhenASourceStartsOrStopsWinningSlots) {
    struct Step {
        const char *what;
        std::function<void(SourceMerge &)> act;
        bool changed;
    };
    const merge::Clock::time_point t0{};
    SourceMerge merge;
    // The steps share one merge and build on each other, so moving or removing one can change what
    // the later ones should report.
    const std::vector<Step> steps{
        {"first source", [&](SourceMerge &m) { m.take(sacn(kAcnA, 100, {10}).update(), t0); }, true},
        {"its new levels", [&](SourceMerge &m) { m.take(sacn(kAcnA, 100, {11}).update(), t0); }, false},
        {"its refresh", [&](SourceMerge &m) { m.refresh(kAcnA, t0); }, false},
        {"a higher priority takes every slot", [&](SourceMerge &m) { m.take(sacn(kAcnB, 200, {5}).update(), t0); }, true},
        {"the lower one sends again, still winning none", [&](SourceMerge &m) { m.take(sacn(kAcnA, 100, {12}).update(), t0); }, false},
        {"the winner goes", [&](SourceMerge &m) { m.remove(kAcnB); }, true},
        {"a source that wins nothing goes", [&](SourceMerge &m) {
             m.take(sacn(kAcnB, 50, {1}).update(), t0);
             // Clears whatever the arrival left behind, so that the loop's check sees the effect
             // of the removal alone.
             m.take_winners_changed();
             m.remove(kAcnB);
         }, false},
        {"the protocol is forgotten", [&](SourceMerge &m) { m.forget(Protocol::kSacn); }, true},
        {"Art-Net source", [&](SourceMerge &m) { m.take(artnet(kArtA, {1}).update(), t0); }, true},
        {"it falls silent", [&](SourceMerge &m) { m.expire(t0 + kArtNetTimeOut); }, true},
        {"a source, then a reset", [&](SourceMerge &m) {
             m.take(artnet(kArtA, {1}).update(), t0 + kArtNetTimeOut);
             // The source's arrival is news in itself; taking it here means that only the reset
             // can make the check below true.
             m.take_winners_changed();
             m.reset({});
         }, true},
    };
    for (const Step &step : steps) {
        step.act(merge);
        EXPECT_EQ(merge.take_winners_changed(), step.changed) << step.what;
        // Reading the news also clears it, which keeps one step's change from being counted for
        // the next.
        EXPECT_FALSE(merge.take_winners_changed()) << step.what << ": the news is taken once";
    }
}
