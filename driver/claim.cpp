#include "claim.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
    const int fd = open_lock_file(path);
    if (fd < 0) return Result::kUnavailable;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? Result::kBusy : Result::kUnavailable;
    }
    claim.release();
    claim.fd_ = fd;
    return Result::kClaimed;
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
