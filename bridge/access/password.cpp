#include "access/password.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bridge {

bool crypto_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::string> hash_password(std::string_view password, std::string &error) {
    if (!crypto_ready()) {
        error = "libsodium cannot start";
        return std::nullopt;
    }
    // The interactive limits (64 MiB, a few passes): a Raspberry Pi checks
    // one in well under a second and has the memory for it.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        error = "not enough memory to hash the password";
        return std::nullopt;
    }
    return std::string(hash);
}

bool password_matches(const std::string &hash, std::string_view password) {
    if (!crypto_ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string PasswordFile::read() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[kMaxPasswordFileSize + 1];
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer + size, sizeof buffer - size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
        if (size == sizeof buffer) break;
    }
    ::close(fd);
    std::string text(buffer, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // A file larger than any hash string is not one: no password.
    if (size > kMaxPasswordFileSize) return {};
    return text;
}

bool PasswordFile::write(const std::string &hash, std::string &error) const {
    if (::mkdir(directory_.c_str(), 0755) != 0 && errno != EEXIST) {
        error = "cannot make " + directory_ + ": " + std::strerror(errno);
        return false;
    }
    const std::string temporary = path_ + ".new";
    ::unlink(temporary.c_str());
    // O_EXCL: the mode is 0600 from the start, never a file that someone else opened first.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = hash + "\n";
    std::size_t done = 0;
    bool written = true;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            written = false;
            break;
        }
        done += static_cast<std::size_t>(put);
    }
    // Set by root for a service that runs under an account of its own: the
    // file goes to the owner of the state directory, which is that account's.
    struct stat directory_status {};
    if (written && ::geteuid() == 0 && ::stat(directory_.c_str(), &directory_status) == 0 && directory_status.st_uid != 0) {
        written = ::fchown(fd, directory_status.st_uid, directory_status.st_gid) == 0;
    }
    written = written && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
    const int saved_errno = errno;
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        error = "cannot write " + path_ + ": " + std::strerror(written ? errno : saved_errno);
        ::unlink(temporary.c_str());
        return false;
    }
    const int directory = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return true;
}

}  // namespace bridge
