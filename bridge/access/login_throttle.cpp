/*
 * Keeps one entry per client address with its failures in a row and the time of its next try.
 * failed sets that time, check compares against it, and stale entries are dropped when their
 * address next turns up.
 */
#include "access/login_throttle.hpp"

#include <algorithm>

namespace bridge {

LoginThrottle::Clock::duration LoginThrottle::delay_after(unsigned failures) {
    // Doubling from kFirstDelay; the shift stays small, and kMaxDelay caps it long before it could overflow.
    const unsigned doublings = std::min(failures == 0 ? 0u : failures - 1, 16u);
    // Failures 1, 2 and 5 give 2, 4 and 32 s; the sixth would give 64 and is capped at 60.
    return std::min<Clock::duration>(kFirstDelay * (1u << doublings), kMaxDelay);
}

LoginThrottle::Verdict LoginThrottle::check(const std::string &address, Clock::time_point now) {
    const auto found = entries_.find(address);
    if (found == entries_.end()) return {};
    Entry &entry = found->second;
    if (now - entry.last_failure >= kForget) {
        entries_.erase(found);
        return {};
    }
    if (now >= entry.next_try) return {};
    // Only the first refusal after a failure reports true, until failed clears the flag.
    const bool first = !entry.refused;
    entry.refused = true;
    return {entry.next_try - now, first};
}

LoginThrottle::Clock::duration LoginThrottle::failed(const std::string &address, Clock::time_point now) {
    auto found = entries_.find(address);
    if (found != entries_.end() && now - found->second.last_failure >= kForget) {
        entries_.erase(found);
        found = entries_.end();
    }
    if (found == entries_.end()) {
        if (entries_.size() >= kMaxAddresses) {
            // A linear search, run only when a new address meets a full table.
            entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto &a, const auto &b) {
                return a.second.last_failure < b.second.last_failure;
            }));
        }
        found = entries_.emplace(address, Entry{}).first;
    }
    Entry &entry = found->second;
    ++entry.failures;
    entry.last_failure = now;
    const Clock::duration delay = delay_after(entry.failures);
    entry.next_try = now + delay;
    entry.refused = false;
    return delay;
}

}  // namespace bridge
