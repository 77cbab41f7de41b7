#include "reply_limiter.hpp"

#include <algorithm>

namespace artnet {

void ReplyLimiter::Bucket::refill(int per_second, std::int64_t now_ms) {
    const double earned = static_cast<double>(now_ms - updated_ms) * per_second / 1000.0;
    tokens = std::min(static_cast<double>(per_second), tokens + std::max(0.0, earned));
    updated_ms = now_ms;
}

ReplyLimiter::Source &ReplyLimiter::source(std::uint32_t ip, std::int64_t now_ms) {
    Source *oldest = &sources_[0];
    for (Source &entry : sources_) {
        if (entry.used && entry.ip == ip) return entry;
        if (!entry.used || (oldest->used && entry.bucket.updated_ms < oldest->bucket.updated_ms)) oldest = &entry;
    }
    // A new source, in a free entry or in place of the one heard longest ago.
    *oldest = Source{ip, Bucket{kPerSource, now_ms}, true};
    return *oldest;
}

bool ReplyLimiter::allow(std::uint32_t source_ip, std::int64_t now_ms) {
    if (!started_) {
        network_.updated_ms = now_ms;
        started_ = true;
    }
    Bucket &own = source(source_ip, now_ms).bucket;
    own.refill(kPerSource, now_ms);
    network_.refill(kPerNetwork, now_ms);
    // A refused reply takes from neither.
    if (own.tokens < 1 || network_.tokens < 1) return false;
    own.tokens -= 1;
    network_.tokens -= 1;
    return true;
}

}  // namespace artnet
