// Failed logins slowed per client address, on a clock of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/login_throttle.hpp"

namespace {

using bridge::LoginThrottle;
using namespace std::chrono_literals;
using Clock = LoginThrottle::Clock;

// Drives LoginThrottle with made-up time points, so minutes of waiting pass without a sleep. The
// delay formula is checked alone, then a client that retries without pause, then a script of steps
// over two addresses, then the limit on the table's size. The calls work together per address:
// failed records a wrong try and returns the delay it sets, check tells how much of that delay is
// left, and succeeded clears it.
const Clock::time_point kStart{};

TEST(LoginThrottle, EachFailureDoublesTheWaitUpToAMinute) {
    struct Case {
        unsigned failures;
        Clock::duration delay;
    };
    // The delay is two to the power of the failures, in seconds, up to 60: five give 32s, six
    // would give 64s and are cut to 60s. The count in the billions guards against computing the
    // power first and capping afterwards, which would overflow.
    for (const Case c : {Case{1, 2s}, Case{2, 4s}, Case{3, 8s}, Case{4, 16s}, Case{5, 32s}, Case{6, 60s}, Case{7, 60s},
                         Case{100, 60s}, Case{4'000'000'000u, 60s}}) {
        EXPECT_EQ(LoginThrottle::delay_after(c.failures), c.delay) << c.failures;
    }
}

// A client that tries as fast as it is heard, each try wrong.
TEST(LoginThrottle, AtMostFiveTriesInTheFirstMinuteAndOneAMinuteAfter) {
    LoginThrottle throttle;
    std::vector<Clock::duration> heard;
    // Every delay is a whole number of 250ms steps, so a try falls exactly on the end of each
    // wait. That instant must already count as heard, or all later times would shift by a step.
    for (Clock::time_point now = kStart; now < kStart + 10min; now += 250ms) {
        if (throttle.check("198.18.0.9", now).wait > Clock::duration::zero()) continue;
        heard.push_back(now - kStart);
        throttle.failed("198.18.0.9", now);
    }
    // The gaps are the delays: 2, 4, 8, 16 and 32 seconds, then 60 each time. Tries at 0, 2, 6, 14
    // and 30s are the five of the first minute; after 542s the next would be at 602s, past the ten
    // minutes.
    const std::vector<Clock::duration> expected{0s, 2s, 6s, 14s, 30s, 62s, 122s, 182s, 242s, 302s, 362s, 422s, 482s, 542s};
    EXPECT_EQ(heard, expected);
}

TEST(LoginThrottle, WhatEachAddressIsTold) {
    struct Step {
        const char *what;
        Clock::duration at;
        const char *address;
        enum { kCheck, kFail, kSucceed } action;
        Clock::duration wait;   // what check says (kCheck), or the delay failed sets (kFail)
        bool first_refused;     // kCheck
    };
    // The steps share one throttle, so each depends on those before it. The failure at 0s blocks
    // until 2s, which leaves 1500ms at 500ms; the one at 2s blocks until 6s, which leaves 3s at
    // 3s. The last step would be a fourth failure in a row and set 16s, but after the quiet time
    // it counts as a first and sets 2s.
    const std::vector<Step> steps{
        {"a new address is heard", 0s, "198.18.0.1", Step::kCheck, 0s, false},
        {"its first failure", 0s, "198.18.0.1", Step::kFail, 2s, false},
        {"refused within the wait, told once", 500ms, "198.18.0.1", Step::kCheck, 1500ms, true},
        {"refused again, not told again", 1s, "198.18.0.1", Step::kCheck, 1s, false},
        {"another address is not slowed", 1s, "198.18.0.2", Step::kCheck, 0s, false},
        {"heard once the wait is over", 2s, "198.18.0.1", Step::kCheck, 0s, false},
        {"a second failure doubles it", 2s, "198.18.0.1", Step::kFail, 4s, false},
        {"refused and told, as after each failure", 3s, "198.18.0.1", Step::kCheck, 3s, true},
        {"a login that works clears it", 6s, "198.18.0.1", Step::kSucceed, 0s, false},
        {"its next failure is a first one", 7s, "198.18.0.1", Step::kFail, 2s, false},
        {"a second", 9s, "198.18.0.1", Step::kFail, 4s, false},
        {"a third", 13s, "198.18.0.1", Step::kFail, 8s, false},
        {"forgotten after a quiet quarter of an hour", 13s + 15min, "198.18.0.1", Step::kFail, 2s, false},
    };
    LoginThrottle throttle;
    for (const Step &step : steps) {
        const Clock::time_point now = kStart + step.at;
        switch (step.action) {
            case Step::kCheck: {
                const auto verdict = throttle.check(step.address, now);
                EXPECT_EQ(verdict.wait, step.wait) << step.what;
                EXPECT_EQ(verdict.first_refused, step.first_refused) << step.what;
                break;
            }
            case Step::kFail:
                EXPECT_EQ(throttle.failed(step.address, now), step.wait) << step.what;
                break;
            case Step::kSucceed:
                throttle.succeeded(step.address);
                EXPECT_EQ(throttle.check(step.address, now).wait, Clock::duration::zero()) << step.what;
                break;
        }
    }
}

TEST(LoginThrottle, ItsTableIsBounded) {
    LoginThrottle throttle;
    const auto address = [](std::size_t i) { return "198.18." + std::to_string(i / 256) + "." + std::to_string(i % 256); };
    for (std::size_t i = 0; i < LoginThrottle::kMaxAddresses + 100; ++i) {
        // Each failure comes a millisecond after the one before, so which entry is oldest is never
        // in doubt.
        throttle.failed(address(i), kStart + std::chrono::milliseconds(i));
    }
    EXPECT_EQ(throttle.size(), LoginThrottle::kMaxAddresses);
    // One second is inside the 2s wait of a first failure. Address 0 would still have 1s to wait
    // if it were in the table, so a wait of zero shows that its entry was dropped, not that its
    // delay ran out.
    const auto now = kStart + 1s;
    // The oldest failures made room; the newest are still slowed.
    EXPECT_EQ(throttle.check(address(0), now).wait, Clock::duration::zero());
    EXPECT_GT(throttle.check(address(LoginThrottle::kMaxAddresses + 99), now).wait, Clock::duration::zero());
}

}  // namespace
