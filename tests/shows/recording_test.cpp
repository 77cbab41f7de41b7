// A recording: whole first frames, then only the blocks that changed, the
// limits that stop it, and what it writes read back as the same show.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shows/playback.hpp"
#include "shows/recording.hpp"
#include "shows/show_writer.hpp"

namespace shows {
namespace {

using Clock = Recording::Clock;
using std::chrono::milliseconds;

// A header with one track takes 30 bytes, the 30 in the size sums below.
Header one_port() { return {1'700'000'000'000'000ull, {{1, Feed::kOutput, 0}}}; }

std::optional<Show> read_back(const std::vector<std::uint8_t> &bytes) {
    std::string problem;
    auto show = decode(bytes, problem);
    EXPECT_TRUE(show) << problem;
    return show;
}

TEST(Recording, WholeFirstFrameThenChangedBlocks) {
    const Clock::time_point start{std::chrono::seconds(5)};
    // The limits are the size in bytes, then the duration. The clock starts at 5 s, not at zero,
    // so a time stored without subtracting the start would show.
    Recording recording(one_port(), {1 << 20, std::chrono::seconds(60)}, start);
    merge::Levels levels{};
    levels[0] = 10;
    recording.take(0, levels, start + milliseconds(3));
    recording.take(0, levels, start + milliseconds(20));  // the same frame: nothing
    levels[100] = 7;
    recording.take(0, levels, start + milliseconds(40));
    recording.stop(start + milliseconds(90));
    EXPECT_EQ(recording.stopped(), Recording::Stopped::kAsked);
    const auto bytes = recording.take_bytes();
    // size() counts all that was recorded, not what is waiting: it still gives the full sum after
    // take_bytes() has handed the bytes over.
    EXPECT_EQ(bytes.size(), recording.size());
    // The header, the whole first frame, one changed block of 32 slots and the end record. The 16
    // bytes around each record's levels are 12 in front and a checksum of 4.
    EXPECT_EQ(bytes.size(), 30 + (16 + 512) + (16 + 32) + 16);
    const auto show = read_back(bytes);
    ASSERT_TRUE(show);
    ASSERT_EQ(show->changes.size(), 2u);
    EXPECT_EQ(show->changes[0].time_us, 3000u);
    EXPECT_EQ(show->changes[0].blocks, kAllBlocks);
    EXPECT_EQ(show->changes[1].time_us, 40'000u);
    // Index 100 is in block 100 / 32 = 3, so bit 3 is the only one set.
    EXPECT_EQ(show->changes[1].blocks, 1u << 3);
    EXPECT_EQ(show->length_us, 90'000u);
    Playback playback(std::make_shared<Show>(*show), false, start);
    playback.advance(start + milliseconds(50));
    // The second change carries block 3 alone; the 10 in slot 1 must survive from the first frame.
    EXPECT_EQ(playback.levels(0), levels);
}

TEST(Recording, StopsAtItsLimits) {
    const Clock::time_point start{};
    merge::Levels levels{};
    // Size: the header, one whole frame and the end fit; the next change does not.
    Recording small(one_port(), {30 + 528 + 16 + 47, std::chrono::seconds(60)}, start);
    // A change of one block takes 16 + 32 = 48 bytes and the limit leaves 47 beside the end
    // record, so the next change is one byte too long.
    small.take(0, levels, start);
    levels[0] = 1;
    small.take(0, levels, start + milliseconds(25));
    EXPECT_EQ(small.stopped(), Recording::Stopped::kSize);
    EXPECT_LE(small.size(), 30u + 528 + 16 + 47);
    auto show = read_back(small.take_bytes());
    ASSERT_TRUE(show);
    EXPECT_EQ(show->changes.size(), 1u);
    // The change that did not fit is dropped, but its time becomes the end of the show.
    EXPECT_EQ(show->length_us, 25'000u);
    // Duration: the end lands at the limit, however late it is noticed.
    Recording timed(one_port(), {1 << 20, std::chrono::seconds(2)}, start);
    EXPECT_EQ(timed.next_due(), start + std::chrono::seconds(2));
    timed.take(0, levels, start);
    // This frame differs from the last and would be recorded, but it comes 500 ms past the limit:
    // it only makes the recording notice that its time is up.
    timed.take(0, merge::Levels{}, start + milliseconds(2500));
    EXPECT_EQ(timed.stopped(), Recording::Stopped::kDuration);
    EXPECT_EQ(timed.next_due(), std::nullopt);
    show = read_back(timed.take_bytes());
    ASSERT_TRUE(show);
    EXPECT_EQ(show->changes.size(), 1u);
    EXPECT_EQ(show->length_us, 2'000'000u);
}

TEST(ShowWriter, WritesWhatItIsHanded) {
    // The process number keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("shows-writer-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto path = (dir / "a.show").string();
    std::vector<std::string> said;
    const Clock::time_point start{};
    Recording recording(one_port(), {1 << 20, std::chrono::seconds(60)}, start);
    {
        ShowWriter writer(path, [&](const std::string &line) { said.push_back(line); });
        merge::Levels levels{};
        for (int i = 0; i < 50; ++i) {
            // Each pass after the first gives a new slot a level other than zero, so no frame
            // repeats the one before and all 50 become changes. The first is all zeros, yet is
            // written as the whole first frame.
            levels[static_cast<std::size_t>(i * 10)] = static_cast<std::uint8_t>(i);
            recording.take(0, levels, start + milliseconds(i * 23));
            // The bytes are taken after each frame, so the file is built from many pieces, which
            // must be appended in the order they were taken.
            writer.append(recording.take_bytes());
        }
        recording.stop(start + std::chrono::seconds(2));
        writer.append(recording.take_bytes());
        writer.finish();
        EXPECT_EQ(writer.written(), recording.size());
        EXPECT_FALSE(writer.failed());
        // A second writer on the same name refuses it, and says so.
        ShowWriter again(path, [&](const std::string &line) { said.push_back(line); });
        // These bytes must not reach the first writer's file, which is decoded below and has to be
        // whole.
        again.append({1, 2, 3});
        again.finish();
        EXPECT_TRUE(again.failed());
    }
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    const auto show = read_back(bytes);
    ASSERT_TRUE(show);
    EXPECT_EQ(show->changes.size(), 50u);
    // One line in all: the first writer had nothing to report, and the second reports its failure
    // once although it was both appended to and finished.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], path + ": cannot create: File exists; the recording is lost from here");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace shows
