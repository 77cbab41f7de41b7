// The merge of one output port: at most two sources, keyed by IPv4 address,
// combined HTP (highest level wins, the default) or LTP (latest frame wins).
//
// For each frame, in this order:
//   0. A source silent for kSourceTimeout or longer is forgotten.
//   1. No source is known: the sender becomes the only source; the output
//      takes its frame.
//   2. The sender is the only source: the output takes its frame.
//   3. Another source is known and a slot is free: the sender takes the free
//      slot; the two are merged.
//   4. The sender is one of two sources: its data is replaced; the two are
//      merged.
//   5. Two other sources are known: the frame is ignored.
// A frame of Length bytes sets only the first Length bytes of the sender's
// data and of the output; the bytes after them keep their values. The output
// is the port buffer that the DMX handler reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace artnet {

inline constexpr std::int64_t kSourceTimeoutMs = 10'000;

enum class MergeMode { kHtp, kLtp };

class PortMerge {
public:
    using Frame = std::array<std::uint8_t, 512>;

    // The case that applied (see above); 5 means the frame was ignored.
    int take(std::uint32_t source_ip, std::span<const std::uint8_t> data, std::int64_t now_ms);

    // Forgets both sources; the next frame starts afresh (AcCancelMerge).
    void cancel() { sources_ = {}; }

    // Calls visit(ip, idle_ms) for each source heard within the time-out.
    template <typename Visit>
    void for_each_source(std::int64_t now_ms, Visit visit) const {
        for (const auto &source : sources_) {
            if (source && now_ms - source->last_seen_ms < kSourceTimeoutMs) visit(source->ip, now_ms - source->last_seen_ms);
        }
    }

    void set_mode(MergeMode mode) { mode_ = mode; }
    MergeMode mode() const { return mode_; }
    bool merging() const { return sources_[0].has_value() && sources_[1].has_value(); }
    const Frame &output() const { return output_; }
    Frame &output() { return output_; }
    int length() const { return length_; }

private:
    struct Source {
        std::uint32_t ip;
        std::int64_t last_seen_ms;
        Frame data;
    };

    void combine(std::size_t length);

    std::array<std::optional<Source>, 2> sources_{};
    MergeMode mode_ = MergeMode::kHtp;
    Frame output_{};
    int length_ = 0;
};

}  // namespace artnet
