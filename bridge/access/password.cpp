/*
 * Turns a password into a libsodium hash string, checks a password against one, and keeps that
 * string as a line of text on disk. Hashing and checking both need the library's one-time start
 * and fail without it. Reading gives an empty string for a missing or oversized file, and an empty
 * hash matches no password, so the text read can go straight to the check.
 */
#include "access/password.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "durable_file.hpp"

namespace bridge {

bool crypto_ready() {
    // A function-local static is initialised once even when several threads arrive together.
    // sodium_init() returns 1 when the library had already started, so >= 0 counts that as ready
    // too.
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
    // STRBYTES includes the ending NUL, so a text of that length or more cannot be a hash string.
    if (!crypto_ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::string PasswordFile::read() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // One byte more than allowed: a count of 513 proves the file too large without reading the
    // rest.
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
    WriteFault fault;
    if (!write_durably({.directory = directory_,
                        .path = path_,
                        .temporary = path_ + ".new",
                        .mode = 0600,
                        .owner_of_directory = true},
                       hash + "\n", fault)) {
        error = fault.message;
        return false;
    }
    return true;
}

}  // namespace bridge
