// corvane-bridge --set-password: the page's password, read and kept. On a
// terminal it is asked for twice, without echo; otherwise standard input's
// first line is the password. Opens no socket and no interface: only the
// terminal (standard input) and the state directory.
//
// Threads: the main thread, before anything else starts.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace bridge {

// Reads the password from fd: from a terminal twice, with a prompt each on
// prompts, without echo; from anything else one line. nullopt with error
// set when there is none, they differ, or it is longer than kMaxPasswordSize.
std::optional<std::string> read_new_password(int fd, std::FILE *prompts, std::string &error);

// The whole command: reads, hashes and keeps the password in directory.
// Returns the exit status (0 kept, 1 not), having said why on standard error.
int set_password(const std::string &directory);

}  // namespace bridge
