/*
 * Keeps the levels one source sends on its universes and schedules their packets. set_levels()
 * sends a change at once or leaves it for advance(), which also sends repeats, keep-alives and the
 * periodic list of active universes. The caller supplies the time, using next_due() to learn when
 * advance() has work. A stopped universe stays in universes_ as inactive, so its sequence numbers
 * run on if it starts again.
 */
#include "source.hpp"

#include <algorithm>

namespace sacn {

Source::Source(const Cid &cid, std::string_view name, std::uint8_t priority) {
    header_.cid = cid;
    header_.name = wire::source_name(name);
    header_.priority = std::min(priority, wire::kMaxPriority);
}

Source::Universe *Source::find(std::uint16_t universe) {
    const auto at = std::lower_bound(universes_.begin(), universes_.end(), universe,
                                     [](const Universe &u, std::uint16_t n) { return u.number < n; });
    return at != universes_.end() && at->number == universe ? &*at : nullptr;
}

bool Source::any_active() const {
    return std::any_of(universes_.begin(), universes_.end(), [](const Universe &u) { return u.active; });
}

bool Source::set_levels(std::uint16_t universe, wire::View slots, Time now, SourceOutput &out) {
    if (!wire::valid_universe(universe)) return false;
    Universe *u = find(universe);
    if (u == nullptr) {
        const auto at = std::lower_bound(universes_.begin(), universes_.end(), universe,
                                         [](const Universe &v, std::uint16_t n) { return v.number < n; });
        u = &*universes_.insert(at, Universe{universe});
    }
    // Slots beyond kMaxSlots are cut off without an error; the result is still true.
    const auto count = static_cast<std::uint16_t>(std::min(slots.size(), wire::kMaxSlots));
    const wire::View sent = slots.first(count);
    if (u->active && count == u->slots && std::equal(sent.begin(), sent.end(), u->levels.begin())) return true;
    std::copy(sent.begin(), sent.end(), u->levels.begin());
    u->slots = count;
    if (u->active && now - u->last_sent < kRepeatInterval) {
        // Too soon after the last packet: the change goes at the interval's
        // end, its repeats after it.
        u->repeats_left = kRepeatsAfterChange + 1;
        // Changes arriving within the interval overwrite one another, and the latest goes out at
        // this time. The extra repeat above accounts for that delayed packet, which advance()
        // takes off repeats_left like any other.
        u->next_send = u->last_sent + kRepeatInterval;
    } else {
        u->active = true;
        send_levels(*u, 0, out);
        u->last_sent = now;
        u->repeats_left = kRepeatsAfterChange;
        u->next_send = now + kRepeatInterval;
    }
    // The first discovery is due at once; sent by advance(), it lists every
    // universe started at this moment.
    if (!discovering_) {
        discovering_ = true;
        next_discovery_ = now;
    }
    return true;
}

void Source::stop(std::uint16_t universe, SourceOutput &out) {
    if (Universe *u = find(universe); u != nullptr && u->active) terminate(*u, out);
    discovering_ = discovering_ && any_active();
}

void Source::stop_all(SourceOutput &out) {
    for (Universe &u : universes_) {
        if (u.active) terminate(u, out);
    }
    discovering_ = false;
}

void Source::terminate(Universe &u, SourceOutput &out) {
    // Each packet takes its own sequence number and carries the stored levels, including a change
    // that was still waiting for its interval.
    for (int i = 0; i < kTerminationPackets; ++i) send_levels(u, wire::kStreamTerminated, out);
    u.active = false;
}

void Source::send_levels(Universe &u, std::uint8_t options, SourceOutput &out) {
    header_.universe = u.number;
    header_.sequence = u.sequence++;
    header_.options = options;
    out.send(u.number, wire::encode_data(buffer_, header_, wire::View(u.levels.data(), u.slots)));
}

void Source::send_discovery(SourceOutput &out) {
    discovery_list_.clear();
    for (const Universe &u : universes_) {
        if (u.active) discovery_list_.push_back(u.number);
    }
    const std::size_t per_page = wire::discovery::kMaxUniversesPerPage;
    // Rounds up so that a partly filled page still goes out: if a page held 4 universes, 9 would
    // need 3 pages and the last page number would be 2. With no active universe there are no pages
    // and nothing is sent.
    const std::size_t pages = (discovery_list_.size() + per_page - 1) / per_page;
    for (std::size_t page = 0; page < pages; ++page) {
        const std::span<const std::uint16_t> list = std::span(discovery_list_).subspan(
            page * per_page, std::min(per_page, discovery_list_.size() - page * per_page));
        out.send(wire::kDiscoveryUniverse,
                 wire::encode_discovery(buffer_, header_.cid, header_.name, static_cast<std::uint8_t>(page),
                                        static_cast<std::uint8_t>(pages - 1), list));
    }
}

std::optional<Time> Source::next_due() const {
    std::optional<Time> due;
    if (discovering_) due = next_discovery_;
    for (const Universe &u : universes_) {
        // An inactive universe keeps its old next_send, which must not count here.
        if (u.active && (!due || u.next_send < *due)) due = u.next_send;
    }
    return due;
}

void Source::advance(Time now, SourceOutput &out) {
    for (Universe &u : universes_) {
        if (!u.active || now < u.next_send) continue;
        send_levels(u, 0, out);
        u.last_sent = now;
        if (u.repeats_left > 0) --u.repeats_left;
        // Counted from now rather than from the missed time, so a late call sends one packet per
        // universe instead of a burst. When the last repeat has gone, the keep-alive interval
        // takes over.
        u.next_send = now + (u.repeats_left > 0 ? kRepeatInterval : kKeepAliveInterval);
    }
    if (discovering_ && now >= next_discovery_) {
        send_discovery(out);
        next_discovery_ = now + kDiscoveryInterval;
    }
}

}  // namespace sacn
