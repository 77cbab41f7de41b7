/*
 * Keeps the latest levels of up to two senders for one output port and writes the result into its
 * output buffer. A call first expires silent sources, then finds or assigns the sender's slot,
 * stores the frame there, and merges or copies it.
 */
#include "merge.hpp"

#include <algorithm>

namespace artnet {

int PortMerge::take(std::uint32_t source_ip, std::span<const std::uint8_t> data, std::int64_t now_ms) {
    for (auto &source : sources_) {  // case 0
        if (source && now_ms - source->last_seen_ms >= kSourceTimeoutMs) source.reset();
    }
    std::optional<Source> *own = nullptr;
    std::optional<Source> *free_slot = nullptr;
    for (auto &source : sources_) {
        if (source && source->ip == source_ip) own = &source;
        if (!source && free_slot == nullptr) free_slot = &source;
    }
    const bool other_known = std::any_of(sources_.begin(), sources_.end(), [&](const auto &source) {
        return source && source->ip != source_ip;
    });

    int applied;
    // Sources, length and output stay as they were.
    if (own == nullptr && free_slot == nullptr) return 5;
    if (own == nullptr) {
        own = free_slot;
        own->emplace(Source{source_ip, now_ms, {}});
        applied = other_known ? 3 : 1;
    } else {
        applied = other_known ? 4 : 2;
    }
    Source &sender = **own;
    sender.last_seen_ms = now_ms;
    std::copy(data.begin(), data.end(), sender.data.begin());
    length_ = static_cast<int>(data.size());
    if (other_known && mode_ == MergeMode::kHtp) {
        combine(data.size());
    } else {
        std::copy(data.begin(), data.end(), output_.begin());
    }
    return applied;
}

// Reads both slots unchecked: take calls it only when another source is known and the sender's
// frame is stored. Levels 10 and 200 give 200.
void PortMerge::combine(std::size_t length) {
    const Frame &a = sources_[0]->data;
    const Frame &b = sources_[1]->data;
    for (std::size_t i = 0; i < length; ++i) output_[i] = std::max(a[i], b[i]);
}

}  // namespace artnet
