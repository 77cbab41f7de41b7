// A recording being made: each track's levels as the main loop hands them,
// turned into the show file's bytes (show_format.hpp): a track's first
// frame whole, then only the 32-slot blocks that changed, each with its
// time since the start. It stops by itself at its size or duration limit;
// the bytes end with the end record either way. Time is passed in.
//
// Threads: the main loop's thread only; the bytes go to a ShowWriter.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "shows/show_format.hpp"

namespace shows {

// Defaults that fit a memory card: an hour at most, and 64 MiB (an hour of
// a universe whose every slot changes each frame is about 84 MB; of a few
// dozen moving channels, about 13 MB), so a 4 GB card holds dozens.
inline constexpr std::uint64_t kDefaultMaxBytes = 64ull << 20;
inline constexpr std::chrono::seconds kDefaultMaxDuration{3600};

struct RecordingLimits {
    std::uint64_t max_bytes = 0;
    std::chrono::seconds max_duration{0};
};

class Recording {
public:
    using Clock = std::chrono::steady_clock;

    enum class Stopped { kNo, kAsked, kSize, kDuration };

    Recording(Header header, RecordingLimits limits, Clock::time_point start);

    // A track's levels at now. Nothing once stopped.
    void take(std::size_t track, const merge::Levels &levels, Clock::time_point now);
    // The duration limit when it has passed; call at next_due().
    void due(Clock::time_point now);
    std::optional<Clock::time_point> next_due() const;
    void stop(Clock::time_point now);

    Stopped stopped() const { return stopped_; }
    // The bytes made since the last call (the header in the first).
    std::vector<std::uint8_t> take_bytes() { return std::exchange(bytes_, {}); }
    std::uint64_t size() const { return size_; }
    std::chrono::microseconds length(Clock::time_point now) const;
    const Header &header() const { return header_; }

private:
    std::uint64_t since_start(Clock::time_point now) const;
    void end(Clock::time_point now, Stopped why);

    Header header_;
    RecordingLimits limits_;
    Clock::time_point start_;
    std::vector<std::optional<merge::Levels>> last_;
    std::vector<std::uint8_t> bytes_;
    std::uint64_t size_ = 0;
    std::uint64_t end_us_ = 0;
    Stopped stopped_ = Stopped::kNo;
};

}  // namespace shows
