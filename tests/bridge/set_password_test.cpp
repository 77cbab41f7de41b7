// --set-password's reading: on a terminal (a pseudo-terminal here) it asks
// twice and nothing typed is echoed; from anything else it takes one line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "access/password.hpp"
#include "access/set_password.hpp"

namespace {

// What arrives on fd within a moment, without waiting longer for more.
std::string drain(int fd) {
    std::string text;
    char buffer[256];
    pollfd ready{fd, POLLIN, 0};
    // The 200 ms count anew after each chunk, so text that comes in pieces is gathered until the
    // descriptor has been quiet that long. A poll that fails returns -1 and ends the loop as
    // silence does.
    while (poll(&ready, 1, 200) > 0) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// Reads from fd until text has arrived (true), or it ends.
bool read_until(int fd, const std::string &text, std::string &seen) {
    char c = 0;
    // One byte at a time, so reading stops right behind the text and leaves what follows in the
    // pipe. The read blocks. Since seen is kept between calls, text already in it returns true
    // without a read.
    while (seen.find(text) == std::string::npos) {
        if (read(fd, &c, 1) != 1) return false;
        seen += c;
    }
    return true;
}

// A line typed at the terminal, with its Enter.
bool type(int fd, const std::string &line) {
    const std::string typed = line + "\n";
    return write(fd, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size());
}

// The master end stands for keyboard and screen, the slave end is the terminal given to the code
// under test. If a step of the opening fails, slave stays -1, which the test checks first.
// O_NOCTTY keeps the pair from becoming the test's controlling terminal.
struct Terminal {
    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
            slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        }
    }
    ~Terminal() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    int master = -1, slave = -1;
};

TEST(SetPassword, OnATerminalAskedTwiceWithoutEcho) {
    struct Case {
        const char *what, *first, *second;
        std::optional<std::string> kept;
        const char *error;
    };
    for (const Case &c : {Case{"the same twice", "right horse", "right horse", "right horse", ""},
                          Case{"two that differ", "right horse", "wrong horse", std::nullopt,
                               "the two passwords differ: nothing was changed"},
                          Case{"nothing typed", "", "", std::nullopt, "no password given: nothing was changed"}}) {
        Terminal terminal;
        ASSERT_GE(terminal.slave, 0);
        int prompts[2];
        ASSERT_EQ(pipe(prompts), 0);
        // From here the stream owns prompts[1] and fclose closes it, so just the read end is
        // closed by hand.
        std::FILE *prompt_stream = fdopen(prompts[1], "w");
        std::optional<std::string> password;
        std::string error;
        // Reading blocks until a line is typed, so it runs on its own thread while this one types.
        // It writes password and error by reference; they are compared after the join.
        std::thread reader([&] { password = bridge::read_new_password(terminal.slave, prompt_stream, error); });
        // Each line is typed once its prompt is out: the echo is off by then.
        std::string seen;
        ASSERT_TRUE(read_until(prompts[0], "New password for the status page: ", seen)) << c.what;
        ASSERT_TRUE(type(terminal.master, c.first)) << c.what;
        // An empty first line ends the asking. Waiting for a second prompt would block, as the
        // pipe's write end is still open.
        if (*c.first != '\0') {
            ASSERT_TRUE(read_until(prompts[0], "The same again: ", seen)) << c.what;
            ASSERT_TRUE(type(terminal.master, c.second)) << c.what;
        }
        reader.join();
        std::fclose(prompt_stream);
        close(prompts[0]);
        EXPECT_EQ(password, c.kept) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        // The terminal showed the line ends, never what was typed.
        const std::string shown = drain(terminal.master);
        // The typed passwords end in the same word, so one search covers both lines, also where
        // they differ.
        EXPECT_EQ(shown.find("horse"), std::string::npos) << c.what << ": " << shown;
        EXPECT_NE(shown.find('\n'), std::string::npos) << c.what << ": " << shown;
        // And has its echo back.
        termios after{};
        ASSERT_EQ(tcgetattr(terminal.slave, &after), 0);
        EXPECT_NE(after.c_lflag & ECHO, 0u) << c.what;
    }
}

TEST(SetPassword, FromAnythingElseOneLine) {
    struct Case {
        std::string input;
        std::optional<std::string> kept;
        const char *error;
    };
    const std::string longest(bridge::kMaxPasswordSize, 'p');
    for (const Case &c : {Case{"right horse\n", "right horse", ""}, Case{"right horse\r\nmore\n", "right horse", ""},
                          Case{"no line end", "no line end", ""}, Case{"", std::nullopt, "no password given: nothing was changed"},
                          Case{"\nright horse\n", std::nullopt, "no password given: nothing was changed"},
                          Case{longest + "\n", longest, ""},
                          Case{longest + "p\n", std::nullopt, "a password has at most 1024 characters"}}) {
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        // The whole input goes in before anyone reads. The longest is 1024 + 1 characters and a
        // line end, 1026 bytes, which a pipe's buffer holds, so the write does not block.
        ASSERT_EQ(write(pipe_ends[1], c.input.data(), c.input.size()), static_cast<ssize_t>(c.input.size()));
        // With the write end closed the reader meets an end of file, which is what finishes the
        // input without a line end and the empty one.
        close(pipe_ends[1]);
        std::string error;
        EXPECT_EQ(bridge::read_new_password(pipe_ends[0], stderr, error), c.kept) << c.input.substr(0, 40);
        EXPECT_EQ(error, c.error) << c.input.substr(0, 40);
        close(pipe_ends[0]);
    }
}

}  // namespace
