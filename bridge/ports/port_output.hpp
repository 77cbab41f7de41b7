// One port's output: the frames of every source that sends to it, of any
// protocol, merged by priority (merge/source_merge), held until a
// synchronization packet where the protocol asks for it (merge/hold), and
// replaced by the failsafe's look once no source has sent for the loss time,
// until one sends again. It keeps the settings consoles change (merge mode,
// failsafe mode, the protocol it takes, the recorded scene) and which of
// them differ from the configuration's. Time is passed in: tests move it at
// will. Main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "merge/hold.hpp"
#include "merge/source_merge.hpp"
#include "settings/state_store.hpp"

namespace bridge {

class PortOutput {
public:
    using Clock = std::chrono::steady_clock;

    // The loss time runs from start: a port that never hears a source goes
    // to its failsafe look too.
    PortOutput(const PortConfig &config, std::chrono::milliseconds failsafe_after, Clock::time_point start);

    enum class Taken { kRefused, kHeld, kApplied, kRefreshed };
    // A source's frame: refused (a protocol the port does not take now, or
    // beyond the source limit), held until hold is released, or applied.
    Taken take(const merge::Update &update, Clock::time_point now, std::optional<merge::SyncKey> hold);
    // A source's frame that is the same as the one it sent last, held or
    // applied as that was: the source is live now, and the frame changes
    // nothing (kRefreshed). Where the port no longer has what the source
    // sent (its failsafe, a console's cancel merge or clear came between)
    // the frame is taken as new.
    Taken refresh(const merge::Update &update, Clock::time_point now, std::optional<merge::SyncKey> hold);
    // Applies what is held for key (only source's, when given); true when
    // anything was.
    bool release(merge::SyncKey key, const merge::SourceId *source, Clock::time_point now);
    // A source gone; true when the frame changed.
    bool gone(const merge::SourceId &source);
    void forget(merge::Protocol protocol);

    // A show's levels at priority, one more source of the merge, or none:
    // the show leaves it. A show is not the network: it neither starts nor
    // ends the failsafe, but while one plays the failsafe does not begin,
    // unless it is the failsafe show (failsafe = show); when it leaves, the
    // loss time runs from then. true when the frame changed.
    bool show(const merge::Levels *levels, std::uint8_t priority, Clock::time_point now);
    bool showing() const { return showing_; }

    // What consoles set.
    void set_merge_mode(merge::Mode mode);
    // Every channel to 0, sources forgotten, until a source sends.
    void clear();
    // true when the frame changed (the failsafe is in force).
    bool set_failsafe(Failsafe mode);
    void record(const merge::Levels &current);
    // Takes effect only for a protocol the port has an output universe of.
    void select(OutputSelection selection);

    // Sources that fell silent, and the loss of them all; true when the
    // frame changed.
    bool due(Clock::time_point now);
    std::optional<Clock::time_point> next_due() const;

    // What goes to the interface.
    const merge::Levels &frame() const { return merge_.output(); }
    const merge::SourceMerge &merge() const { return merge_; }
    // Whether a source started or stopped winning slots since the last call.
    bool take_drivers_changed() { return merge_.take_winners_changed(); }
    const merge::Hold &hold() const { return hold_; }
    OutputSelection selection() const { return selection_; }
    Failsafe failsafe() const { return failsafe_; }
    const merge::Levels &scene() const { return scene_; }
    std::optional<Clock::time_point> failsafe_since() const { return failsafe_since_; }
    // Whether any source has sent since start: until one has, a failsafe in
    // force is the start's, not the loss of a source.
    bool had_source() const { return had_source_; }

    // The configuration changed while the bridge runs (live_settings): its
    // merge mode and failsafe apply where no console set them, and its loss
    // time from now on. The sources and the look stay as they are.
    void reconfigure(const PortConfig &config, std::chrono::milliseconds failsafe_after);

    // The settings consoles set and the scene, kept over a restart: applied
    // at start, read to be kept, and whether they changed since the last look.
    void restore(const KeptPort &kept);
    const KeptPort &kept() const { return kept_; }
    bool take_kept_changed();
    // The settings that a console programmed: "merge", "failsafe", "takes".
    std::vector<std::string> from_network() const;

private:
    // Whether the port takes a source of this protocol now.
    bool takes(merge::Protocol protocol) const;
    // The failsafe's look (hold: as it is).
    void apply_failsafe();
    // Whether the loss of the sources can start the failsafe now.
    bool failsafe_may_begin() const { return config_.has_output() && !failsafe_since_ && (!showing_ || config_.failsafe_show); }

    PortConfig config_;
    std::chrono::milliseconds failsafe_after_;
    merge::SourceMerge merge_;
    merge::Hold hold_;
    OutputSelection selection_ = OutputSelection::kAny;
    Failsafe failsafe_;
    merge::Levels scene_{};
    Clock::time_point last_data_;
    std::optional<Clock::time_point> failsafe_since_;
    bool had_source_ = false;
    bool showing_ = false;
    KeptPort kept_;
    bool kept_changed_ = false;
};

}  // namespace bridge
