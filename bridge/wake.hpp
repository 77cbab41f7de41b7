// Wakes the main loop from another thread: an eventfd that a link's worker
// writes when it has news (input from an interface) and the main loop
// waits on among its other descriptors. Writing it is one system call and
// takes no lock.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace bridge {

class Wake {
public:
    Wake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Wake() {
        if (fd_ >= 0) close(fd_);
    }
    Wake(const Wake &) = delete;
    Wake &operator=(const Wake &) = delete;

    int fd() const { return fd_; }
    // Any thread: makes fd readable.
    void notify() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
    }
    // The main loop: fd is no longer readable until the next notify.
    void clear() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read_count = read(fd_, &count, sizeof count);
    }

private:
    int fd_;
};

}  // namespace bridge
