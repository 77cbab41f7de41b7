// Waiting on a 32-bit word with a time limit, and waking its waiters: the
// Linux futex, private to this process.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace corvane {

// Sleeps while word holds expected, at most for limit. Returns early when
// woken, when the word already differs, or on a signal: callers re-check.
inline void futex_wait(const std::atomic<std::uint32_t> &word, std::uint32_t expected,
                       std::chrono::nanoseconds limit) {
    const timespec timeout{static_cast<time_t>(limit.count() / 1'000'000'000),
                           static_cast<long>(limit.count() % 1'000'000'000)};
    syscall(SYS_futex, reinterpret_cast<const std::uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected,
            &timeout, nullptr, 0);
}

// A deadline that never passes: waits with it have no time limit.
inline constexpr std::chrono::steady_clock::time_point kNoDeadline = std::chrono::steady_clock::time_point::max();

// Sleeps while word holds expected, until deadline (CLOCK_MONOTONIC, which
// steady_clock reads; kNoDeadline for none). False once the deadline has
// passed; true when woken, when the word already differs, or on a signal:
// callers re-check.
inline bool futex_wait_until(const std::atomic<std::uint32_t> &word, std::uint32_t expected,
                             std::chrono::steady_clock::time_point deadline) {
    const auto since_boot = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_boot);
    const timespec at{static_cast<time_t>(seconds.count()),
                      static_cast<long>(std::chrono::nanoseconds(since_boot - seconds).count())};
    const long result = syscall(SYS_futex, reinterpret_cast<const std::uint32_t *>(&word),
                                FUTEX_WAIT_BITSET_PRIVATE, expected, deadline == kNoDeadline ? nullptr : &at,
                                nullptr, FUTEX_BITSET_MATCH_ANY);
    return result == 0 || errno != ETIMEDOUT;
}

inline void futex_wake_all(const std::atomic<std::uint32_t> &word) {
    syscall(SYS_futex, reinterpret_cast<const std::uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX,
            nullptr, nullptr, 0);
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is a plain 32-bit word");

}  // namespace corvane
