/*
 * Carries a recording's bytes from the caller's thread to the disk through one buffer, waiting_,
 * guarded by mutex_. append adds to it and wakes run, which swaps the whole buffer out and writes
 * with the lock released, so a slow disk does not hold up append. finish raises finishing_; run
 * then makes one last pass, syncs and closes the file.
 */
#include "shows/show_writer.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "realtime.hpp"

namespace shows {

ShowWriter::ShowWriter(std::string path, Say say)
    : path_(std::move(path)), say_(std::move(say)), thread_([this] { run(); }) {}

ShowWriter::~ShowWriter() { finish(); }

void ShowWriter::append(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return;
    {
        const std::lock_guard lock(mutex_);
        // Bytes that come after finish are dropped: the thread's last pass may already have
        // emptied waiting_.
        if (finishing_) return;
        waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_one();
}

void ShowWriter::finish() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_one();
    // Not joinable on a second call, as when the destructor follows an explicit finish.
    if (thread_.joinable()) thread_.join();
}

void ShowWriter::run() {
    pthread_setname_np(pthread_self(), "bridge-record");
    bridge::run_as_ordinary();  // started by the main thread, which may be real-time
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const auto fail = [&](const char *what, int error) {
        if (!failed_.exchange(true)) say_(path_ + ": " + what + ": " + strerror(error) + "; the recording is lost from here");
    };
    if (fd < 0) fail("cannot create", errno);
    auto next_sync = std::chrono::steady_clock::now() + kSyncInterval;
    bool unsynced = false;
    std::vector<std::uint8_t> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Wakes at next_sync even with nothing new, so that bytes already written still get their
        // sync.
        changed_.wait_until(lock, next_sync, [&] { return !waiting_.empty() || finishing_; });
        // Swapped under the same lock that reads finishing_: append adds nothing once that is set,
        // so the last batch holds all that was left.
        batch.swap(waiting_);
        const bool last = finishing_;
        lock.unlock();
        if (fd >= 0 && !failed_) {
            std::size_t at = 0;
            while (at < batch.size()) {
                const ssize_t n = write(fd, batch.data() + at, batch.size() - at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    // A write that returns 0 sets no errno, so a full disk is given as the reason.
                    fail("cannot write", n < 0 ? errno : ENOSPC);
                    break;
                }
                at += static_cast<std::size_t>(n);
                written_.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
            }
            unsynced = unsynced || at > 0;
            if (unsynced && (last || std::chrono::steady_clock::now() >= next_sync)) {
                if (fdatasync(fd) != 0) fail("cannot sync", errno);
                unsynced = false;
            }
        }
        batch.clear();
        if (std::chrono::steady_clock::now() >= next_sync) next_sync = std::chrono::steady_clock::now() + kSyncInterval;
        if (last) break;
        lock.lock();
    }
    if (fd >= 0) close(fd);
}

}  // namespace shows
