// The page's password, kept as a salted hash made by a memory-hard function
// (libsodium's Argon2id) in a file of mode 0600 in the state directory,
// written as the kept state is: a temporary file, fsync, rename, fsync of
// the directory. Hashing and checking take a tenth of a second or more and
// tens of MiB on purpose: never on the main (DMX) thread.
//
// Threads: --set-password runs them on the main thread before anything
// else starts; the bridge checks on a connection's thread of the status
// page, one check at a time (Access).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace bridge {

inline constexpr std::size_t kMaxPasswordSize = 1024;
// The file's text is a hash string (with its parameters) of at most this size.
inline constexpr std::size_t kMaxPasswordFileSize = 512;

// Whether libsodium is ready (once per process; later calls are free).
bool crypto_ready();

// The hash string of password; nullopt with error set when it cannot be made.
std::optional<std::string> hash_password(std::string_view password, std::string &error);
// Whether password matches the hash string; false for a hash that is damaged.
bool password_matches(const std::string &hash, std::string_view password);

class PasswordFile {
public:
    explicit PasswordFile(const std::string &directory) : directory_(directory), path_(directory + "/password") {}
    const std::string &path() const { return path_; }

    // The hash string kept, empty when there is none (no file, or one that
    // cannot be read). Its text is also the password's stamp: a new
    // password is a new text, and every session of the old one ends.
    std::string read() const;
    // Keeps hash; false with error set when it cannot. Written by root into
    // a directory another account owns (the service's), the file is that
    // account's.
    bool write(const std::string &hash, std::string &error) const;

private:
    std::string directory_;
    std::string path_;
};

}  // namespace bridge
