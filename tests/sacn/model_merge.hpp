// What a merge makes of a receiver's events, in the plainest form: per
// universe the levels each source has applied and those it holds for a sync
// address; per slot the highest priority wins, the highest level among
// equals. It also notes every event that makes no sense in the order it came
// (a release with nothing held, a source gone that never came, a priority
// above 200, a place taken twice ...), for the tests and the fuzzer to check.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sacn/receiver.hpp"

namespace test {

class ModelMerge {
public:
    void levels(std::uint16_t universe, const sacn::SourceStatus &s, sacn::Apply apply) {
        for (std::size_t i = 0; i < s.levels.size(); ++i) {
            if (s.priorities[i] > sacn::wire::kMaxPriority) fault("priority above 200");
            if (i >= s.slots && (s.priorities[i] != 0 || s.levels[i] != 0)) fault("a slot beyond the source's");
        }
        for (const auto &[key, other] : sources_) {
            if (key.first == universe && key.second != s.cid && other.place == s.place) fault("a place taken twice");
        }
        Source &source = sources_[{universe, s.cid}];
        source.place = s.place;
        const Frame frame{s.levels, s.priorities};
        if (apply.now()) {
            source.applied = frame;
            source.held.reset();
        } else {
            source.held = std::make_pair(apply.hold_until_sync, frame);
        }
    }

    // The same levels again: they must be what the source applied (or holds
    // for the same sync address).
    void repeated(std::uint16_t universe, const sacn::SourceStatus &s, sacn::Apply apply) {
        const auto at = sources_.find({universe, s.cid});
        if (at == sources_.end()) {
            fault("a repeat from a source never reported");
            return;
        }
        const Source &source = at->second;
        const Frame frame{s.levels, s.priorities};
        const bool same = apply.now() ? source.applied && *source.applied == frame
                                      : (source.held && source.held->first == apply.hold_until_sync &&
                                         source.held->second == frame) ||
                                            (!source.held && source.applied && *source.applied == frame);
        if (!same) fault("a repeat that changes what the source sent");
    }

    void released(std::uint16_t universe, const sacn::SourceStatus &s, std::uint16_t address) {
        const auto at = sources_.find({universe, s.cid});
        if (at == sources_.end() || !at->second.held || at->second.held->first != address) {
            fault("a release of nothing held");
            return;
        }
        at->second.applied = at->second.held->second;
        at->second.held.reset();
    }

    void gone(std::uint16_t universe, const sacn::SourceStatus &s) {
        if (sources_.erase({universe, s.cid}) == 0) fault("a source gone that never came");
    }

    void sync_address(std::uint16_t address, bool named) {
        if (named ? !named_.insert(address).second : named_.erase(address) == 0) fault("a sync address named twice or left unnamed");
    }

    // The first count slots of universe's output; a slot no source drives is 0.
    std::vector<std::uint8_t> output(std::uint16_t universe, std::size_t count) const {
        std::vector<std::uint8_t> out(count, 0), best(count, 0);
        for (const auto &[key, source] : sources_) {
            if (key.first != universe || !source.applied) continue;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t priority = source.applied->priorities[i];
                const std::uint8_t level = source.applied->levels[i];
                if (priority > best[i] || (priority == best[i] && priority != 0 && level > out[i])) {
                    best[i] = priority;
                    out[i] = level;
                }
            }
        }
        return out;
    }

    const std::vector<std::string> &faults() const { return faults_; }
    // No source and no sync address left.
    bool empty() const { return sources_.empty() && named_.empty(); }

private:
    struct Frame {
        sacn::Levels levels, priorities;
        bool operator==(const Frame &) const = default;
    };
    struct Source {
        std::uint8_t place = 0;
        std::optional<Frame> applied;
        std::optional<std::pair<std::uint16_t, Frame>> held;
    };
    struct Less {
        bool operator()(const std::pair<std::uint16_t, sacn::Cid> &a, const std::pair<std::uint16_t, sacn::Cid> &b) const {
            return std::tie(a.first, a.second.bytes) < std::tie(b.first, b.second.bytes);
        }
    };

    void fault(const char *what) { faults_.emplace_back(what); }

    std::map<std::pair<std::uint16_t, sacn::Cid>, Source, Less> sources_;
    std::set<std::uint16_t> named_;
    std::vector<std::string> faults_;
};

}  // namespace test
