#include "settings/state_writer.hpp"

#include <pthread.h>

#include <utility>

#include "realtime.hpp"

namespace bridge {

StateWriter::StateWriter(StateStore &store, Say say, std::chrono::milliseconds interval,
                         std::chrono::milliseconds retry_interval)
    : store_(store), say_(std::move(say)), interval_(interval), retry_interval_(retry_interval),
      thread_([this] { run(); }) {}

StateWriter::~StateWriter() { stop(); }

void StateWriter::keep(KeptState state) {
    bool wake = false;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        // A state that waits for the interval is replaced quietly: the
        // writer takes the latest when the interval is over, and a storm
        // of states does not wake it for each.
        wake = !waiting_ || retrying_;
        waiting_ = std::move(state);
        retrying_ = false;
    }
    if (wake) changed_.notify_one();
}

void StateWriter::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
}

StateWriter::Tally StateWriter::tally() const {
    const std::lock_guard lock(mutex_);
    return tally_;
}

void StateWriter::run() {
    pthread_setname_np(pthread_self(), "bridge-state");
    run_as_ordinary();  // started by the main thread, which may be real-time
    // No write yet: the first state goes out at once.
    Clock::time_point next_write{}, next_retry{};
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return waiting_ || stopping_; });
        if (!waiting_) return;
        // Soon after a write: gather what comes until the interval is over,
        // unless the bridge is stopping. A new state ends the wait for a retry.
        for (;;) {
            const Clock::time_point due = retrying_ ? next_retry : next_write;
            if (stopping_ || Clock::now() >= due) break;
            changed_.wait_until(lock, due);
        }
        KeptState state = std::move(*waiting_);
        waiting_.reset();
        lock.unlock();
        const std::uint64_t written_before = store_.written();
        std::string error;
        const bool saved = store_.save(state, error);
        report(saved, error);
        const std::uint64_t written = store_.written();
        const auto now = Clock::now();
        // A save of what the file holds touched no disk: no need to wait after it.
        if (!saved || written != written_before) next_write = now + interval_;
        lock.lock();
        ++tally_.saves;
        tally_.written = written;
        // At stop the one try is the last.
        if (!saved && !waiting_ && !stopping_) {
            waiting_ = std::move(state);
            retrying_ = true;
            next_retry = now + retry_interval_;
        }
    }
}

void StateWriter::report(bool saved, const std::string &error) {
    if (!saved) {
        if (error != failure_) say_("cannot keep what consoles programmed: " + error);
        failure_ = error;
    } else if (!failure_.empty()) {
        say_("what consoles programmed is kept again in " + store_.path());
        failure_.clear();
    }
}

}  // namespace bridge
