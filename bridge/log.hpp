// The bridge's output: lines for standard output and standard error, each
// written by a thread of its own. Whoever logs (the node's receive path
// under the node lock, a link's worker) only copies the line into a bounded
// queue and never waits for a terminal, a pipe or a file. A line that finds
// its queue full, or its stream gone (a closed pipe), is dropped and
// counted; when the stream flows again one line says how many were lost.
// A writer gathers what comes within a short window into one write.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace bridge {

class Log {
public:
    static constexpr std::size_t kQueuedLines = 512;
    static constexpr std::size_t kLineSize = 256;
    // How long a writer gathers lines before it writes them.
    static constexpr std::chrono::milliseconds kBatchWindow{50};

    Log();
    ~Log();
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    // Starts the writers; lines logged before are written then.
    void start();
    // Waits up to limit for what is queued to be written, then stops; a
    // writer stuck on a stalled stream is left to the end of the process.
    void stop(std::chrono::milliseconds limit);

    // One line on standard output.
    void out(const char *format, ...) __attribute__((format(printf, 2, 3)));
    // One line on standard output: text followed by a number. What the line
    // per DMX frame needs, without the cost of a format.
    void out_number(std::string_view text, long number);
    // One line on standard error, after "corvane-bridge: ".
    void err(const char *format, ...) __attribute__((format(printf, 2, 3)));

    // Lines dropped so far on either stream.
    std::uint64_t dropped() const;

private:
    struct Line {
        std::array<char, kLineSize> text;
        std::size_t size;
    };

    class Stream {
    public:
        explicit Stream(int fd) : fd_(fd) {}
        void push(const char *text, std::size_t size);
        void start();
        bool drain(std::chrono::steady_clock::time_point deadline);
        void stop();
        std::uint64_t dropped() const;

    private:
        void write_lines();
        // Writes what is queued, without the lock held during the write.
        void write_batch(std::unique_lock<std::mutex> &lock, std::string &batch);
        bool write_all(const char *text, std::size_t size);

        const int fd_;
        mutable std::mutex mutex_;
        std::condition_variable changed_;
        std::array<Line, kQueuedLines> ring_{};
        std::size_t head_ = 0, count_ = 0;
        std::uint64_t dropped_ = 0, dropped_total_ = 0;
        bool idle_ = false;  // the writer waits for a line
        bool writing_ = false, stopping_ = false, broken_ = false;
        std::thread thread_;
    };

    Stream out_;
    Stream err_;
};

// The process's log.
Log &log();

// Text from elsewhere (a name a source sent, an excerpt of a file) made fit
// for a line: valid UTF-8 stays, a control character, a backslash, a quote
// or a byte that is not UTF-8 becomes \xNN, so that the journal shows the
// line as text and the reader sees every byte.
std::string escaped(std::string_view text);

}  // namespace bridge
