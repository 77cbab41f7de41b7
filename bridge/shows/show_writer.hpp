// Writes a recording's bytes to its show file on a thread of its own, so
// that the main loop hands them over and never waits on the disk. The file
// is written as the bytes come (a bridge killed mid-recording leaves a file
// that plays up to its last whole record) and synced every kSyncInterval,
// so that a power cut loses at most about that much. A write that fails is
// said once; the recording goes on being taken but is lost from there.
//
// Threads: the main thread constructs it, calls append and finish, and
// destroys it; the writer's thread alone touches the file and calls say;
// written and failed may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shows {

class ShowWriter {
public:
    static constexpr std::chrono::milliseconds kSyncInterval{1000};

    using Say = std::function<void(const std::string &line)>;

    // Creates path (it must not exist) on the writer's thread.
    ShowWriter(std::string path, Say say);
    ~ShowWriter();
    ShowWriter(const ShowWriter &) = delete;
    ShowWriter &operator=(const ShowWriter &) = delete;

    void append(std::vector<std::uint8_t> bytes);
    // Writes what waits, syncs, closes the file and ends the thread.
    void finish();

    std::uint64_t written() const { return written_.load(std::memory_order_relaxed); }
    bool failed() const { return failed_.load(std::memory_order_relaxed); }
    const std::string &path() const { return path_; }

private:
    void run();

    const std::string path_;
    const Say say_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::uint8_t> waiting_;
    bool finishing_ = false;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<bool> failed_{false};
    std::thread thread_;  // last: starts once the members it uses are made
};

}  // namespace shows
