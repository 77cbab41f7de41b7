// The merge of one DMX output: every source that sends to it, of any
// protocol, combined into one 512-slot frame.
//
// A source has an identity (its protocol and, within it, an IPv4 address or
// a CID), a priority (and optionally one per slot), its levels and the time
// it was last heard. For each slot:
//   - the sources that drive the slot are those with a per-slot priority
//     above 0 there; a source without per-slot priorities drives the slots it
//     has sent, at its packet priority (0 counts as 1, so it still drives);
//   - the highest priority among them wins; lower priorities are ignored;
//   - among the sources at that priority the merge mode decides: HTP, the
//     highest level; LTP, the level of the source heard last;
//   - a slot no source drives keeps the level it had (nothing is blanked
//     because a source sent fewer slots, or went away).
// When the last source goes, the output keeps its last look; what happens
// then is the port's failsafe, not the merge's.
//
// Each protocol has a limit on the sources it may bring; a new source beyond
// it is refused (and counted) until one of the known ones goes. A source
// that is silent for its own time-out is forgotten: before any update is
// judged, and when expire() is called at next_expiry().
//
// Time comes from the caller (now), so tests move it at will.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace merge {

inline constexpr std::size_t kSlots = 512;
using Levels = std::array<std::uint8_t, kSlots>;
using SlotPriorities = std::array<std::uint8_t, kSlots>;
using Clock = std::chrono::steady_clock;

// kShow: a show the bridge plays itself, one more source of the port.
enum class Protocol : std::uint8_t { kArtNet, kSacn, kShow };
inline constexpr std::size_t kProtocols = 3;
// As the API and the metrics name them.
inline constexpr const char *kProtocolNames[kProtocols] = {"artnet", "sacn", "show"};
inline const char *protocol_name(Protocol protocol) { return kProtocolNames[static_cast<std::size_t>(protocol)]; }

// Who a source is.
struct SourceId {
    Protocol protocol = Protocol::kArtNet;
    std::array<std::uint8_t, 16> key{};  // Art-Net: the IPv4 address, first 4 bytes; sACN: the CID; a show: none

    static SourceId artnet(std::uint32_t ip);
    static SourceId sacn(const std::array<std::uint8_t, 16> &cid);
    // The show a port plays: one a port.
    static SourceId show();
    // The IPv4 address of an Art-Net source.
    std::uint32_t ip() const;
    bool operator==(const SourceId &) const = default;
};

enum class Mode { kHtp, kLtp };

// What a source's slots beyond the ones it just sent are.
enum class Tail {
    kKept,     // its earlier levels there still stand (Art-Net: a short frame changes only its slots)
    kUndriven  // it no longer drives them (sACN: only the slots in the packet are active)
};

struct Update {
    SourceId source;
    std::uint8_t priority = 100;
    std::span<const std::uint8_t> levels;  // slots 1..N, N at most 512
    Tail tail = Tail::kKept;
    // Per-slot priorities (0: not driven), or null: the packet priority for every slot.
    const SlotPriorities *slot_priorities = nullptr;
    // How long the source stays live without news; none: until removed.
    std::optional<std::chrono::milliseconds> time_out;
    std::uint32_t address = 0;  // the IPv4 address it came from, for the status
};

// One source as the status shows it.
struct SourceView {
    SourceId id;
    std::uint32_t address = 0;
    std::uint8_t priority = 0;
    bool per_slot_priority = false;
    Clock::time_point last_seen;
    std::size_t slots_won = 0;  // slots where its level is the output
};

struct Limits {
    std::array<std::size_t, kProtocols> sources{2, 8, 1};  // per protocol
};

class SourceMerge {
public:
    explicit SourceMerge(Limits limits = {}) : limits_(limits) {}

    // Forgets silent sources, then takes the update: from a known source, or
    // from a new one within its protocol's limit. false: refused (the limit).
    bool take(const Update &update, Clock::time_point now);

    // A known source sent again what it sent last: it is live now, and
    // nothing else changes (neither the output nor, for LTP, who was heard
    // last). false when it is not known.
    bool refresh(const SourceId &source, Clock::time_point now);

    // A source gone (terminated, lost by its protocol's rules). false when
    // it was not known.
    bool remove(const SourceId &source);
    // Forgets every source of a protocol (a console's "cancel merge").
    void forget(Protocol protocol);
    // Forgets every source; the output is look until a source sends.
    void reset(const Levels &look);

    // Forgets sources silent for their time-out; true when any went.
    bool expire(Clock::time_point now);
    // When the next source would time out; none while no source can.
    std::optional<Clock::time_point> next_expiry() const;

    void set_mode(Mode mode);
    Mode mode() const { return mode_; }

    const Levels &output() const { return output_; }
    // Whether several sources feed the output now.
    bool merging() const { return sources_.size() > 1; }
    bool has_sources() const { return !sources_.empty(); }
    std::size_t source_count(Protocol protocol) const;
    // Whether a source of source's protocol other than source feeds the output.
    bool has_other_source(const SourceId &source) const;
    std::size_t source_limit(Protocol protocol) const { return limits_.sources[static_cast<std::size_t>(protocol)]; }
    std::uint64_t refused() const { return refused_; }
    std::vector<SourceView> sources() const;
    // Whether a source started or stopped winning slots (or went while it
    // won some) since the last call, and takes the news.
    bool take_winners_changed() { return std::exchange(winners_changed_, false); }

private:
    struct Source {
        SourceId id;
        std::uint32_t address = 0;
        std::uint8_t priority = 0;
        Levels levels{};
        SlotPriorities slot_priority{};  // effective: 0 where it does not drive
        bool per_slot_priority = false;
        Clock::time_point last_seen;
        std::optional<std::chrono::milliseconds> time_out;
        std::uint64_t heard = 0;  // order of the latest update, for LTP
        std::size_t slots_won = 0;
        bool winning = false;  // slots_won > 0 at the last combine
    };

    void combine();
    // Before sources leave: notes whether a winning one is among them.
    template <typename Leaving>
    void note_leaving(Leaving leaving);

    Limits limits_;
    Mode mode_ = Mode::kHtp;
    std::vector<Source> sources_;
    Levels output_{};
    std::uint64_t updates_ = 0;
    std::uint64_t refused_ = 0;
    bool winners_changed_ = false;
};

}  // namespace merge
