#include "claim.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "table.hpp"

namespace corvane {
namespace {

char claim_directory[PATH_MAX] = "/run/lock";
bool claims_enabled = true;

// Another account's lock file may not be opened with O_CREAT in a sticky
// directory (fs.protected_regular): open it as it is, create it only when
// it is missing.
int open_lock_file(const char *path) {
    for (;;) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT) return fd;
        const int created = open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (created >= 0) {
            fchmod(created, 0644);  // whatever the umask: other accounts must be able to claim too
            return created;
        }
        if (errno != EEXIST) return -1;
    }
}

// Whether descriptor's file is still the one path names: a holder that is
// giving its claim up removes the file, and a lock on a removed file claims
// nothing.
bool still_named(int descriptor, const char *path) {
    struct stat held {}, named {};
    return fstat(descriptor, &held) == 0 && stat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

// The process holding a flock on the file with this device and inode, from
// one line of /proc/locks ("1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF";
// waiters' lines carry "->" and hold nothing).
bool holds_lock(const char *line, const struct stat &file, pid_t &pid) {
    char kind[16], access[16];
    long holder = 0;
    unsigned int major_number = 0, minor_number = 0;
    unsigned long inode = 0;
    if (std::strstr(line, "->") != nullptr) return false;
    if (std::sscanf(line, "%*d: %15s %*s %15s %ld %x:%x:%lu", kind, access, &holder, &major_number, &minor_number,
                    &inode) != 6) {
        return false;
    }
    if (std::strcmp(kind, "FLOCK") != 0 || major_number != major(file.st_dev) || minor_number != minor(file.st_dev) ||
        inode != file.st_ino) {
        return false;
    }
    pid = holder > 0 ? static_cast<pid_t>(holder) : 0;
    return true;
}

}  // namespace

bool claim_file(const char *serial, ClaimPath &path) {
    if (!claims_enabled) return false;
    char name[3 * kSerialSize + 1] = {};
    std::size_t used = 0;
    for (std::size_t i = 0; i < kSerialSize; ++i) {
        const auto byte = static_cast<unsigned char>(serial[i]);
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
        const int written = plain ? std::snprintf(name + used, sizeof name - used, "%c", byte)
                                  : std::snprintf(name + used, sizeof name - used, "%%%02X", byte);
        used += static_cast<std::size_t>(written);
    }
    const int length = std::snprintf(path, sizeof path, "%s/corvane-%s.lock", claim_directory, name);
    return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

void set_claim_directory(const char *directory) {
    claims_enabled = directory != nullptr;
    if (directory != nullptr) std::snprintf(claim_directory, sizeof claim_directory, "%s", directory);
}

Claim::Result Claim::take(const char *serial, Claim &claim) {
    ClaimPath path;
    if (!claim_file(serial, path)) return Result::kUnavailable;
    for (;;) {
        const int fd = open_lock_file(path);
        if (fd < 0) return Result::kUnavailable;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            close(fd);
            return busy ? Result::kBusy : Result::kUnavailable;
        }
        if (!still_named(fd, path)) {
            close(fd);  // removed by its last holder after this opened it: claim the new one
            continue;
        }
        claim.release();
        claim.fd_ = fd;
        std::memcpy(claim.path_, path, sizeof path);
        return Result::kClaimed;
    }
}

void Claim::withdraw() {
    if (fd_ >= 0) unlink(path_);
    release();
}

Claim::Holder Claim::holder(const char *serial, pid_t &pid) {
    pid = 0;
    ClaimPath path;
    if (!claim_file(serial, path)) return Holder::kUnknown;
    struct stat file {};
    if (stat(path, &file) != 0) return errno == ENOENT ? Holder::kNobody : Holder::kUnknown;
    FILE *locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return Holder::kUnknown;
    Holder found = Holder::kNobody;
    char line[256];
    while (found == Holder::kNobody && std::fgets(line, sizeof line, locks) != nullptr) {
        if (holds_lock(line, file, pid)) found = Holder::kProcess;
    }
    std::fclose(locks);
    return found;
}

int Claim::detach() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Claim::release_descriptor(int descriptor) {
    if (descriptor >= 0) close(descriptor);
}

void Claim::release() { release_descriptor(detach()); }

}  // namespace corvane
