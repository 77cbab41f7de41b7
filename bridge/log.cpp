#include "log.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "realtime.hpp"
#include "utf8.hpp"

namespace bridge {
namespace {

constexpr char kPrefix[] = "corvane-bridge: ";

}  // namespace

Log::Log() : out_(STDOUT_FILENO), err_(STDERR_FILENO) {}

Log::~Log() { stop(std::chrono::milliseconds(0)); }

void Log::start() {
    out_.start();
    err_.start();
}

void Log::stop(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const bool out_written = out_.drain(deadline);
    const bool err_written = err_.drain(deadline);
    (void)out_written;
    (void)err_written;
    out_.stop();
    err_.stop();
}

void Log::out(const char *format, ...) {
    char text[kLineSize];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text, sizeof text - 1, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    const std::size_t size = std::min(static_cast<std::size_t>(length), sizeof text - 2);
    text[size] = '\n';
    out_.push(text, size + 1);
}

void Log::out_number(std::string_view text, long number) {
    char line[kLineSize];
    const std::size_t size = std::min(text.size(), sizeof line - 24);
    std::copy_n(text.data(), size, line);
    char *end = std::to_chars(line + size, line + sizeof line - 1, number).ptr;
    *end++ = '\n';
    out_.push(line, static_cast<std::size_t>(end - line));
}

void Log::err(const char *format, ...) {
    char text[kLineSize];
    const std::size_t prefix = sizeof kPrefix - 1;
    std::copy_n(kPrefix, prefix, text);
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(text + prefix, sizeof text - prefix - 1, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    const std::size_t size = std::min(prefix + static_cast<std::size_t>(length), sizeof text - 2);
    text[size] = '\n';
    err_.push(text, size + 1);
}

std::uint64_t Log::dropped() const { return out_.dropped() + err_.dropped(); }

void Log::Stream::push(const char *text, std::size_t size) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (broken_ || count_ == ring_.size()) {
            ++dropped_;
            ++dropped_total_;
            return;
        }
        Line &line = ring_[(head_ + count_) % ring_.size()];
        line.size = std::min(size, line.text.size());
        std::copy_n(text, line.size, line.text.begin());
        ++count_;
        // The writer is woken for the first line it waits for, and early
        // when the queue fills up; lines in between join the batch.
        wake = idle_ || count_ == ring_.size() / 2;
    }
    // Told after the lock is let go: the writer does not wake into a held lock.
    if (wake) changed_.notify_one();
}

void Log::Stream::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "bridge-log");
        run_as_ordinary();  // a terminal or a pipe is never on the DMX path
        write_lines();
    });
}

bool Log::Stream::drain(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return count_ == 0;
    return changed_.wait_until(lock, deadline, [&] { return (count_ == 0 && !writing_) || broken_; });
}

void Log::Stream::stop() {
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    changed_.notify_all();
    // A writer still in a write to a stalled stream cannot be waited for.
    if (count_ == 0 && !writing_) {
        lock.unlock();
        thread_.join();
    } else {
        thread_.detach();
    }
}

std::uint64_t Log::Stream::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_total_;
}

void Log::Stream::write_lines() {
    std::string batch;
    batch.reserve(ring_.size() * kLineSize);
    std::unique_lock lock(mutex_);
    for (;;) {
        idle_ = true;
        changed_.wait(lock, [&] { return count_ > 0 || stopping_; });
        idle_ = false;
        if (count_ == 0) return;  // stopping
        // Lines that come within the batch window go out with this one, in
        // one write: a line per frame does not cost a wake-up per frame.
        // While lines keep coming the writer keeps to that rhythm, and those
        // who log need not wake it.
        do {
            changed_.wait_for(lock, kBatchWindow, [&] { return stopping_ || count_ >= ring_.size() / 2; });
            if (count_ == 0) break;
            write_batch(lock, batch);
        } while (!stopping_);
    }
}

void Log::Stream::write_batch(std::unique_lock<std::mutex> &lock, std::string &batch) {
    batch.clear();
    const std::uint64_t dropped = std::exchange(dropped_, 0);
    if (dropped > 0) {
        char note[96];
        std::snprintf(note, sizeof note, "%s%llu lines of output could not be written in time\n",
                      fd_ == STDERR_FILENO ? kPrefix : "", static_cast<unsigned long long>(dropped));
        batch += note;
    }
    for (; count_ > 0; --count_, head_ = (head_ + 1) % ring_.size()) {
        batch.append(ring_[head_].text.data(), ring_[head_].size);
    }
    writing_ = true;
    lock.unlock();
    const bool ok = write_all(batch.data(), batch.size());
    lock.lock();
    writing_ = false;
    if (!ok) {
        // The stream is gone (a pipe whose reader left): drop what comes.
        broken_ = true;
        dropped_ += count_;
        dropped_total_ += count_;
        count_ = 0;
    }
    changed_.notify_all();
}

bool Log::Stream::write_all(const char *text, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, text, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t length = c >= 0x80 ? utf8_length(text, i) : 0; length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            ++i;
        }
    }
    return out;
}

Log &log() {
    // Never destroyed: a writer left on a stalled stream may outlive main.
    static Log *const instance = new Log;
    return *instance;
}

}  // namespace bridge
