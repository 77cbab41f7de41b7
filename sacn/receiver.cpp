/*
 * Turns datagrams and the passage of time into events that tell a merge what a source contributes
 * to a universe. receive() first lets advance() settle expired deadlines, then decodes the
 * datagram and routes it to the data or sync path; data updates a Record, and publish() decides
 * whether the caller hears of it. Records hold state per universe, while tracks_ holds
 * synchronization state per source and address, counted by the records that name it. due_ is a
 * lower bound on the next deadline, so packets may postpone deadlines without touching it.
 */
#include "receiver.hpp"

#include <algorithm>
#include <utility>

namespace sacn {
namespace {

// E1.31's sequence rule: a packet whose number is at most 19 behind the
// last accepted one, or equal to it, is old or a duplicate. A jump of 20 or
// more backwards is a restarted source.
bool out_of_sequence(std::uint8_t last, std::uint8_t next) {
    // The subtraction wraps modulo 256 and is then read as signed, so a rollover counts as
    // progress: last 250, next 3 gives 9 and is accepted. Last 10, next 5 gives -5 and is
    // rejected; last 30, next 10 gives -20 and is accepted.
    const auto difference = static_cast<std::int8_t>(static_cast<std::uint8_t>(next - last));
    return difference <= 0 && difference > -20;
}

}  // namespace

std::string_view describe(Outcome outcome) {
    // The enumerator's value is the index, so a new Outcome needs its text at the same position
    // here. kCount has no entry.
    static constexpr std::array<std::string_view, kOutcomes> kNames{
        "taken",           "malformed",        "universe not listened to", "preview",
        "priority above 200", "alternate START code", "out of sequence",   "sources exceeded",
        "terminated, unknown source", "sync not awaited", "discovery",
    };
    return kNames[static_cast<std::size_t>(outcome)];
}

// A source's place is an octet; a universe takes at least one source.
Receiver::Receiver(std::size_t sources_per_universe)
    : sources_per_universe_(std::clamp<std::size_t>(sources_per_universe, 1, 255)) {}

Receiver::Universe *Receiver::find(std::uint16_t universe) {
    return const_cast<Universe *>(std::as_const(*this).find(universe));
}

const Receiver::Universe *Receiver::find(std::uint16_t universe) const {
    // The binary search relies on the order that listen() keeps by inserting in place. The pointer
    // is good until universes_ next gains or loses an entry.
    const auto at = std::lower_bound(universes_.begin(), universes_.end(), universe,
                                     [](const Universe &u, std::uint16_t n) { return u.number < n; });
    return at != universes_.end() && at->number == universe ? &*at : nullptr;
}

// Two sources naming the same address have separate tracks, each with its own sequence and state.
// name_sync() and unname_sync() change tracks_, so a pointer from here must not be kept across
// them.
Receiver::SyncTrack *Receiver::find_track(const Cid &cid, std::uint16_t address) {
    const auto at = std::find_if(tracks_.begin(), tracks_.end(),
                                 [&](const SyncTrack &t) { return t.address == address && t.cid == cid; });
    return at != tracks_.end() ? &*at : nullptr;
}

template <typename Each>
void Receiver::for_each_naming(const Cid &cid, std::uint16_t address, Each each) {
    for (Universe &u : universes_) {
        for (Record &r : u.records) {
            // The used test matters because drop() leaves the old status in a free record.
            if (r.used && r.status.sync_address == address && r.status.cid == cid) each(u, r);
        }
    }
}

bool Receiver::listen(std::uint16_t universe, Time now) {
    if (!wire::valid_universe(universe)) return false;
    if (find(universe) != nullptr) return true;
    Universe u;
    u.number = universe;
    u.sampling_ends = now + kSamplingPeriod;
    u.records.resize(sources_per_universe_);
    for (std::size_t i = 0; i < u.records.size(); ++i) u.records[i].status.place = static_cast<std::uint8_t>(i);
    const auto at = std::lower_bound(universes_.begin(), universes_.end(), universe,
                                     [](const Universe &v, std::uint16_t n) { return v.number < n; });
    universes_.insert(at, std::move(u));
    // At most one sync address per source place: no growth on the packet path.
    tracks_.reserve(universes_.size() * sources_per_universe_);
    note_due(now + kSamplingPeriod);
    return true;
}

void Receiver::stop_listening(std::uint16_t universe, ReceiverEvents &events) {
    Universe *u = find(universe);
    if (u == nullptr) return;
    // Dropping the records before the erase gives back their counts in tracks_; otherwise an
    // address could stay named by a universe that is gone.
    for (Record &r : u->records) {
        if (r.used) drop(*u, r, Gone::kStopped, events);
    }
    universes_.erase(universes_.begin() + (u - universes_.data()));
}

std::optional<UniverseStatus> Receiver::universe_status(std::uint16_t universe) const {
    const Universe *u = find(universe);
    if (u == nullptr) return std::nullopt;
    return UniverseStatus{u->sampling, u->sources_exceeded};
}

Verdict Receiver::receive(wire::View datagram, std::uint32_t source_ip, Time now, ReceiverEvents &events) {
    ++counters_.datagrams;
    // Deadlines go first so that a lost source frees its place before the datagram is judged. A
    // source returning after kNetworkDataLossTimeout is therefore dropped and admitted as new,
    // with no old sequence number to compare against.
    advance(now, events);
    const wire::Decoded decoded = wire::decode(datagram);
    Verdict verdict;
    if (const auto *discard = std::get_if<wire::Discard>(&decoded)) {
        verdict = {Outcome::kMalformed, *discard};
        ++counters_.discarded[static_cast<std::size_t>(*discard)];
    } else if (const auto *data = std::get_if<wire::Data>(&decoded)) {
        verdict.outcome = receive_data(*data, source_ip, now, events);
    } else if (const auto *sync = std::get_if<wire::Sync>(&decoded)) {
        verdict.outcome = receive_sync(*sync, now, events);
    } else {
        verdict.outcome = Outcome::kDiscovery;
    }
    ++counters_.outcomes[static_cast<std::size_t>(verdict.outcome)];
    return verdict;
}

Outcome Receiver::receive_data(const wire::Data &data, std::uint32_t source_ip, Time now, ReceiverEvents &events) {
    Universe *u = find(data.universe);
    if (u == nullptr) return Outcome::kNotListened;
    // These two checks stand before the source lookup, so a rejected packet neither takes a place,
    // nor advances the sequence, nor keeps its source alive.
    if (data.preview()) return Outcome::kPreview;
    if (data.priority > wire::kMaxPriority) return Outcome::kPriorityAbove200;

    auto known = std::find_if(u->records.begin(), u->records.end(),
                              [&](const Record &r) { return r.used && r.status.cid == data.cid; });
    Record *r = known != u->records.end() ? &*known : nullptr;
    if (r == nullptr) {
        // A termination must not take a place for a source. Copies repeated after the first one
        // end here, because drop() has already freed the record.
        if (data.terminated()) return Outcome::kTerminatedUnknown;
        r = admit(*u, data, now);
        if (r == nullptr) {
            ++u->sources_exceeded;
            return Outcome::kSourcesExceeded;
        }
    } else if (out_of_sequence(r->sequence, data.sequence)) {
        // last_seen stays as it was, so a source whose packets keep failing this check is
        // eventually dropped as lost.
        ++r->status.sequence_errors;
        return Outcome::kOutOfSequence;
    }
    r->sequence = data.sequence;
    if (data.terminated()) {
        drop(*u, *r, Gone::kTerminated, events);
        return Outcome::kTaken;
    }
    // admit() leaves last_seen at its default, so it must be set before advance() runs again. An
    // unsupported start code gets this far too: its source occupies a place but is not reported
    // until levels arrive.
    r->status.last_seen = now;
    r->status.ip = source_ip;
    r->status.name = data.name;
    switch (data.start_code) {
    case wire::kStartCodeLevels:
        take_levels(*u, *r, data, events);
        return Outcome::kTaken;
    case wire::kStartCodePriority:
        take_priorities(*u, *r, data, now, events);
        return Outcome::kTaken;
    default:
        return Outcome::kAlternateStartCode;
    }
}

Receiver::Record *Receiver::admit(Universe &u, const wire::Data &data, Time now) {
    const auto free = std::find_if(u.records.begin(), u.records.end(), [](const Record &r) { return !r.used; });
    if (free == u.records.end()) return nullptr;
    Record &r = *free;
    const std::uint8_t place = r.status.place;
    // A stale sync_address would make hold_for() give back a count this source does not own, and a
    // stale reported flag would announce the loss of levels never published. place survives
    // because it belongs to the record's position.
    r = Record{};
    r.status.place = place;
    r.status.cid = data.cid;
    r.used = true;
    // Gathered during sampling, a source waits for the period's end instead.
    r.awaiting_priority = !u.sampling;
    r.first_seen = now;
    note_due(now + kNetworkDataLossTimeout);
    if (r.awaiting_priority) note_due(now + kPerAddressPriorityWait);
    return &r;
}

void Receiver::take_levels(Universe &u, Record &r, const wire::Data &data, ReceiverEvents &events) {
    SourceStatus &s = r.status;
    const auto slots = static_cast<std::uint16_t>(data.slots.size());
    // The per-slot priorities follow from the slot count and packet priority
    // here; a keep-alive changes neither.
    const bool reshaped = !r.has_levels || slots != s.slots || data.priority != s.priority;
    bool changed = reshaped || !std::equal(data.slots.begin(), data.slots.end(), s.levels.begin());
    if (changed) {
        std::copy(data.slots.begin(), data.slots.end(), s.levels.begin());
        // When a source shrinks from 200 slots to 100, entries 100 to 199 become 0 rather than
        // keep old levels.
        std::fill(s.levels.begin() + slots, s.levels.end(), 0);
    }
    s.slots = slots;
    s.priority = data.priority;
    s.force_synchronization = data.force_synchronization();
    r.has_levels = true;
    if (reshaped) changed |= settle_priorities(r);
    // The new hold goes to publish() rather than straight into held_for, because publish()
    // compares the two.
    const std::uint16_t hold = hold_for(r, data, events);
    // Every levels packet keeps its source live for the caller, changed or not.
    if (!publish(u, r, hold, changed, events) && reportable(u, r)) events.repeated(u.number, r.status, Apply{hold});
}

void Receiver::take_priorities(Universe &u, Record &r, const wire::Data &data, Time now, ReceiverEvents &events) {
    std::copy(data.slots.begin(), data.slots.end(), r.slot_priorities.begin());
    r.priority_slots = static_cast<std::uint16_t>(data.slots.size());
    // Later packets of a run just move the timeout further away, and due_ may be early, so the
    // first one alone notes it.
    if (!r.status.per_address_priority) note_due(now + kPerAddressPriorityTimeout);
    r.status.per_address_priority = true;
    r.last_priority = now;
    const bool was_awaiting = r.awaiting_priority;
    r.awaiting_priority = false;
    // settle_priorities() stands on the left because || would skip it when was_awaiting is true,
    // leaving the new priorities unapplied.
    const bool changed = settle_priorities(r) || was_awaiting;
    // Priorities that come before levels stay stored and take effect with the first levels packet.
    // Passing held_for on keeps a priority change from releasing held levels.
    if (r.has_levels) publish(u, r, r.held_for, changed, events);
}

bool Receiver::settle_priorities(Record &r) {
    SourceStatus &s = r.status;
    Levels priorities{};
    if (s.per_address_priority) {
        // Filling the shorter of the two lengths leaves a slot at 0 if it lacks either a level or
        // a priority. With 3 slots and priorities 250 and 0, the result is 200, 0, 0.
        const std::size_t n = std::min<std::size_t>(s.slots, r.priority_slots);
        for (std::size_t i = 0; i < n; ++i) {
            priorities[i] = std::min(r.slot_priorities[i], wire::kMaxPriority);
        }
    } else {
        // Priority 0 still drives every slot the source sends, at the lowest.
        std::fill_n(priorities.begin(), s.slots, std::max<std::uint8_t>(s.priority, 1));
    }
    if (priorities == s.priorities) return false;
    s.priorities = priorities;
    return true;
}

std::uint16_t Receiver::hold_for(Record &r, const wire::Data &data, ReceiverEvents &events) {
    const std::uint16_t address = data.sync_address;
    if (address != r.status.sync_address) {
        // Giving back the old address first keeps tracks_ within the capacity listen() reserved.
        // If this was its last user, the track's sequence is lost and naming the address again
        // starts at kNeverSeen.
        if (r.status.sync_address != 0) unname_sync(r.status.cid, r.status.sync_address, events);
        if (address != 0) name_sync(r.status.cid, address, events);
        r.status.sync_address = address;
    }
    if (address == 0) return 0;
    // The track exists: a nonzero address means name_sync() has counted this record, just above or
    // for an earlier packet. Once synchronization has stopped, levels without
    // Force_Synchronization stay held until a new sync packet.
    switch (find_track(r.status.cid, address)->state) {
    case SyncState::kNeverSeen:
        return 0;  // no sync packet yet: act at once
    case SyncState::kSynchronized:
        return address;
    case SyncState::kStopped:
        return data.force_synchronization() ? 0 : address;
    }
    return 0;
}

void Receiver::name_sync(const Cid &cid, std::uint16_t address, ReceiverEvents &events) {
    if (SyncTrack *t = find_track(cid, address)) {
        ++t->users;
        return;
    }
    // Checked before the new track is added, because the event concerns the address and not the
    // source. If two sources name address 7, the first causes sync_address(7, true) and the second
    // causes no event.
    const bool first = std::none_of(tracks_.begin(), tracks_.end(),
                                    [&](const SyncTrack &t) { return t.address == address; });
    tracks_.push_back(SyncTrack{cid, address, 1});
    if (first) events.sync_address(address, true);
}

void Receiver::unname_sync(const Cid &cid, std::uint16_t address, ReceiverEvents &events) {
    SyncTrack *t = find_track(cid, address);
    // A record with a nonzero sync_address owns one count, so the track was found. Its end is
    // reported below only if no other source has a track for the address.
    if (--t->users > 0) return;
    tracks_.erase(tracks_.begin() + (t - tracks_.data()));
    const bool last = std::none_of(tracks_.begin(), tracks_.end(),
                                   [&](const SyncTrack &other) { return other.address == address; });
    if (last) events.sync_address(address, false);
}

Outcome Receiver::receive_sync(const wire::Sync &sync, Time now, ReceiverEvents &events) {
    SyncTrack *t = find_track(sync.cid, sync.sync_address);
    if (t == nullptr) return Outcome::kSyncNotAwaited;
    if (t->sequence_seen && out_of_sequence(t->sequence, sync.sequence)) {
        for_each_naming(sync.cid, sync.sync_address, [](Universe &, Record &r) { ++r.status.sequence_errors; });
        return Outcome::kOutOfSequence;
    }
    t->sequence_seen = true;
    t->sequence = sync.sequence;
    t->state = SyncState::kSynchronized;
    t->last_sync = now;
    note_due(now + kSynchronizationTimeout);
    for_each_naming(sync.cid, sync.sync_address, [&](Universe &u, Record &r) {
        // A record can name the address without being held for it, for example when its levels
        // came before the first sync packet and applied at once. Clearing held_for makes a second
        // sync packet release nothing.
        if (r.held_for != sync.sync_address) return;
        r.held_for = 0;
        if (r.reported) events.released(u.number, r.status, sync.sync_address);
    });
    return Outcome::kTaken;
}

bool Receiver::reportable(const Universe &u, const Record &r) {
    return !u.sampling && !r.awaiting_priority && r.has_levels;
}

bool Receiver::publish(const Universe &u, Record &r, std::uint16_t hold, bool changed, ReceiverEvents &events) {
    // A changed hold is news even when the levels are the same. After a sync packet for address 7
    // sets held_for to 0, an identical levels packet arrives with hold 7 and is reported as held
    // again.
    const bool report = reportable(u, r) && (changed || !r.reported || hold != r.held_for);
    if (report) {
        r.reported = true;
        events.levels(u.number, r.status, Apply{hold});
    }
    // Stored even without a report, so that the report after sampling or the priority wait carries
    // the right hold.
    r.held_for = hold;
    return report;
}

void Receiver::drop(Universe &u, Record &r, Gone why, ReceiverEvents &events) {
    if (r.reported) events.gone(u.number, r.status, why);
    if (r.status.sync_address != 0) unname_sync(r.status.cid, r.status.sync_address, events);
    r.used = false;
}

// An early due_ costs one extra pass of advance(), while a late one would miss a deadline, so
// packets can move it only earlier.
void Receiver::note_due(Time due) { due_ = std::min(due_, due); }

std::optional<Time> Receiver::next_due() const {
    if (due_ == Time::max()) return std::nullopt;
    return due_;
}

// These conditions must match the ones advance() acts on. A deadline counted here but not handled
// there would leave due_ in the past and make each advance() scan everything.
Time Receiver::earliest_due() const {
    Time due = Time::max();
    for (const Universe &u : universes_) {
        if (u.sampling) due = std::min(due, u.sampling_ends);
        for (const Record &r : u.records) {
            if (!r.used) continue;
            due = std::min(due, r.status.last_seen + kNetworkDataLossTimeout);
            if (r.status.per_address_priority) due = std::min(due, r.last_priority + kPerAddressPriorityTimeout);
            if (r.awaiting_priority) due = std::min(due, r.first_seen + kPerAddressPriorityWait);
        }
    }
    for (const SyncTrack &t : tracks_) {
        if (t.state == SyncState::kSynchronized) due = std::min(due, t.last_sync + kSynchronizationTimeout);
    }
    return due;
}

void Receiver::advance(Time now, ReceiverEvents &events) {
    if (now < due_) return;
    // Losses first: a source lost while the sampling period ran out is never
    // reported.
    for (Universe &u : universes_) {
        for (Record &r : u.records) {
            if (r.used && now >= r.status.last_seen + kNetworkDataLossTimeout) drop(u, r, Gone::kLost, events);
        }
    }
    for (Universe &u : universes_) {
        for (Record &r : u.records) {
            if (!r.used || !r.status.per_address_priority || now < r.last_priority + kPerAddressPriorityTimeout) {
                continue;
            }
            r.status.per_address_priority = false;
            // Falls back to the packet priority. This comes before sampling is ended below, so a
            // first report does not carry expired priorities.
            const bool changed = settle_priorities(r);
            if (r.has_levels) publish(u, r, r.held_for, changed, events);
        }
    }
    for (SyncTrack &t : tracks_) {
        if (t.state != SyncState::kSynchronized || now < t.last_sync + kSynchronizationTimeout) continue;
        t.state = SyncState::kStopped;
        // Out of the synchronized state, Force_Synchronization lets held levels go.
        for_each_naming(t.cid, t.address, [&](Universe &u, Record &r) {
            // changed is false, yet a reportable source is reported, because hold 0 differs from
            // its nonzero held_for.
            if (r.held_for == t.address && r.status.force_synchronization) publish(u, r, 0, false, events);
        });
    }
    for (Universe &u : universes_) {
        if (u.sampling && now >= u.sampling_ends) {
            // Cleared before publish(), which holds back reports while it is set.
            u.sampling = false;
            for (Record &r : u.records) {
                r.awaiting_priority = false;
                if (r.used) publish(u, r, r.held_for, true, events);
            }
        }
        for (Record &r : u.records) {
            if (r.used && r.awaiting_priority && now >= r.first_seen + kPerAddressPriorityWait) {
                r.awaiting_priority = false;
                publish(u, r, r.held_for, true, events);
            }
        }
    }
    // Comes last, since the steps above remove deadlines that would otherwise count.
    due_ = earliest_due();
}

}  // namespace sacn
