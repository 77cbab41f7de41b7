// A show played on a clock passed in (tests move it at will). The schedule
// is absolute: change i of loop k is due at origin + k * length + its
// recorded time, so a late wake-up never delays what follows and an hour
// of loops does not drift. A pause moves the origin by the time paused.
// Changes that fall due together (or while the caller was late) are
// applied together, so the levels are always those the recording had at
// that moment.
//
// Threads: one thread (the main loop's) calls everything.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "shows/show_format.hpp"

namespace shows {

class Playback {
public:
    using Clock = std::chrono::steady_clock;

    // Starts at now. A show of length 0 cannot loop: it plays once.
    Playback(std::shared_ptr<const Show> show, bool loop, Clock::time_point now);

    // Applies every change due by now; returns a bit per track whose levels changed.
    std::uint32_t advance(Clock::time_point now);
    // When the next change is due; none while paused or after the end.
    std::optional<Clock::time_point> next_due() const;

    void pause(Clock::time_point now);
    void resume(Clock::time_point now);
    bool paused() const { return paused_at_.has_value(); }
    // Played once to its end (never, looping).
    bool finished() const { return finished_; }
    bool looping() const { return loop_; }

    // Where in the show it is, within the current loop.
    std::chrono::microseconds position(Clock::time_point now) const;
    std::chrono::microseconds length() const { return std::chrono::microseconds(show_->length_us); }
    std::uint64_t loops_done() const { return loops_done_; }

    // A track's levels, and whether it has played a change yet.
    const merge::Levels &levels(std::size_t track) const { return levels_[track]; }
    bool started(std::size_t track) const { return (started_ >> track) & 1u; }
    const Show &show() const { return *show_; }

private:
    Clock::time_point due(std::size_t change) const;
    // The end of the current pass.
    Clock::time_point pass_end() const;

    std::shared_ptr<const Show> show_;
    bool loop_;
    Clock::time_point origin_;  // the start of loop 0
    std::optional<Clock::time_point> paused_at_;
    std::uint64_t loops_done_ = 0;
    std::size_t next_ = 0;
    bool finished_ = false;
    std::uint32_t started_ = 0;
    std::vector<merge::Levels> levels_;
};

}  // namespace shows
