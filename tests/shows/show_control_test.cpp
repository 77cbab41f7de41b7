// The shows at run time against ports that merge as the bridge's do: a show
// played on its ports at its priority, a console above it taking over and
// giving back, the failsafe show started by the loss and left at a source's
// return, a recording made from the ports' frames and stopped by its limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "merge/source_merge.hpp"
#include "shows/show_control.hpp"
#include "shows/show_source.hpp"

namespace shows {
namespace {

using Clock = ShowControl::Clock;
using std::chrono::milliseconds;

// Ports whose output is a merge, as a PortOutput's is.
class MergedPorts : public ShowPorts {
public:
    explicit MergedPorts(std::size_t count) : merges(count) {}
    std::size_t port_count() const override { return merges.size(); }
    std::uint16_t output_universe(std::size_t port) const override { return static_cast<std::uint16_t>(port); }
    const merge::Levels &output(std::size_t port) const override { return merges[port].output(); }
    void show_levels(std::size_t port, const merge::Levels *levels, std::uint8_t priority, Clock::time_point now) override {
        if (levels) merges[port].take(show_update(*levels, priority), now);
        else merges[port].remove(merge::SourceId::show());
    }
    std::vector<merge::SourceMerge> merges;
};

merge::Levels filled(std::uint8_t level) {
    merge::Levels levels;
    levels.fill(level);
    return levels;
}

// Two ports' tracks: slot values step 10, 20, 30 every 100 ms on port 1 and
// 11, 21, 31 on port 2; the show is 300 ms long.
std::shared_ptr<const Show> stepping_show() {
    Header header{0, {{1, Feed::kOutput, 0}, {2, Feed::kOutput, 1}}};
    const Clock::time_point start{};
    Recording recording(header, {1 << 20, std::chrono::seconds(10)}, start);
    for (int step = 0; step < 3; ++step) {
        recording.take(0, filled(static_cast<std::uint8_t>(10 * step + 10)), start + milliseconds(100 * step));
        recording.take(1, filled(static_cast<std::uint8_t>(10 * step + 11)), start + milliseconds(100 * step));
    }
    recording.stop(start + milliseconds(300));
    std::string problem;
    return std::make_shared<const Show>(*decode(recording.take_bytes(), problem));
}

merge::Update console(const merge::Levels &levels) {
    merge::Update update;
    update.source = merge::SourceId::artnet(0xC6120002);
    update.priority = 100;
    update.levels = levels;
    update.time_out = milliseconds(2500);
    return update;
}

struct Fixture : ::testing::Test {
    Fixture()
        : dir(std::filesystem::temp_directory_path() / ("show-control-" + std::to_string(getpid()))), library(dir) {
        std::string why;
        library.prepare(why);
    }
    ~Fixture() override { std::filesystem::remove_all(dir); }
    ShowControl control(ShowSettings settings = {}) {
        return ShowControl(settings, library, ports, [this](const std::string &line) { said.push_back(line); }, [] {});
    }
    std::filesystem::path dir;
    ShowLibrary library;
    MergedPorts ports{2};
    std::vector<std::string> said;
};

TEST_F(Fixture, PlaysOnItsPortsAndAConsoleTakesOverAndGivesBack) {
    ShowControl shows = control();
    const Clock::time_point start{std::chrono::seconds(1)};
    ASSERT_EQ(shows.play("steps", stepping_show(), true, Why::kAsked, start), "");
    EXPECT_EQ(ports.output(0), filled(10));
    EXPECT_EQ(ports.output(1), filled(11));
    EXPECT_EQ(shows.next_due(), start + milliseconds(100));
    ports.merges[0].take(console(filled(200)), start + milliseconds(150));
    shows.due(start + milliseconds(200));
    EXPECT_EQ(ports.output(0), filled(200));  // the console, the show under it
    EXPECT_EQ(ports.output(1), filled(31));
    ports.merges[0].expire(start + milliseconds(2700));
    shows.due(start + milliseconds(2700));  // 9 loops of 300 ms, then 0 ms into the next
    EXPECT_EQ(ports.output(0), filled(10));
    shows.publish(start + milliseconds(2750));
    const ShowStatus status = shows.published();
    ASSERT_TRUE(status.playing);
    EXPECT_EQ(status.playing->name, "steps");
    EXPECT_DOUBLE_EQ(status.playing->position_s, 0.05);
    EXPECT_DOUBLE_EQ(status.playing->length_s, 0.3);
    EXPECT_EQ(status.playing->ports, (std::vector<std::uint8_t>{1, 2}));
    shows.stop(start + milliseconds(2800));
    EXPECT_FALSE(ports.merges[0].has_sources());
    EXPECT_EQ(ports.output(0), filled(10));  // the last look stays
}

TEST_F(Fixture, OnceEndsAndLeavesTheLook) {
    ShowControl shows = control();
    const Clock::time_point start{};
    shows.play("steps", stepping_show(), false, Why::kAsked, start);
    shows.due(start + milliseconds(250));
    shows.due(start + milliseconds(300));
    EXPECT_EQ(shows.next_due(), std::nullopt);
    EXPECT_FALSE(ports.merges[1].has_sources());
    EXPECT_EQ(ports.output(1), filled(31));
    EXPECT_EQ(said.back(), "show steps ended");
}

TEST_F(Fixture, FailsafeShowStartsAtTheLossAndLeavesAtTheReturn) {
    ShowSettings settings;
    settings.failsafe_show = "steps";
    ShowControl shows = control(settings);
    shows.set_failsafe_show(stepping_show());
    const Clock::time_point start{};
    // Still: a port not in failsafe gets nothing.
    shows.failsafe(1, false, start);
    EXPECT_EQ(shows.next_due(), std::nullopt);
    EXPECT_FALSE(ports.merges[0].has_sources());
    // Port 1 loses its sources: the show plays there alone.
    shows.failsafe(0, true, start + milliseconds(1000));
    EXPECT_EQ(ports.output(0), filled(10));
    EXPECT_FALSE(ports.merges[1].has_sources());
    // Port 2 too: it joins where the show is.
    shows.due(start + milliseconds(1100));
    shows.failsafe(1, true, start + milliseconds(1150));
    EXPECT_EQ(ports.output(1), filled(21));
    // A source is back on port 1: the show leaves it, goes on on port 2.
    shows.failsafe(0, false, start + milliseconds(1200));
    EXPECT_FALSE(ports.merges[0].has_sources());
    shows.due(start + milliseconds(1200));
    EXPECT_EQ(ports.output(1), filled(31));
    EXPECT_EQ(ports.output(0), filled(20));
    // And on port 2: the show stops.
    shows.failsafe(1, false, start + milliseconds(1300));
    EXPECT_EQ(shows.next_due(), std::nullopt);
    EXPECT_FALSE(ports.merges[1].has_sources());
}

TEST_F(Fixture, RecordsThePortsFramesUntilItsLimit) {
    ShowSettings settings;
    settings.limits.max_duration = std::chrono::seconds(1);
    ShowControl shows = control(settings);
    const Clock::time_point start{};
    ports.merges[1].take(console(filled(5)), start);
    ASSERT_EQ(shows.record("take", {1}, Feed::kOutput, start), "");
    EXPECT_EQ(shows.record("again", {}, Feed::kOutput, start), "a recording (take) is running");
    ports.merges[1].take(console(filled(6)), start + milliseconds(40));
    shows.frame_out(1, ports.output(1), start + milliseconds(40));
    shows.frame_out(0, filled(99), start + milliseconds(50));  // not recorded
    shows.frame_in(1, filled(98), start + milliseconds(60));   // nor the port's input
    EXPECT_EQ(shows.next_due(), start + std::chrono::seconds(1));
    shows.due(start + std::chrono::seconds(1));
    EXPECT_EQ(said.back(),
              "recording show take stopped: it reached the duration limit (recording-max-duration); 1102 bytes, 1.0 s");
    std::string line;
    const auto show = library.load("take", line);
    ASSERT_TRUE(show) << line;
    ASSERT_EQ(show->header.tracks.size(), 1u);
    EXPECT_EQ(show->header.tracks[0].port, 2);
    EXPECT_EQ(show->changes.size(), 2u);
    EXPECT_EQ(show->length_us, 1'000'000u);
    const auto entries = library.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "take");
    EXPECT_EQ(entries[0].ports, (std::vector<std::uint8_t>{2}));
}

// A desk on a port's DMX input, recorded and played out on its output.
TEST_F(Fixture, RecordsADeskOnTheInput) {
    ShowControl shows = control();
    const Clock::time_point start{};
    ASSERT_EQ(shows.record("desk", {0}, Feed::kInput, start), "");
    shows.frame_out(0, filled(1), start + milliseconds(10));  // the output is not what is recorded
    shows.frame_in(0, filled(70), start + milliseconds(20));
    shows.frame_in(0, filled(71), start + milliseconds(40));
    shows.stop_recording(start + milliseconds(100));
    std::string line;
    const auto show = library.load("desk", line);
    ASSERT_TRUE(show) << line;
    EXPECT_EQ(show->header.tracks[0], (Track{1, Feed::kInput, 0}));
    ASSERT_EQ(show->changes.size(), 2u);
    EXPECT_EQ(show->changes[0].time_us, 20'000u);
    ASSERT_EQ(shows.play("desk", show, false, Why::kAsked, start + std::chrono::seconds(1)), "");
    shows.due(start + std::chrono::seconds(1) + milliseconds(40));
    EXPECT_EQ(ports.output(0), filled(71));
}

TEST_F(Fixture, PostedCommandsRunOnTheLoop) {
    ShowControl shows = control();
    auto answer = shows.post({ShowControl::Command::Kind::kStop});
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    shows.run_posted(Clock::time_point{});
    EXPECT_EQ(answer.get(), "no show is playing");
    ShowControl::Command play{ShowControl::Command::Kind::kPlay, "steps", {}, Feed::kOutput, true, stepping_show()};
    answer = shows.post(play);
    shows.run_posted(Clock::time_point{});
    EXPECT_EQ(answer.get(), "");
    EXPECT_TRUE(shows.published().playing);
}

TEST_F(Fixture, LibraryRenamesDeletesAndRefuses) {
    std::string why;
    Header header{0, {{1, Feed::kOutput, 0}}};
    auto bytes = encode_header(header);
    append_change(bytes, 0, 0, kAllBlocks, filled(3));
    ASSERT_TRUE(library.store("a", bytes, why)) << why;
    EXPECT_FALSE(library.store("a", bytes, why));
    EXPECT_EQ(why, "a show called a exists");
    EXPECT_FALSE(library.store("b", {1, 2, 3}, why));
    EXPECT_EQ(why, "not a show file (it does not begin with CORVSHOW)");
    EXPECT_FALSE(library.store("../x", bytes, why));
    ASSERT_TRUE(library.rename("a", "b", why)) << why;
    EXPECT_FALSE(library.exists("a"));
    EXPECT_TRUE(library.exists("b"));
    std::filesystem::copy_file(library.path("b"), library.path("c"));
    EXPECT_FALSE(library.rename("b", "c", why));
    EXPECT_EQ(why, "a show called c exists");
    ASSERT_TRUE(library.remove("b", why));
    EXPECT_FALSE(library.remove("b", why));
    EXPECT_EQ(why, "no show called b");
    // A damaged file is listed with what is wrong, and loading it says so in one line.
    std::filesystem::resize_file(library.path("c"), 20);
    const auto entries = library.list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].problem, "cut short in its header");
    std::string line;
    EXPECT_FALSE(library.load("c", line));
    EXPECT_EQ(line, library.path("c").string() + ": cut short in its header");
    for (const char *bad : {"", ".hidden", "a/b", "a b", "é"}) EXPECT_FALSE(valid_name(bad)) << bad;
    EXPECT_TRUE(valid_name("Evening-show_2.v1"));
}

}  // namespace
}  // namespace shows
