/*
 * Reads a new password from a terminal or other input, hashes it and hands the hash to the
 * password file. The input is judged before hashing starts, so an empty or overlong password
 * leaves the old file as it was. One error string passes through reading, hashing and writing, and
 * the step that fails fills it for the message on standard error.
 */
#include "access/set_password.hpp"

#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "access/password.hpp"

namespace bridge {
namespace {

// One line from fd, without its end; nullopt at the end of input with
// nothing read, or when the line is longer than kMaxPasswordSize.
std::optional<std::string> read_line(int fd, bool &too_long) {
    std::string line;
    too_long = false;
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        // A last line without a line end still counts when it has text. A read error is treated
        // like the end of input.
        if (got <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') break;
        // Past 1024 bytes the rest is read and dropped up to the line end. The text returned is
        // then only the line's beginning, so callers must look at too_long.
        if (line.size() == kMaxPasswordSize) too_long = true;
        if (!too_long) line += c;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Asks on a terminal with its echo off, put back after. What was typed
// before the prompt (and so shown) is dropped.
std::optional<std::string> ask(int fd, std::FILE *prompts, const char *prompt, bool &too_long) {
    termios saved{};
    const bool quiet = ::tcgetattr(fd, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still shows the line break of the Enter key, so the next output starts on its own
        // line.
        silent.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &silent);
    }
    std::fputs(prompt, prompts);
    std::fflush(prompts);
    auto line = read_line(fd, too_long);
    if (quiet) ::tcsetattr(fd, TCSANOW, &saved);
    return line;
}

}  // namespace

std::optional<std::string> read_new_password(int fd, std::FILE *prompts, std::string &error) {
    bool too_long = false;
    std::optional<std::string> password;
    if (::isatty(fd)) {
        password = ask(fd, prompts, "New password for the status page: ", too_long);
        if (password && !password->empty() && !too_long) {
            bool again_too_long = false;
            auto again = ask(fd, prompts, "The same again: ", again_too_long);
            const bool same = again && *again == *password;
            // sodium_memzero is not optimised away, as a plain memset on memory about to be freed
            // could be.
            if (again) sodium_memzero(again->data(), again->size());
            if (!same) {
                sodium_memzero(password->data(), password->size());
                error = "the two passwords differ: nothing was changed";
                return std::nullopt;
            }
        }
    } else {
        password = read_line(fd, too_long);
    }
    if (too_long) {
        error = "a password has at most " + std::to_string(kMaxPasswordSize) + " characters";
        return std::nullopt;
    }
    if (!password || password->empty()) {
        error = "no password given: nothing was changed";
        return std::nullopt;
    }
    return password;
}

int set_password(const std::string &directory) {
    std::string error;
    std::optional<std::string> password = read_new_password(STDIN_FILENO, stderr, error);
    if (!password) {
        std::fprintf(stderr, "corvane-bridge: %s\n", error.c_str());
        return 1;
    }
    const auto hash = hash_password(*password, error);
    // Wiped whether or not hashing worked: only the hash is needed from here.
    sodium_memzero(password->data(), password->size());
    const PasswordFile file(directory);
    if (!hash || !file.write(*hash, error)) {
        std::fprintf(stderr, "corvane-bridge: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "corvane-bridge: the password is kept in %s; every session of the old one has ended\n",
                 file.path().c_str());
    return 0;
}

}  // namespace bridge
