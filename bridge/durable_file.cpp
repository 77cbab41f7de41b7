/*
 * Writes a file under a temporary name, gives it its owner and mode, flushes it and only then puts
 * it at its final path. From the first byte to the flush, each step runs only if the one before it
 * worked. The errno of a failure is saved before clean-up calls can change it, so the fault
 * reports the cause and not the clean-up.
 */
#include "durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bridge {
namespace {

bool fail(WriteFault &fault, const std::string &path, int number) {
    fault.number = number;
    fault.message = "cannot write " + path + ": " + std::strerror(number);
    return false;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // write() may take only a part: after 200 of 512 bytes, the next call starts at 200 with 312
    // left. On failure errno is left for the caller.
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool write_durably(const DurableFile &file, std::span<const std::uint8_t> bytes, WriteFault &fault) {
    // Only the last directory of the path is made; a missing parent is a failure.
    if (::mkdir(file.directory.c_str(), 0755) != 0 && errno != EEXIST) {
        const int number = errno;
        fault.number = number;
        fault.message = "cannot make " + file.directory + ": " + std::strerror(number);
        return false;
    }
    ::unlink(file.temporary.c_str());
    // O_EXCL: the file has its mode from the start, never one someone else opened first.
    const int fd = ::open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, file.mode);
    if (fd < 0) return fail(fault, file.temporary, errno);
    bool written = write_all(fd, bytes);
    struct stat directory_status {};
    // Giving a file away takes root, and a directory that root owns needs no change. This comes
    // before the fsync, so the new owner is flushed too.
    if (written && file.owner_of_directory && ::geteuid() == 0 && ::stat(file.directory.c_str(), &directory_status) == 0 &&
        directory_status.st_uid != 0) {
        written = ::fchown(fd, directory_status.st_uid, directory_status.st_gid) == 0;
    }
    // fchmod: the mode as asked, whatever the umask took away.
    written = written && ::fchmod(fd, file.mode) == 0 && ::fsync(fd) == 0;
    const int write_errno = errno;
    ::close(fd);
    if (!written) {
        ::unlink(file.temporary.c_str());
        return fail(fault, file.path, write_errno);
    }
    // link() never replaces what is there; rename() does, atomically.
    const bool placed = file.replace ? ::rename(file.temporary.c_str(), file.path.c_str()) == 0
                                     : ::link(file.temporary.c_str(), file.path.c_str()) == 0;
    const int place_errno = errno;
    // A successful rename() has already used up the temporary name. link() leaves it as a second
    // name of the same file, so it is removed here.
    if (!placed || !file.replace) ::unlink(file.temporary.c_str());
    if (!placed) return fail(fault, file.path, place_errno);
    // The new name itself reaches the disk with the directory.
    const int directory = ::open(file.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return true;
}

bool write_durably(const DurableFile &file, const std::string &text, WriteFault &fault) {
    return write_durably(file, std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), fault);
}

}  // namespace bridge
