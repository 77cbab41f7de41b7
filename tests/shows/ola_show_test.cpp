// OLA's text show: a file as ola_recorder writes it imported, and an export
// read back the same; the faults of a text file, each with its line.
#include <gtest/gtest.h>

#include "shows/ola_show.hpp"
#include "shows/playback.hpp"

namespace shows {
namespace {

using Clock = Playback::Clock;
using std::chrono::milliseconds;

// The shape of a show ola_recorder 0.10 wrote here from olad: universes 1
// and 2, a frame line then the milliseconds to the next.
constexpr const char *kOlaShow = "OLA Show\n1 1,2,3\n378\n2 255,0,128,7\n409\n1 0,0,0,0,0,9\n";

// Runs both halves of the way in: import_ola turns the text into a show file's bytes, decode reads
// them, so a fault in either is reported with its problem line. The failures here do not stop the
// test; a caller must ASSERT the result before using it.
std::optional<Show> imported(const std::string &text, const std::map<std::uint32_t, std::uint8_t> &map = {}) {
    std::string problem;
    const auto bytes = import_ola(text, 0, map, problem);
    EXPECT_TRUE(bytes) << problem;
    if (!bytes) return std::nullopt;
    auto show = decode(*bytes, problem);
    EXPECT_TRUE(show) << problem;
    return show;
}

TEST(OlaShow, ImportsWhatOlaRecorderWrites) {
    const auto show = imported(kOlaShow);
    ASSERT_TRUE(show);
    ASSERT_EQ(show->header.tracks.size(), 2u);
    EXPECT_EQ(show->header.tracks[0], (Track{1, Feed::kOutput, 1}));
    EXPECT_EQ(show->header.tracks[1], (Track{2, Feed::kOutput, 2}));
    ASSERT_EQ(show->changes.size(), 3u);
    // The file holds delays, the show holds times from its start, so each change lands on the sum
    // of the delays before it: 0, then 378, then 378 + 409 = 787 ms.
    EXPECT_EQ(show->changes[1].time_us, 378'000u);
    EXPECT_EQ(show->changes[2].time_us, 787'000u);
    // No delay follows the last frame, so the show ends at the moment of its last change.
    EXPECT_EQ(show->length_us, 787'000u);
    Playback playback(std::make_shared<Show>(*show), false, Clock::time_point{});
    // 400 ms lies between the second change and the third: both universes have their first frame,
    // and universe 1 still holds 1,2,3.
    playback.advance(Clock::time_point{} + milliseconds(400));
    EXPECT_EQ(playback.levels(0)[2], 3);
    EXPECT_EQ(playback.levels(1)[0], 255);
    EXPECT_EQ(playback.levels(1)[3], 7);
    playback.advance(Clock::time_point{} + milliseconds(787));
    EXPECT_EQ(playback.levels(0)[0], 0);
    EXPECT_EQ(playback.levels(0)[5], 9);
}

TEST(OlaShow, MapsUniversesToPorts) {
    // Universes beyond the ports' numbers go to ports 1, 2, ... in order.
    auto show = imported("OLA Show\n100 1\n10\n7 2\n");
    ASSERT_TRUE(show);
    // Tracks are in order of universe, not of appearance: 7 comes second in the text but is track
    // 0 and takes port 1, and 100 follows on port 2.
    EXPECT_EQ(show->header.tracks[0].port, 1);
    EXPECT_EQ(show->header.tracks[1].port, 2);
    EXPECT_EQ(show->header.tracks[1].universe, 100);
    show = imported("OLA Show\n100 1\n10\n7 2\n", {{100, 4}});
    ASSERT_TRUE(show);
    EXPECT_EQ(show->header.tracks[1].port, 4);
    // A delay after the last frame is the show's still tail.
    show = imported("OLA Show\n3 1\n250\n");
    ASSERT_TRUE(show);
    EXPECT_EQ(show->header.tracks[0].port, 3);
    EXPECT_EQ(show->length_us, 250'000u);
}

TEST(OlaShow, RefusesWhatIsNotAnOlaShow) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "line 1: not an OLA show (it does not begin with \"OLA Show\")"},
        {"OLA Shox\n1 1\n", "line 1: not an OLA show (it does not begin with \"OLA Show\")"},
        {"OLA Show\n1 1,2\nabc\n", "line 3: not a delay in milliseconds"},
        {"OLA Show\n1 1,256\n", "line 2: not a frame (universe, then levels 0..255 by commas)"},
        {"OLA Show\n1\n", "line 2: not a frame (universe, then levels 0..255 by commas)"},
        {"OLA Show\n", "no frame"},
    };
    for (const auto &[text, expected] : cases) {
        std::string problem;
        EXPECT_FALSE(import_ola(text, 0, {}, problem)) << text;
        EXPECT_EQ(problem, expected) << text;
    }
}

TEST(OlaShow, ExportReadsBackTheSame) {
    const auto show = imported(kOlaShow);
    ASSERT_TRUE(show);
    const std::string text = export_ola(*show);
    EXPECT_EQ(text.substr(0, 16), "OLA Show\n1 1,2,3");
    // The 0 after the 7 shows that the export writes slots beyond the four the source gave. The
    // text therefore differs from kOlaShow, and the rest of the test compares times and levels
    // instead.
    EXPECT_NE(text.find("\n378\n2 255,0,128,7,0,"), std::string::npos);
    const auto again = imported(text);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->changes.size(), show->changes.size());
    for (std::size_t i = 0; i < show->changes.size(); ++i) EXPECT_EQ(again->changes[i].time_us, show->changes[i].time_us);
    Playback a(std::make_shared<Show>(*show), false, Clock::time_point{});
    Playback b(std::make_shared<Show>(*again), false, Clock::time_point{});
    // These are the times of the three changes, so every look of the show is compared, on both
    // tracks.
    for (int ms : {0, 378, 787}) {
        a.advance(Clock::time_point{} + milliseconds(ms));
        b.advance(Clock::time_point{} + milliseconds(ms));
        EXPECT_EQ(a.levels(0), b.levels(0)) << ms;
        EXPECT_EQ(a.levels(1), b.levels(1)) << ms;
    }
}

}  // namespace
}  // namespace shows
