/*
 * Keeps copies of updates, in the order they were held, until release() applies them by key. Each
 * source has at most one frame; its levels and slot priorities are copied out of the caller's
 * buffers, and as_update() builds an update that points at those copies.
 */
#include "hold.hpp"

namespace merge {

bool Hold::hold(const Update &update, SyncKey key, std::size_t limit) {
    // Dropped before counting, so a source replacing its own frame never meets the limit: with a
    // limit of 2 and two holders, either may hold again, a third is refused.
    drop(update.source);
    const auto holding = std::count_if(frames_.begin(), frames_.end(), [&](const Frame &frame) {
        return frame.update.source.protocol == update.source.protocol;
    });
    if (static_cast<std::size_t>(holding) >= limit) return false;
    Frame &frame = frames_.emplace_back();
    frame.key = key;
    frame.update = update;
    // The caller's buffers may be gone by the release, so no view of them is stored.
    frame.update.levels = {};
    frame.update.slot_priorities = nullptr;
    frame.count = std::min(update.levels.size(), kSlots);
    std::copy_n(update.levels.begin(), frame.count, frame.levels.begin());
    if (update.slot_priorities != nullptr) frame.slot_priorities = *update.slot_priorities;
    return true;
}

// The result points into this frame and is good only until frames_ changes. Growth of the vector
// moves frames, so these views are made on demand.
Update Hold::Frame::as_update() const {
    Update copy = update;
    copy.levels = std::span<const std::uint8_t>(levels.data(), count);
    copy.slot_priorities = slot_priorities ? &*slot_priorities : nullptr;
    return copy;
}

void Hold::drop(const SourceId &source) {
    std::erase_if(frames_, [&](const Frame &frame) { return frame.update.source == source; });
}

void Hold::drop(Protocol protocol) {
    std::erase_if(frames_, [&](const Frame &frame) { return frame.update.source.protocol == protocol; });
}

bool Hold::holds(const SourceId &source) const {
    return std::any_of(frames_.begin(), frames_.end(), [&](const Frame &frame) { return frame.update.source == source; });
}

bool Hold::holds_other(const SourceId &source) const {
    return std::any_of(frames_.begin(), frames_.end(), [&](const Frame &frame) {
        return frame.update.source.protocol == source.protocol && !(frame.update.source == source);
    });
}

std::vector<SyncKey> Hold::keys() const {
    std::vector<SyncKey> keys;
    for (const Frame &frame : frames_) {
        if (std::find(keys.begin(), keys.end(), frame.key) == keys.end()) keys.push_back(frame.key);
    }
    return keys;
}

}  // namespace merge
