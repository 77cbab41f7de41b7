/*
 * Encodes levels into show bytes as they arrive, keeping each track's last recorded levels to find
 * what changed. Every way of stopping goes through end, which appends the end record once; after
 * that, take, due and stop change nothing.
 */
#include "shows/recording.hpp"

#include <algorithm>
#include <utility>

namespace shows {

// size_ counts all bytes ever made, while bytes_ holds only those not yet taken, so the size limit
// applies to the whole recording.
Recording::Recording(Header header, RecordingLimits limits, Clock::time_point start)
    : header_(std::move(header)), limits_(limits), start_(start), last_(header_.tracks.size()),
      bytes_(encode_header(header_)), size_(bytes_.size()) {}

std::uint64_t Recording::since_start(Clock::time_point now) const {
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(limits_.max_duration);
    const auto into = std::clamp(std::chrono::duration_cast<std::chrono::microseconds>(now - start_),
                                 std::chrono::microseconds::zero(), limit);
    return static_cast<std::uint64_t>(into.count());
}

void Recording::take(std::size_t track, const merge::Levels &levels, Clock::time_point now) {
    // Checked first, so that a frame arriving at or after the duration limit is not recorded.
    due(now);
    if (stopped_ != Stopped::kNo || track >= last_.size()) return;
    const std::uint16_t blocks = last_[track] ? changed_blocks(*last_[track], levels) : kAllBlocks;
    if (blocks == 0) return;
    const std::size_t before = bytes_.size();
    append_change(bytes_, since_start(now), static_cast<std::uint8_t>(track), blocks, levels);
    const std::size_t added = bytes_.size() - before;
    // The end record must fit too.
    if (size_ + added + kRecordFixed > limits_.max_bytes) {
        // The change that did not fit is taken off again, which leaves room for the end record
        // within the limit.
        bytes_.resize(before);
        end(now, Stopped::kSize);
        return;
    }
    size_ += added;
    last_[track] = levels;
}

void Recording::due(Clock::time_point now) {
    // The end is set at the limit and not at now, so a late call does not lengthen the recording.
    if (stopped_ == Stopped::kNo && now >= start_ + limits_.max_duration) end(start_ + limits_.max_duration, Stopped::kDuration);
}

std::optional<Recording::Clock::time_point> Recording::next_due() const {
    if (stopped_ != Stopped::kNo) return std::nullopt;
    return start_ + limits_.max_duration;
}

void Recording::stop(Clock::time_point now) {
    due(now);
    if (stopped_ == Stopped::kNo) end(now, Stopped::kAsked);
}

void Recording::end(Clock::time_point now, Stopped why) {
    end_us_ = since_start(now);
    append_end(bytes_, end_us_);
    size_ += kRecordFixed;
    stopped_ = why;
}

std::chrono::microseconds Recording::length(Clock::time_point now) const {
    return std::chrono::microseconds(stopped_ == Stopped::kNo ? since_start(now) : end_us_);
}

}  // namespace shows
