// The merge of one output port, case by case (see merge.hpp for the cases).
#include <gtest/gtest.h>

#include <vector>

#include "merge.hpp"

namespace {

using artnet::MergeMode;
using artnet::PortMerge;
using Bytes = std::vector<std::uint8_t>;

// Drives the merge of one port through a table of rows. Each row starts from a fresh merge, sets
// the mode, feeds the frames that set the scene and then judges one more by the returned case
// number, the output, the length and the merging flag. A separate test covers cancelling.
constexpr std::uint32_t A = 0xC6120002, B = 0xC6120003, C = 0xC6120004;

struct Frame {
    std::uint32_t source;
    Bytes data;
    std::int64_t at_ms = 0;
};

struct MergeCase {
    const char *name;
    MergeMode mode;
    std::vector<Frame> before;  // frames that set the scene
    Frame frame;                // the frame under test
    // What take returns for the frame under test. It matches the digit that starts the row's name,
    // except in the rows starting with 0, which show how silence changes the case chosen.
    int expected_case;
    Bytes expected_output;  // first bytes of the port's output
    int expected_length;
    bool expected_merging;
    friend void PrintTo(const MergeCase &c, std::ostream *out) { *out << c.name; }
};

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, Case) {
    const MergeCase &c = GetParam();
    PortMerge merge;
    merge.set_mode(c.mode);
    for (const Frame &f : c.before) merge.take(f.source, f.data, f.at_ms);
    EXPECT_EQ(merge.take(c.frame.source, c.frame.data, c.frame.at_ms), c.expected_case);
    EXPECT_EQ(Bytes(merge.output().begin(), merge.output().begin() + c.expected_output.size()),
              c.expected_output);
    EXPECT_EQ(merge.length(), c.expected_length);
    EXPECT_EQ(merge.merging(), c.expected_merging);
}

constexpr auto HTP = MergeMode::kHtp;
constexpr auto LTP = MergeMode::kLtp;
// Exactly the timeout: a source last heard at 0 is already forgotten at kLater and still counts at
// kLater - 1.
constexpr std::int64_t kLater = artnet::kSourceTimeoutMs;

// In 4_known_source_of_two_htp the new frame replaces its source's old levels before the merge: 20
// against 100 gives 100, 20 against 50 gives 50 and no longer the old 200, and the other source's
// missing slots leave 7 and 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, Merge,
    ::testing::Values(
        MergeCase{"1_first_source", HTP, {}, {A, {10, 200, 0, 0}}, 1, {10, 200, 0, 0}, 4, false},
        MergeCase{"2_only_source_again_keeps_the_tail", HTP, {{A, {10, 200, 7, 7}}}, {A, {1, 2}}, 2,
                  {1, 2, 7, 7}, 2, false},
        MergeCase{"3_second_source_htp", HTP, {{A, {10, 200, 0, 0}}}, {B, {100, 50}}, 3,
                  {100, 200, 0, 0}, 2, true},
        MergeCase{"3_second_source_ltp", LTP, {{A, {10, 200, 0, 0}}}, {B, {100, 50}}, 3,
                  {100, 50, 0, 0}, 2, true},
        MergeCase{"4_known_source_of_two_htp", HTP, {{A, {10, 200, 0, 0}}, {B, {100, 50}}},
                  {A, {20, 20, 7, 7}}, 4, {100, 50, 7, 7}, 4, true},
        MergeCase{"4_known_source_of_two_ltp", LTP, {{A, {10, 200, 0, 0}}, {B, {100, 50}}},
                  {A, {1, 1, 1, 1}}, 4, {1, 1, 1, 1}, 4, true},
        MergeCase{"5_third_source_ignored", HTP, {{A, {10, 200, 0, 0}}, {B, {100, 50}}},
                  {C, {255, 255}}, 5, {100, 200, 0, 0}, 2, true},
        MergeCase{"0_silent_source_forgotten_before_judging", HTP,
                  {{A, {10, 200}, 0}, {B, {100, 50}, 5000}}, {C, {1, 1}, kLater}, 3, {100, 50}, 2,
                  true},
        MergeCase{"0_both_silent_then_a_new_source_alone", HTP,
                  {{A, {10, 200}, 0}, {B, {100, 50}, 0}}, {C, {1, 1}, kLater}, 1, {1, 1}, 2, false},
        MergeCase{"0_just_under_the_timeout_still_counts", HTP,
                  {{A, {10, 200}, 0}, {B, {100, 50}, 0}}, {C, {1, 1}, kLater - 1}, 5, {100, 200}, 2,
                  true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MergeCancel, ForgetsBothSources) {
    PortMerge merge;
    merge.take(A, Bytes{10}, 0);
    merge.take(B, Bytes{20}, 0);
    merge.cancel();
    EXPECT_FALSE(merge.merging());
    // Only 1 ms has passed, so without the cancel this would be a third source and return 5.
    EXPECT_EQ(merge.take(C, Bytes{5}, 1), 1);
    EXPECT_EQ(merge.output()[0], 5);
}

}  // namespace
