// ArtSync's rules on an injected clock: when data is held, when it goes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync_mode.hpp"

namespace {

using artnet::SyncMode;

// Two senders whose values differ, so that a case can tell whether an ArtSync is matched against
// the sender of the latest ArtDmx.
constexpr std::uint32_t kConsole = 0xC6120002, kOther = 0xC6120003;

// One step: an ArtDmx or an ArtSync from a source at a time, or a look at
// the time; and what it must answer (held / taken / reverted).
struct Step {
    // The kind picks the SyncMode method that is called, and with it which other fields count:
    // source is read for kDmx and kSync, at_ms for all but kEnd, merging for kSync alone.
    enum Kind { kDmx, kSync, kLook, kEnd } kind;
    std::int64_t at_ms;
    std::uint32_t source = kConsole;
    bool merging = false;
    // It has no default and stands last, so the rows spell out every field before it, even those
    // their kind does not read.
    bool expected;  // kDmx: held; kSync: taken; kLook: reverted; kEnd: was synchronous
};

TEST(SyncMode, Rules) {
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // The 4 s case shows the exact edge. The ArtSync at 10 makes the return due at 4010, so a look
    // at 4009 answers false and data at 4009 is still held, while the look at 4010 reverts. The
    // look at 9000 answers false because there is no synchronous output left to end.
    for (const Case &c : std::vector<Case>{
             {"data before any ArtSync goes out at once", {{Step::kDmx, 0, kConsole, false, false}}},
             {"the first ArtSync makes the node synchronous; data after it is held",
              {{Step::kDmx, 0, kConsole, false, false}, {Step::kSync, 10, kConsole, false, true},
               {Step::kDmx, 20, kConsole, false, true}, {Step::kSync, 30, kConsole, false, true},
               {Step::kDmx, 40, kConsole, false, true}}},
             {"an ArtSync with no ArtDmx before it is ignored", {{Step::kSync, 0, kConsole, false, false}}},
             {"an ArtSync from another sender than the latest ArtDmx's is ignored",
              {{Step::kDmx, 0, kConsole, false, false}, {Step::kSync, 10, kOther, false, false},
               {Step::kDmx, 20, kConsole, false, false}}},
             {"the latest ArtDmx decides whose ArtSync counts",
              {{Step::kDmx, 0, kConsole, false, false}, {Step::kDmx, 5, kOther, false, false},
               {Step::kSync, 10, kConsole, false, false}, {Step::kSync, 11, kOther, false, true}}},
             {"an ArtSync while a port merges is ignored",
              {{Step::kDmx, 0, kConsole, false, false}, {Step::kSync, 10, kConsole, true, false},
               {Step::kDmx, 20, kConsole, false, false}}},
             {"4 s without an ArtSync: back to immediate output",
              {{Step::kDmx, 0, kConsole, false, false}, {Step::kSync, 10, kConsole, false, true},
               {Step::kLook, 4009, kConsole, false, false}, {Step::kDmx, 4009, kConsole, false, true},
               {Step::kLook, 4010, kConsole, false, true}, {Step::kDmx, 4020, kConsole, false, false},
               {Step::kLook, 9000, kConsole, false, false}}},
             {"a port that starts merging ends synchronous output at once",
              {{Step::kDmx, 0, kConsole, false, false}, {Step::kSync, 10, kConsole, false, true},
               {Step::kDmx, 20, kConsole, false, true}, {Step::kEnd, 25, kConsole, true, true},
               {Step::kDmx, 30, kConsole, false, false}, {Step::kEnd, 40, kConsole, true, false},
               {Step::kLook, 5000, kConsole, false, false}}},
             {"each ArtSync puts the return off again",
              {{Step::kDmx, 0, kConsole, false, false}, {Step::kSync, 10, kConsole, false, true},
               {Step::kDmx, 3000, kConsole, false, true}, {Step::kSync, 3500, kConsole, false, true},
               {Step::kLook, 4010, kConsole, false, false}, {Step::kDmx, 7000, kConsole, false, true},
               {Step::kLook, 7500, kConsole, false, true}}},
         }) {
        // A fresh mode for each case: a step's answer depends on the steps before it, and nothing
        // may carry over from another case.
        SyncMode mode;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            // A kDmx step matters beyond its answer, since it also sets the sender that the next
            // ArtSync is compared with. In the case with two senders, kOther's data at 5 makes
            // kConsole's ArtSync at 10 ignored and kOther's at 11 taken.
            const bool answer = step.kind == Step::kDmx   ? mode.dmx(step.source, step.at_ms)
                                : step.kind == Step::kSync ? mode.sync(step.source, step.merging, step.at_ms)
                                : step.kind == Step::kLook ? mode.revert(step.at_ms)
                                                           : mode.end();
            // EXPECT lets the remaining steps run after a mismatch, so the first step reported is
            // the one to look at. Steps are counted from 1.
            EXPECT_EQ(answer, step.expected) << c.name << ", step " << i + 1;
        }
    }
}

TEST(SyncMode, TheReturnFallsDueFourSecondsAfterTheLastArtSync) {
    SyncMode mode;
    // Before an ArtSync is taken there is no due time at all, rather than a time of zero.
    EXPECT_FALSE(mode.revert_due_ms());
    mode.dmx(kConsole, 0);
    // This stops the test on failure because the due time below exists only once the ArtSync is
    // taken: 100 + 4000 = 4100.
    ASSERT_TRUE(mode.sync(kConsole, false, 100));
    EXPECT_EQ(mode.revert_due_ms(), 4100);
    EXPECT_TRUE(mode.revert(4100));
    // Reverting also clears the due time, so a caller that waits for it has nothing more to wait
    // for.
    EXPECT_FALSE(mode.revert_due_ms());
}

}  // namespace
