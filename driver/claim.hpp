// Claiming an interface for this process before anything is sent to it, so
// that a second program opening the same interface by mistake cannot
// disturb the first one's link. A claim is an advisory flock(2) on a lock
// file per serial in the claim directory (/run/lock unless the application
// names another); the kernel drops it when the process ends, however it ends.
// A lock file is removed only by the process that holds its lock, and a lock
// counts only while its file is still the one the path names: a claim can
// never be taken on a file that is about to go.
#pragma once

#include <limits.h>
#include <sys/types.h>

namespace corvane {

class Claim {
public:
    enum class Result { kClaimed, kBusy, kUnavailable };

    // Tries to claim serial (16 bytes). kUnavailable: claims cannot be made
    // here (no claim directory, or it is not writable); the link is opened
    // unclaimed then.
    static Result take(const char *serial, Claim &claim);

    // Gives the claim up and removes its lock file: for an interface that
    // could not be opened, so that nothing is left behind for it.
    void withdraw();

    enum class Holder { kNobody, kProcess, kUnknown };
    // Who holds serial's claim, read from /proc/locks without taking it or
    // creating anything. kProcess: pid is the holder's as this process sees
    // it, 0 when it lives in a PID namespace this one cannot see. kUnknown:
    // claims are off, or the lock table cannot be read.
    static Holder holder(const char *serial, pid_t &pid);

    Claim() = default;
    ~Claim() { release(); }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

    // Hands the lock file's descriptor over to the caller, who releases it
    // with release_descriptor.
    int detach();
    static void release_descriptor(int descriptor);

private:
    void release();
    int fd_ = -1;
    char path_[PATH_MAX] = {};
};

// The claim directory; nullptr turns claims off. The text is copied.
void set_claim_directory(const char *directory);

// The lock file that claims serial (16 bytes): corvane-SERIAL.lock in the
// claim directory, every byte that is not a letter or a digit written as %XX.
// false when claims are off.
using ClaimPath = char[PATH_MAX];
bool claim_file(const char *serial, ClaimPath &path);

}  // namespace corvane
