/*
 * Decides what one port puts out. A frame passes the protocol selection, then goes into the hold
 * to wait for its sync packet or straight into the merge, whose output is the port's frame.
 * Accepted network data moves the loss time on and ends the failsafe; once that time has run out,
 * due() replaces the merge's content with the failsafe look. Console settings take effect at once
 * and are also noted as kept values, so the caller can tell from a flag when to store them.
 */
#include "ports/port_output.hpp"

#include <utility>

#include "shows/show_source.hpp"

namespace bridge {
namespace {

// A setting a console changes is kept while it differs from the configuration's.
template <typename Value>
bool keep(std::optional<Value> &kept, Value value, Value configured) {
    // A value equal to the configured one is kept as nothing, so setting a mode and then setting
    // it back leaves no kept setting. The return value says whether what is kept changed, not
    // whether the setting did.
    const std::optional<Value> now = value == configured ? std::nullopt : std::optional<Value>(value);
    if (now == kept) return false;
    kept = now;
    return true;
}

}  // namespace

PortOutput::PortOutput(const PortConfig &config, std::chrono::milliseconds failsafe_after, Clock::time_point start)
    : config_(config), failsafe_after_(failsafe_after), failsafe_(config.failsafe), last_data_(start) {
    merge_.set_mode(config.merge);
}

bool PortOutput::takes(merge::Protocol protocol) const {
    const bool artnet = protocol == merge::Protocol::kArtNet;
    // Only a selection that names one protocol refuses the other; with kAny each protocol passes.
    return !((selection_ == OutputSelection::kArtNet && !artnet) || (selection_ == OutputSelection::kSacn && artnet));
}

PortOutput::Taken PortOutput::take(const merge::Update &update, Clock::time_point now,
                                   std::optional<merge::SyncKey> hold) {
    if (!takes(update.source.protocol)) return Taken::kRefused;
    if (hold && hold->kind == merge::SyncKey::Kind::kArtSync &&
        (merge_.has_other_source(update.source) || hold_.holds_other(update.source))) {
        // A second Art-Net source: the port merges, and ArtSync is ignored
        // while it does. Its frames go out at once, what it held with them.
        release(*hold, nullptr, now);
        hold.reset();
    }
    if (hold) {
        // A refusal here or by the merge returns before the loss time moves, so a source beyond
        // the limit cannot keep the failsafe away or end it.
        if (!hold_.hold(update, *hold, merge_.source_limit(update.source.protocol))) return Taken::kRefused;
    } else {
        // A frame applied now replaces what the source had waiting; otherwise a later sync packet
        // would put the older frame over this one.
        hold_.drop(update.source);
        if (!merge_.take(update, now)) return Taken::kRefused;
    }
    // Data again: the failsafe ends, and the sources' data takes over.
    last_data_ = now;
    failsafe_since_.reset();
    had_source_ = true;
    return hold ? Taken::kHeld : Taken::kApplied;
}

PortOutput::Taken PortOutput::refresh(const merge::Update &update, Clock::time_point now,
                                      std::optional<merge::SyncKey> hold) {
    if (!takes(update.source.protocol)) return Taken::kRefused;
    // The merge is refreshed even when the frame is a held one, because levels of this source that
    // were released earlier must count as live too.
    const bool merged = merge_.refresh(update.source, now);
    if (!(hold ? hold_.holds(update.source) : merged)) return take(update, now, hold);
    last_data_ = now;
    failsafe_since_.reset();
    return Taken::kRefreshed;
}

bool PortOutput::release(merge::SyncKey key, const merge::SourceId *source, Clock::time_point now) {
    // The hold passes each released frame to the merge. The loss time stays as it is, since it
    // already moved when the frame was taken.
    return hold_.release(key, source, [&](const merge::Update &update) { merge_.take(update, now); }) > 0;
}

bool PortOutput::gone(const merge::SourceId &source) {
    hold_.drop(source);
    return merge_.remove(source);
}

void PortOutput::forget(merge::Protocol protocol) {
    hold_.drop(protocol);
    merge_.forget(protocol);
}

bool PortOutput::show(const merge::Levels *levels, std::uint8_t priority, Clock::time_point now) {
    // The output is compared before and after, since a show that loses to a higher priority
    // changes nothing that is put out.
    const merge::Levels before = merge_.output();
    if (levels) {
        merge_.take(shows::show_update(*levels, priority), now);
    } else {
        merge_.remove(merge::SourceId::show());
        // The failsafe may have been kept back while the show played, so the loss time starts
        // again here. The later of the two times is used, so that it never moves backwards.
        if (showing_ && !failsafe_since_) last_data_ = std::max(last_data_, now);
    }
    showing_ = levels != nullptr;
    return merge_.output() != before;
}

void PortOutput::set_merge_mode(merge::Mode mode) {
    merge_.set_mode(mode);
    // keep() stands first so that it runs even when the flag is already set; the other way round
    // the short circuit would skip storing the value.
    kept_changed_ = keep(kept_.merge, mode, config_.merge) || kept_changed_;
}

void PortOutput::clear() {
    hold_ = {};
    merge_.reset(merge::Levels{});
    showing_ = false;
}

bool PortOutput::set_failsafe(Failsafe mode) {
    failsafe_ = mode;
    kept_changed_ = keep(kept_.failsafe, mode, config_.failsafe) || kept_changed_;
    // With no failsafe in force the mode only waits for the next loss. A change to hold leaves the
    // look that is out, so there is no new frame to report.
    if (!failsafe_since_ || mode == Failsafe::kHold) return false;
    apply_failsafe();
    return true;
}

void PortOutput::apply_failsafe() {
    if (failsafe_ == Failsafe::kHold) return;
    merge::Levels look{};
    if (failsafe_ == Failsafe::kFull) look.fill(255);
    if (failsafe_ == Failsafe::kScene) look = scene_;
    // Held frames go as well, so that a sync packet that comes late cannot bring old levels back
    // over the look.
    hold_ = {};
    merge_.reset(look);
    showing_ = false;
}

void PortOutput::record(const merge::Levels &current) {
    scene_ = current;
    kept_.scene = current;
    kept_changed_ = true;
}

void PortOutput::select(OutputSelection selection) {
    if ((selection == OutputSelection::kArtNet && !config_.artnet.output) ||
        (selection == OutputSelection::kSacn && !config_.sacn.output)) {
        return;  // it would leave the output deaf
    }
    selection_ = selection;
    kept_changed_ = keep(kept_.selection, selection, OutputSelection::kAny) || kept_changed_;
    // Levels of the protocol no longer taken would otherwise stay in the merge until they expire.
    if (selection == OutputSelection::kArtNet) forget(merge::Protocol::kSacn);
    if (selection == OutputSelection::kSacn) forget(merge::Protocol::kArtNet);
}

bool PortOutput::due(Clock::time_point now) {
    bool changed = merge_.expire(now);
    // Setting failsafe_since_ makes failsafe_may_begin() false, so the look is applied once per
    // loss. With a loss time of 3 s and the last data at 10 s, it begins at the first call from 13
    // s on.
    if (failsafe_may_begin() && now >= last_data_ + failsafe_after_) {
        failsafe_since_ = now;
        apply_failsafe();
        changed = changed || failsafe_ != Failsafe::kHold;
    }
    return changed;
}

std::optional<PortOutput::Clock::time_point> PortOutput::next_due() const {
    std::optional<Clock::time_point> next = merge_.next_expiry();
    // The same condition as in due(): without it a failsafe already in force would give a time in
    // the past and wake the caller again and again.
    if (failsafe_may_begin() && (!next || last_data_ + failsafe_after_ < *next)) {
        next = last_data_ + failsafe_after_;
    }
    return next;
}

void PortOutput::restore(const KeptPort &kept) {
    kept_ = kept;
    // Only settings that were kept replace the configured ones. The changed flag is left alone,
    // since what was just read need not be stored again.
    if (kept.merge) merge_.set_mode(*kept.merge);
    if (kept.failsafe) failsafe_ = *kept.failsafe;
    if (kept.selection) selection_ = *kept.selection;
    if (kept.scene) scene_ = *kept.scene;
}

void PortOutput::reconfigure(const PortConfig &config, std::chrono::milliseconds failsafe_after) {
    config_ = config;
    failsafe_after_ = failsafe_after;
    if (!kept_.merge) merge_.set_mode(config.merge);
    if (!kept_.failsafe) {
        failsafe_ = config.failsafe;
        // A failsafe already in force takes the new mode's look at once; sources that still send
        // are not disturbed, as none is in force then.
        if (failsafe_since_) apply_failsafe();
    }
    // A protocol the port no longer has an output universe of cannot be the one it takes.
    if ((selection_ == OutputSelection::kArtNet && !config.artnet.output) ||
        (selection_ == OutputSelection::kSacn && !config.sacn.output)) {
        selection_ = OutputSelection::kAny;
        kept_changed_ = keep(kept_.selection, selection_, OutputSelection::kAny) || kept_changed_;
    }
}

bool PortOutput::take_kept_changed() { return std::exchange(kept_changed_, false); }

std::vector<std::string> PortOutput::from_network() const {
    std::vector<std::string> settings;
    if (kept_.merge) settings.push_back("merge");
    if (kept_.failsafe) settings.push_back("failsafe");
    if (kept_.selection) settings.push_back("takes");
    return settings;
}

}  // namespace bridge
