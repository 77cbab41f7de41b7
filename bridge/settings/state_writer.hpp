// Keeps what consoles programmed without holding up DMX: the main loop
// hands the writer each new state and goes on, and the writer's own thread
// saves it through the store (a temporary file, fsync, rename, fsync of the
// directory). Saves are coalesced: a write is followed by at least
// kInterval without one, and the states that arrive meanwhile are written
// then as one, the last of them, so that a storm of ArtAddress costs a few
// writes a second and the file always ends with the latest state. stop (at
// "q" or a stopping signal) writes a state still waiting before it returns.
// A state that could not be written is tried again every kRetryInterval
// until it is, or a newer one comes (tried after kInterval, as any). A save
// that fails is said once, again only when the reason changes, and once
// more when saving works again.
//
// Threads: the main thread constructs the writer, calls keep and stop, and
// destroys it; the writer's thread alone calls the store and say; tally
// may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "settings/state_store.hpp"

namespace bridge {

class StateWriter {
public:
    // At most four writes a second: a burst of changes is on disk within a
    // quarter of a second, and a storm of them never keeps the disk busy.
    static constexpr std::chrono::milliseconds kInterval{250};
    // A state directory that cannot be written costs a try every 5 s, not a
    // wake-up every kInterval, and its state lands soon after it is mended.
    static constexpr std::chrono::milliseconds kRetryInterval{5000};

    using Say = std::function<void(const std::string &line)>;

    // Starts the writer's thread; store and say are used on it until stop.
    StateWriter(StateStore &store, Say say, std::chrono::milliseconds interval = kInterval,
                std::chrono::milliseconds retry_interval = kRetryInterval);
    ~StateWriter();
    StateWriter(const StateWriter &) = delete;
    StateWriter &operator=(const StateWriter &) = delete;

    // The state to keep from now on; replaces one that waits. Copies it in
    // under a lock the writer never holds during a write.
    void keep(KeptState state);
    // Writes the state that waits, if any, at once (one try), and ends the
    // thread. keep after stop is not written.
    void stop();

    struct Tally {
        std::uint64_t saves = 0;    // states taken to the store (written, unchanged or failed; tries again too)
        std::uint64_t written = 0;  // of them, files written
    };
    Tally tally() const;

private:
    void run();
    // On the writer's thread: what a save came to, said as the header says.
    void report(bool saved, const std::string &error);

    using Clock = std::chrono::steady_clock;

    StateStore &store_;
    const Say say_;
    const std::chrono::milliseconds interval_, retry_interval_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<KeptState> waiting_;
    bool retrying_ = false;  // waiting_ is a state that could not be written
    bool stopping_ = false;
    Tally tally_;
    std::string failure_;  // the writer's thread only: the last save's error, empty when it worked
    std::thread thread_;   // last: starts once the members it uses are made
};

}  // namespace bridge
