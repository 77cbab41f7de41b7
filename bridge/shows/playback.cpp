/*
 * Steps through a show's changes by comparing absolute due times with the time the caller passes
 * in. advance applies what is due and reports the tracks touched, and next_due tells the caller
 * when to come back. The origin, the count of finished passes and the index of the next change
 * together fix the schedule.
 */
#include "shows/playback.hpp"

#include <algorithm>

namespace shows {

// The initialisers read show_, since show has been moved from by then. Looping a show of length 0
// would keep advance in its loop for good, as the end of a pass would never move past now.
Playback::Playback(std::shared_ptr<const Show> show, bool loop, Clock::time_point now)
    : show_(std::move(show)), loop_(loop && show_->length_us > 0), origin_(now), levels_(show_->header.tracks.size()) {
}

// With a length of 10 s and three passes done, a change recorded at 2 s is due 32 s after the
// origin.
Playback::Clock::time_point Playback::due(std::size_t change) const {
    const auto at = std::chrono::microseconds(loops_done_ * show_->length_us + show_->changes[change].time_us);
    return origin_ + std::chrono::duration_cast<Clock::duration>(at);
}

std::uint32_t Playback::advance(Clock::time_point now) {
    std::uint32_t changed = 0;
    if (paused_at_) return changed;
    while (!finished_) {
        if (next_ == show_->changes.size()) {
            // A pass ends at the show's length, not at its last change.
            if (now < pass_end()) break;
            if (!loop_) {
                finished_ = true;
                break;
            }
            ++loops_done_;
            next_ = 0;
            continue;
        }
        if (now < due(next_)) break;
        const Change &change = show_->changes[next_++];
        show_->apply(change, levels_[change.track]);
        changed |= 1u << change.track;
        started_ |= 1u << change.track;
    }
    return changed;
}

std::optional<Playback::Clock::time_point> Playback::next_due() const {
    if (paused_at_ || finished_) return std::nullopt;
    return next_ < show_->changes.size() ? due(next_) : pass_end();
}

Playback::Clock::time_point Playback::pass_end() const {
    return origin_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::microseconds((loops_done_ + 1) * show_->length_us));
}

void Playback::pause(Clock::time_point now) {
    if (!paused_at_) paused_at_ = now;
}

void Playback::resume(Clock::time_point now) {
    if (!paused_at_) return;
    // A pause from 5 s to 8 s shifts every later due time by 3 s.
    origin_ += now - *paused_at_;
    paused_at_.reset();
}

std::chrono::microseconds Playback::position(Clock::time_point now) const {
    const auto at = paused_at_ ? *paused_at_ : now;
    const auto into = std::chrono::duration_cast<std::chrono::microseconds>(at - origin_) -
                      std::chrono::microseconds(loops_done_ * show_->length_us);
    // When now is past the end of a pass that advance has not yet counted, the position stays at
    // the length.
    return std::clamp(into, std::chrono::microseconds::zero(), length());
}

}  // namespace shows
