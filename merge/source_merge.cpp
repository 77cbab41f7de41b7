/*
 * Merges the levels of several sources into one output frame, slot by slot. take() first expires
 * silent sources, then stores the update as levels plus an effective priority per slot, where 0
 * means not driven; combine() picks each slot's winner from those. Whatever changes the source
 * list must note departing winners before erasing them and, except in reset(), combine afterwards.
 * Time-outs rest on last_seen, LTP order on the separate counter heard, so refresh() can renew one
 * without the other.
 */
#include "source_merge.hpp"

#include <algorithm>

namespace merge {

SourceId SourceId::artnet(std::uint32_t ip) {
    SourceId id{Protocol::kArtNet, {}};
    // Highest byte first: 0x0A000001 becomes 10, 0, 0, 1. The other 12 bytes stay 0, so equal
    // addresses compare equal.
    for (std::size_t i = 0; i < 4; ++i) id.key[i] = static_cast<std::uint8_t>(ip >> (24 - 8 * i));
    return id;
}

SourceId SourceId::sacn(const std::array<std::uint8_t, 16> &cid) { return SourceId{Protocol::kSacn, cid}; }

SourceId SourceId::show() { return SourceId{Protocol::kShow, {}}; }

std::uint32_t SourceId::ip() const {
    return static_cast<std::uint32_t>(key[0]) << 24 | static_cast<std::uint32_t>(key[1]) << 16 |
           static_cast<std::uint32_t>(key[2]) << 8 | key[3];
}

std::size_t SourceMerge::source_count(Protocol protocol) const {
    return static_cast<std::size_t>(
        std::count_if(sources_.begin(), sources_.end(), [&](const Source &s) { return s.id.protocol == protocol; }));
}

bool SourceMerge::has_other_source(const SourceId &source) const {
    return std::any_of(sources_.begin(), sources_.end(),
                       [&](const Source &s) { return s.id.protocol == source.protocol && !(s.id == source); });
}

bool SourceMerge::take(const Update &update, Clock::time_point now) {
    // Runs before the limit is checked, so a source that has timed out gives up its place to a new
    // one. The output may therefore change even when this update is refused.
    expire(now);
    auto known = std::find_if(sources_.begin(), sources_.end(), [&](const Source &s) { return s.id == update.source; });
    if (known == sources_.end()) {
        if (source_count(update.source.protocol) >= source_limit(update.source.protocol)) {
            ++refused_;
            return false;
        }
        // A new source starts with priority 0 in every slot, so slots it has never sent stay
        // undriven even with Tail::kKept.
        known = sources_.insert(sources_.end(), Source{});
        known->id = update.source;
    }
    Source &source = *known;
    const std::size_t sent = std::min(update.levels.size(), kSlots);
    std::copy_n(update.levels.begin(), sent, source.levels.begin());
    source.priority = update.priority;
    source.address = update.address;
    source.per_slot_priority = update.slot_priorities != nullptr;
    const std::uint8_t packet_priority = std::max<std::uint8_t>(update.priority, 1);
    // Example: a source that sent 512 slots now sends 100 at priority 120. With kKept, slots 100
    // to 511 keep their old levels but move to priority 120; with kUndriven they drop to 0 and
    // leave the merge.
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        std::uint8_t &priority = source.slot_priority[slot];
        if (slot < sent) {
            priority = update.slot_priorities != nullptr ? (*update.slot_priorities)[slot] : packet_priority;
        } else if (update.tail == Tail::kUndriven) {
            priority = 0;
        } else if (priority != 0) {
            priority = packet_priority;  // an earlier level still stands, at the source's priority now
        }
    }
    source.last_seen = now;
    source.time_out = update.time_out;
    // Each update gets its own number, so two sources never tie in LTP, even with equal times.
    source.heard = ++updates_;
    combine();
    return true;
}

// Leaves heard and the levels alone, so no combine() is needed.
bool SourceMerge::refresh(const SourceId &id, Clock::time_point now) {
    const auto known = std::find_if(sources_.begin(), sources_.end(), [&](const Source &s) { return s.id == id; });
    if (known == sources_.end()) return false;
    known->last_seen = now;
    return true;
}

// combine() compares only the sources that remain, so a winner that leaves must be noted here,
// before it is erased.
template <typename Leaving>
void SourceMerge::note_leaving(Leaving leaving) {
    for (const Source &s : sources_) {
        if (s.winning && leaving(s)) winners_changed_ = true;
    }
}

bool SourceMerge::remove(const SourceId &id) {
    const auto gone = std::find_if(sources_.begin(), sources_.end(), [&](const Source &s) { return s.id == id; });
    if (gone == sources_.end()) return false;
    // Read before the erase, which invalidates the iterator.
    winners_changed_ = winners_changed_ || gone->winning;
    sources_.erase(gone);
    combine();
    return true;
}

void SourceMerge::forget(Protocol protocol) {
    const auto of_protocol = [&](const Source &s) { return s.id.protocol == protocol; };
    note_leaving(of_protocol);
    std::erase_if(sources_, of_protocol);
    combine();
}

// The look replaces the output directly; with no sources left there is nothing to combine.
void SourceMerge::reset(const Levels &look) {
    note_leaving([](const Source &) { return true; });
    sources_.clear();
    output_ = look;
}

bool SourceMerge::expire(Clock::time_point now) {
    // The comparison includes equality, so a call at exactly the time next_expiry() gave does
    // remove that source. Sources without a time-out never match.
    const auto silent = [&](const Source &s) { return s.time_out && now - s.last_seen >= *s.time_out; };
    note_leaving(silent);
    if (std::erase_if(sources_, silent) == 0) return false;
    combine();
    return true;
}

std::optional<Clock::time_point> SourceMerge::next_expiry() const {
    std::optional<Clock::time_point> next;
    for (const Source &source : sources_) {
        if (!source.time_out) continue;
        const Clock::time_point due = source.last_seen + *source.time_out;
        if (!next || due < *next) next = due;
    }
    return next;
}

// Leaves the output as it is; the mode counts from the next combine().
void SourceMerge::set_mode(Mode mode) { mode_ = mode; }

std::vector<SourceView> SourceMerge::sources() const {
    std::vector<SourceView> views;
    views.reserve(sources_.size());
    for (const Source &source : sources_) {
        views.push_back(
            {source.id, source.address, source.priority, source.per_slot_priority, source.last_seen, source.slots_won});
    }
    return views;
}

// With no source left the output keeps its last look.
void SourceMerge::combine() {
    // Cleared even when a slot ends up without a winner, since the counts are rebuilt from nothing
    // on each pass.
    for (Source &source : sources_) source.slots_won = 0;
    if (sources_.empty()) return;
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        Source *winner = nullptr;
        for (Source &source : sources_) {
            const std::uint8_t priority = source.slot_priority[slot];
            if (priority == 0) continue;
            // Priority outranks level: at priorities 100, 100 and 120 with levels 200, 50 and 10,
            // the output is 10. On equal priority and, in HTP, equal level, the source earlier in
            // the list keeps the slot.
            if (winner == nullptr || priority > winner->slot_priority[slot]) {
                winner = &source;
            } else if (priority == winner->slot_priority[slot] &&
                       (mode_ == Mode::kHtp ? source.levels[slot] > winner->levels[slot] : source.heard > winner->heard)) {
                winner = &source;
            }
        }
        if (winner == nullptr) continue;
        output_[slot] = winner->levels[slot];
        ++winner->slots_won;
    }
    // Only gaining a first slot or losing the last one counts as a change; a shift from 300 slots
    // to 200 does not.
    for (Source &source : sources_) {
        const bool winning = source.slots_won > 0;
        if (winning != source.winning) winners_changed_ = true;
        source.winning = winning;
    }
}

}  // namespace merge
