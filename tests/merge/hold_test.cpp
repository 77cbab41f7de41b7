// Frames held until a synchronization packet releases them.
#include <gtest/gtest.h>

#include <vector>

#include "merge/hold.hpp"

namespace {

using merge::Hold;
using merge::SourceId;
using merge::SyncKey;
using Bytes = std::vector<std::uint8_t>;

const SourceId kArtNet = SourceId::artnet(0xC6120002);
const SourceId kSacnA = SourceId::sacn({0xA});
const SourceId kSacnB = SourceId::sacn({0xB});
constexpr SyncKey kArtSync{SyncKey::Kind::kArtSync, 0};
constexpr SyncKey kSync7{SyncKey::Kind::kSacn, 7};
constexpr std::size_t kLimit = 8;

// What a release applied: each frame's source and its first level.
struct Applied {
    SourceId source;
    std::uint8_t first;
    bool operator==(const Applied &) const = default;
};

std::vector<Applied> release(Hold &hold, SyncKey key, const SourceId *only = nullptr) {
    std::vector<Applied> applied;
    hold.release(key, only, [&](const merge::Update &u) { applied.push_back({u.source, u.levels[0]}); });
    return applied;
}

TEST(Hold, AReleaseAppliesTheLatestHeldFrameOfEachSourceOfItsKey) {
    Hold hold;
    const Bytes first{1}, second{2}, other{9};
    const merge::SlotPriorities priorities{100};
    EXPECT_TRUE(hold.hold({kSacnA, 100, first}, kSync7, kLimit));
    // The second replaces the first.
    EXPECT_TRUE(hold.hold({kSacnA, 100, second, merge::Tail::kUndriven, &priorities}, kSync7, kLimit));
    EXPECT_TRUE(hold.hold({kArtNet, 100, other}, kArtSync, kLimit));
    EXPECT_TRUE(hold.holding());
    EXPECT_EQ(hold.keys(), (std::vector<SyncKey>{kSync7, kArtSync}));

    std::vector<merge::Update> copies;
    hold.release(kSync7, nullptr, [&](const merge::Update &u) {
        // The copy carries the levels and priorities the source sent.
        EXPECT_EQ(u.levels.size(), 1u);
        ASSERT_NE(u.slot_priorities, nullptr);
        EXPECT_EQ((*u.slot_priorities)[0], 100);
        EXPECT_EQ(u.tail, merge::Tail::kUndriven);
        copies.push_back(u);
    });
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(release(hold, kSync7).empty());  // released once
    EXPECT_EQ(release(hold, kArtSync), (std::vector<Applied>{{kArtNet, 9}}));
    EXPECT_FALSE(hold.holding());
}

TEST(Hold, OnlyTheNamedSourceIsReleasedAndDroppedFramesNever) {
    Hold hold;
    const Bytes a{1}, b{2};
    EXPECT_TRUE(hold.hold({kSacnA, 100, a}, kSync7, kLimit));
    EXPECT_TRUE(hold.hold({kSacnB, 100, b}, kSync7, kLimit));
    EXPECT_EQ(release(hold, kSync7, &kSacnB), (std::vector<Applied>{{kSacnB, 2}}));
    hold.drop(kSacnA);  // it sent levels to apply at once, or went
    EXPECT_TRUE(release(hold, kSync7).empty());
    EXPECT_TRUE(hold.hold({kArtNet, 100, a}, kArtSync, kLimit));
    hold.drop(merge::Protocol::kArtNet);
    EXPECT_FALSE(hold.holding());
}

// A flood of senders cannot grow what is held: beyond the limit of sources
// of a protocol, a new one's frame is refused, a known one's still replaced,
// and another protocol has room of its own.
TEST(Hold, NewSourcesBeyondTheLimitAreRefused) {
    Hold hold;
    const Bytes a{1}, b{2}, c{3};
    const SourceId kArtNetB = SourceId::artnet(0xC6120003), kArtNetC = SourceId::artnet(0xC6120004);
    EXPECT_TRUE(hold.hold({kArtNet, 100, a}, kArtSync, 2));
    EXPECT_TRUE(hold.hold({kArtNetB, 100, b}, kArtSync, 2));
    EXPECT_FALSE(hold.hold({kArtNetC, 100, c}, kArtSync, 2));
    EXPECT_TRUE(hold.hold({kArtNet, 100, c}, kArtSync, 2));  // replaces its own
    EXPECT_TRUE(hold.hold({kSacnA, 100, a}, kSync7, 2));
    EXPECT_EQ(release(hold, kArtSync), (std::vector<Applied>{{kArtNetB, 2}, {kArtNet, 3}}));
}

}  // namespace
