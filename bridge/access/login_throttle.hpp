// Slows failed logins per client address: after the n-th failure in a row
// an address is not heard for kFirstDelay * 2^(n-1), at most kMaxDelay, so
// that it has at most five tries in its first minute and one a minute after
// that. A login that works, or kForget without a failure, clears the
// address. The table holds at most kMaxAddresses; a new address beyond them
// takes the place of the one whose last failure is oldest. Pure: the time
// is passed in.
//
// Threads: not locked; Access calls it under its own lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace bridge {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kFirstDelay{2};
    static constexpr std::chrono::seconds kMaxDelay{60};
    static constexpr std::chrono::minutes kForget{15};
    static constexpr std::size_t kMaxAddresses = 256;

    struct Verdict {
        // How long the address must still wait before a try is heard; zero: it is heard now.
        Clock::duration wait{};
        // Whether this is its first try refused since its last failure (the one the log tells).
        bool first_refused = false;
    };
    // Whether address may try at now. A try refused counts as no failure.
    Verdict check(const std::string &address, Clock::time_point now);
    // A try from address failed at now; returns how long it waits now.
    Clock::duration failed(const std::string &address, Clock::time_point now);
    // A try from address worked.
    void succeeded(const std::string &address) { entries_.erase(address); }

    std::size_t size() const { return entries_.size(); }
    // The delay after the n-th failure in a row (n >= 1).
    static Clock::duration delay_after(unsigned failures);

private:
    struct Entry {
        unsigned failures = 0;
        Clock::time_point last_failure{}, next_try{};
        bool refused = false;
    };
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace bridge
