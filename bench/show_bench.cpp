// Shows: how far from their schedule the frames of a playing show land, at
// 44 fps for one and four ports, woken as the bridge's main loop is (ppoll
// until the next change is due, then Playback::advance); and how large an
// hour of one universe at 44 fps is in the show file, for a few kinds of
// change (sizes from the recording's encoder, no disk needed).
//
//     build/bench/show_bench [--seconds S]
//
// Opens no socket: it runs anywhere.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shows/playback.hpp"
#include "shows/recording.hpp"

namespace {

using Clock = shows::Playback::Clock;
using std::chrono::microseconds;

constexpr microseconds kPeriod(22'727);  // 44 fps

// S seconds of ports tracks, every slot of each changing every frame.
std::shared_ptr<shows::Show> busy_show(std::size_t ports, int seconds) {
    shows::Header header;
    for (std::size_t p = 0; p < ports; ++p) header.tracks.push_back({static_cast<std::uint8_t>(p + 1), shows::Feed::kOutput, 0});
    const Clock::time_point start{};
    shows::Recording recording(header, {UINT64_MAX, std::chrono::hours(24)}, start);
    const std::size_t frames = static_cast<std::size_t>(seconds) * 44;
    for (std::size_t f = 0; f < frames; ++f) {
        merge::Levels levels;
        levels.fill(static_cast<std::uint8_t>(f));
        for (std::size_t p = 0; p < ports; ++p) recording.take(p, levels, start + kPeriod * f);
    }
    recording.stop(start + kPeriod * frames);
    std::string problem;
    const auto bytes = recording.take_bytes();
    return std::make_shared<shows::Show>(*shows::decode(bytes, problem));
}

void schedule_error(std::size_t ports, int seconds) {
    auto show = busy_show(ports, seconds);
    const auto start = Clock::now() + std::chrono::milliseconds(50);
    shows::Playback playback(show, false, start);
    std::vector<double> errors;  // microseconds past due, one per wake that applied changes
    while (!playback.finished()) {
        const auto due = playback.next_due();
        if (!due) break;
        const auto wait = std::max(Clock::duration::zero(), *due - Clock::now());
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{static_cast<time_t>(whole.count()),
                               static_cast<long>(std::chrono::nanoseconds(wait - whole).count())};
        ppoll(nullptr, 0, &timeout, nullptr);
        const auto now = Clock::now();
        if (playback.advance(now) != 0) errors.push_back(std::chrono::duration<double, std::micro>(now - *due).count());
    }
    std::sort(errors.begin(), errors.end());
    const auto at = [&](double q) { return errors[static_cast<std::size_t>(q * static_cast<double>(errors.size() - 1))]; };
    std::printf("schedule error, %zu port%s, %d s at 44 fps (%zu wakes): p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", ports,
                ports == 1 ? "" : "s", seconds, errors.size(), at(0.5) / 1000, at(0.99) / 1000, errors.back() / 1000);
}

// An hour of one universe at 44 fps: the file's size when, each frame,
// changed(f, levels) sets the levels.
template <typename Change>
void hour_size(const char *what, Change changed) {
    const Clock::time_point start{};
    shows::Recording recording({0, {{1, shows::Feed::kOutput, 0}}}, {UINT64_MAX, std::chrono::hours(2)}, start);
    merge::Levels levels{};
    std::uint64_t size = 0;
    for (std::size_t f = 0; f < 44 * 3600; ++f) {
        changed(f, levels);
        recording.take(0, levels, start + kPeriod * f);
        size += recording.take_bytes().size();
    }
    recording.stop(start + std::chrono::hours(1));
    size += recording.take_bytes().size();
    std::printf("an hour of one universe at 44 fps, %s: %.1f MB\n", what, static_cast<double>(size) / 1e6);
}

}  // namespace

int main(int argc, char **argv) {
    int seconds = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    }
    hour_size("all 512 slots change every frame", [](std::size_t f, merge::Levels &levels) {
        levels.fill(static_cast<std::uint8_t>(f));
    });
    hour_size("a wave over 512 slots (each slot moves each frame)", [](std::size_t f, merge::Levels &levels) {
        for (std::size_t s = 0; s < levels.size(); ++s) {
            levels[s] = static_cast<std::uint8_t>(127.5 + 127.5 * std::sin(static_cast<double>(f + s) * 0.05));
        }
    });
    hour_size("48 channels change every frame (12 RGBW fixtures)", [](std::size_t f, merge::Levels &levels) {
        for (std::size_t s = 0; s < 48; ++s) levels[s] = static_cast<std::uint8_t>(f + s);
    });
    hour_size("8 channels change every frame, 2 blocks apart", [](std::size_t f, merge::Levels &levels) {
        for (std::size_t s = 0; s < 4; ++s) levels[s] = levels[200 + s] = static_cast<std::uint8_t>(f + s);
    });
    schedule_error(1, seconds);
    schedule_error(4, seconds);
}
