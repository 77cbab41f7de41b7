// The receiving rules of E1.31 for the universes a bridge listens to: per
// universe and per source (CID) the sequence check, network data loss,
// termination, preview, packet and per-address priority (0xDD), the sampling
// period, synchronization and a limit on sources. It decides what each
// source contributes; the merge of sources is the caller's. Time is passed
// in; nothing here touches a socket or a clock.
//
// A receiver is used from one thread; the caller serialises every call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cid.hpp"
#include "codec.hpp"
#include "timing.hpp"

namespace sacn {

using wire::Levels;

inline constexpr std::size_t kDefaultSourcesPerUniverse = 8;

// One source of one universe: what the caller shows of it, and what its
// merge reads.
struct SourceStatus {
    Cid cid;
    wire::SourceName name{};            // as sent, up to its NUL; not checked as UTF-8
    std::uint32_t ip = 0;               // of its latest packet, host byte order
    std::uint8_t priority = 0;          // packet priority of its latest levels
    bool per_address_priority = false;  // its 0xDD priorities are in force
    std::uint64_t sequence_errors = 0;  // its packets discarded as out of sequence
    Time last_seen{};
    std::uint16_t sync_address = 0;     // named by its latest levels
    bool force_synchronization = false; // of its latest levels
    std::uint16_t slots = 0;            // in its latest levels
    Levels levels{};                    // 0 beyond slots
    Levels priorities{};                // per slot: 0 = not driven by this source, else 1-200
    std::uint8_t place = 0;             // 0 .. sources per universe - 1, its own while it lives
};

enum class Gone : std::uint8_t {
    kLost,        // silent for kNetworkDataLossTimeout
    kTerminated,  // sent Stream_Terminated
    kStopped,     // the caller stopped listening to the universe
};

// How levels are to be applied: now, or held until a synchronization packet
// for hold_until_sync releases them.
struct Apply {
    std::uint16_t hold_until_sync = 0;
    bool now() const { return hold_until_sync == 0; }
};

// What the caller's merge learns, per universe. Levels applied now replace
// the source's current ones and whatever it held; held levels replace what
// it held before and wait for released().
class ReceiverEvents {
public:
    virtual ~ReceiverEvents() = default;
    virtual void levels(std::uint16_t universe, const SourceStatus &source, Apply apply) = 0;
    // A reported source sent levels again that change nothing it
    // contributes (a console holding a look, or its keep-alive): it is live
    // now. apply is as the levels were reported.
    virtual void repeated(std::uint16_t universe, const SourceStatus &source, Apply apply) = 0;
    // The levels source holds on universe apply now: a sync packet came.
    virtual void released(std::uint16_t universe, const SourceStatus &source, std::uint16_t sync_address) = 0;
    // source no longer drives universe; what it held goes with it.
    virtual void gone(std::uint16_t universe, const SourceStatus &source, Gone why) = 0;
    // Data names sync_address now (join its multicast group), or no longer
    // does (leave it).
    virtual void sync_address(std::uint16_t sync_address, bool named) = 0;
};

// What became of one datagram.
enum class Outcome : std::uint8_t {
    kTaken,               // changed a source's state
    kMalformed,           // the codec discarded it (see the Discard reason)
    kNotListened,         // data for a universe not listened to
    kPreview,             // Preview_Data: not for live output
    kPriorityAbove200,
    kAlternateStartCode,  // neither levels (0x00) nor per-address priority (0xDD); keeps the source alive
    kOutOfSequence,
    kSourcesExceeded,     // a new source on a universe that has its limit
    kTerminatedUnknown,   // Stream_Terminated from a source not (or no longer) known
    kSyncNotAwaited,      // a sync packet for an address its source's data does not name
    kDiscovery,           // universe discovery: not used by a receiver
    kCount
};
inline constexpr std::size_t kOutcomes = static_cast<std::size_t>(Outcome::kCount);

std::string_view describe(Outcome outcome);

struct Verdict {
    Outcome outcome = Outcome::kTaken;
    wire::Discard discard = wire::Discard::kCount;  // with kMalformed: why
};

struct ReceiverCounters {
    std::uint64_t datagrams = 0;
    std::array<std::uint64_t, kOutcomes> outcomes{};
    std::array<std::uint64_t, wire::kDiscardReasons> discarded{};  // the kMalformed ones, by reason
};

struct UniverseStatus {
    bool sampling = false;
    std::uint64_t sources_exceeded = 0;
};

class Receiver {
public:
    // sources_per_universe: 1-255.
    explicit Receiver(std::size_t sources_per_universe = kDefaultSourcesPerUniverse);

    // Starts listening to universe; its sampling period runs from now.
    // False for a universe outside 1-63999; listening again changes nothing.
    bool listen(std::uint16_t universe, Time now);
    // Every reported source of universe is gone (kStopped).
    void stop_listening(std::uint16_t universe, ReceiverEvents &events);

    // One datagram from source_ip (host byte order). Whatever fell due by
    // now is handled first.
    Verdict receive(wire::View datagram, std::uint32_t source_ip, Time now, ReceiverEvents &events);

    // When advance() next has something to do: never later than that, at
    // times earlier (advance then finds nothing due and the next answer is
    // exact). nullopt: nothing can fall due without a datagram.
    std::optional<Time> next_due() const;
    // Handles what fell due by now: lost sources, per-address priority that
    // stopped, synchronization that stopped, sampling periods and waits for
    // per-address priority that ended.
    void advance(Time now, ReceiverEvents &events);

    const ReceiverCounters &counters() const { return counters_; }
    std::optional<UniverseStatus> universe_status(std::uint16_t universe) const;
    // Calls visit(source, reported) for each source of universe, reported or
    // still being gathered.
    template <typename Visit>
    void for_each_source(std::uint16_t universe, Visit visit) const {
        if (const Universe *u = find(universe)) {
            for (const Record &r : u->records) {
                if (r.used) visit(r.status, r.reported);
            }
        }
    }

private:
    struct Record {
        SourceStatus status;
        bool used = false;
        bool reported = false;          // its levels were given to the caller
        bool has_levels = false;
        bool awaiting_priority = false; // new after sampling: its levels wait for 0xDD
        std::uint8_t sequence = 0;      // data (0x00 and 0xDD share it)
        std::uint16_t held_for = 0;     // its latest levels wait for this sync address
        Time first_seen{};
        Time last_priority{};           // its latest 0xDD
        std::uint16_t priority_slots = 0;
        Levels slot_priorities{};       // as its latest 0xDD gave them
    };
    struct Universe {
        std::uint16_t number = 0;
        bool sampling = true;
        Time sampling_ends{};
        std::uint64_t sources_exceeded = 0;
        std::vector<Record> records;  // sized once: the limit
    };
    // The synchronization state of one source's sync address, kept while
    // that source's data on any universe names it.
    enum class SyncState : std::uint8_t { kNeverSeen, kSynchronized, kStopped };
    struct SyncTrack {
        Cid cid;
        std::uint16_t address = 0;
        std::size_t users = 0;  // records naming it
        bool sequence_seen = false;
        std::uint8_t sequence = 0;
        SyncState state = SyncState::kNeverSeen;
        Time last_sync{};
    };

    Universe *find(std::uint16_t universe);
    const Universe *find(std::uint16_t universe) const;
    SyncTrack *find_track(const Cid &cid, std::uint16_t address);
    Outcome receive_data(const wire::Data &data, std::uint32_t source_ip, Time now, ReceiverEvents &events);
    Outcome receive_sync(const wire::Sync &sync, Time now, ReceiverEvents &events);
    Record *admit(Universe &u, const wire::Data &data, Time now);
    void take_levels(Universe &u, Record &r, const wire::Data &data, ReceiverEvents &events);
    void take_priorities(Universe &u, Record &r, const wire::Data &data, Time now, ReceiverEvents &events);
    // The sync address data asks the levels to be held for (0: apply now).
    std::uint16_t hold_for(Record &r, const wire::Data &data, ReceiverEvents &events);
    void name_sync(const Cid &cid, std::uint16_t address, ReceiverEvents &events);
    void unname_sync(const Cid &cid, std::uint16_t address, ReceiverEvents &events);
    // Recomputes the effective per-slot priorities; true if they changed.
    static bool settle_priorities(Record &r);
    // Reports the source's levels when they are reportable and new to the
    // caller; true when it did.
    bool publish(const Universe &u, Record &r, std::uint16_t hold, bool changed, ReceiverEvents &events);
    static bool reportable(const Universe &u, const Record &r);
    void drop(Universe &u, Record &r, Gone why, ReceiverEvents &events);
    void note_due(Time due);
    Time earliest_due() const;
    template <typename Each>
    void for_each_naming(const Cid &cid, std::uint16_t address, Each each);

    std::size_t sources_per_universe_;
    std::vector<Universe> universes_;  // sorted by number
    std::vector<SyncTrack> tracks_;
    Time due_ = Time::max();
    ReceiverCounters counters_;
};

}  // namespace sacn
