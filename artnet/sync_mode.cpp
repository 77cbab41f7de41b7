/*
 * Derives the mode from the last ArtSync taken, so it lapses by time alone; revert or end then
 * clears that time.
 */
#include "sync_mode.hpp"

#include <utility>

namespace artnet {

bool SyncMode::synchronous(std::int64_t now_ms) const {
    return last_sync_ms_ && now_ms - *last_sync_ms_ < kRevertAfterMs;
}

bool SyncMode::dmx(std::uint32_t source, std::int64_t now_ms) {
    latest_sender_ = source;
    return synchronous(now_ms);
}

bool SyncMode::sync(std::uint32_t source, bool merging, std::int64_t now_ms) {
    // An empty latest_sender_ equals no source, so ArtSync before the first ArtDmx is refused.
    if (merging || latest_sender_ != source) return false;
    last_sync_ms_ = now_ms;
    return true;
}

bool SyncMode::revert(std::int64_t now_ms) {
    if (!last_sync_ms_ || synchronous(now_ms)) return false;
    // Clearing reports each lapse once: synced at 1000, true at 5000, then false.
    last_sync_ms_.reset();
    return true;
}

bool SyncMode::end() { return std::exchange(last_sync_ms_, std::nullopt).has_value(); }

std::optional<std::int64_t> SyncMode::revert_due_ms() const {
    if (!last_sync_ms_) return std::nullopt;
    return *last_sync_ms_ + kRevertAfterMs;
}

}  // namespace artnet
