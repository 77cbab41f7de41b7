// A child process for end-to-end tests: started from an argument list (no
// shell), its standard input a pipe the test writes, its standard output and
// error collected in files the test reads while it runs. The destructor kills
// it if it still runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct ProcessOptions {
    // Standard output into a pipe that the test reads (or does not) through
    // stdout_pipe(), instead of a file.
    bool stdout_to_pipe = false;
    // NAME=VALUE settings added to the environment.
    std::vector<std::string> environment;
};

class Process {
public:
    explicit Process(const std::vector<std::string> &argv, const ProcessOptions &options = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    void write_stdin(const std::string &text) const;
    // Bytes written to standard input that the process has not read yet.
    int stdin_pending() const;
    void close_stdin();
    // The read end of standard output's pipe (with stdout_to_pipe), or -1.
    int stdout_pipe() const { return stdout_pipe_; }
    void close_stdout_pipe();
    std::string out() const;
    std::string err() const;
    // Waits until stdout holds text.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool wait_for_error(const std::string &text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The exit status once the process has ended within timeout; a process
    // ended by a signal gives 128 + the signal.
    std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_pipe_ = -1;
    std::string dir_;
    std::optional<int> status_;
};

// The process below root (root itself, a child, a grandchild...) that runs
// this executable, or -1.
pid_t descendant_running(pid_t root, const std::string &path);

// How many threads the process has.
int thread_count_of(pid_t pid);

// How many of the process's threads carry this name (as in /proc/PID/task/TID/comm).
int threads_named(pid_t pid, const std::string &name);

// How many of the process's threads with this name wait in the kernel in a
// function whose name holds kernel_function (/proc/PID/task/TID/wchan).
int threads_waiting_in(pid_t pid, const std::string &thread_name, const std::string &kernel_function);
inline bool thread_waits_in(pid_t pid, const std::string &thread_name, const std::string &kernel_function) {
    return threads_waiting_in(pid, thread_name, kernel_function) > 0;
}

// The thread ids of the process, main thread first.
std::vector<pid_t> threads_of(pid_t pid);

// A thread's name (its /proc/PID/task/TID/comm, without the newline).
std::string thread_name(pid_t pid, pid_t thread);

// CPU time that all of the process's threads have used, in seconds.
double cpu_seconds_of(pid_t pid);

// How many times the process's threads have gone to sleep and been woken
// (their voluntary context switches, summed).
std::uint64_t wakeups_of(pid_t pid);

// Wake-ups a second that the test build's own runtime adds to every process
// it builds: ThreadSanitizer keeps a thread of its own that wakes ten times a
// second, which no release build has.
#if defined(__SANITIZE_THREAD__)
inline constexpr double kRuntimeWakeupsPerSecond = 10;
#else
inline constexpr double kRuntimeWakeupsPerSecond = 0;
#endif

// Whether no thread of the process spins: samples each thread's scheduling
// state a number of times and finds every thread asleep in most samples. A
// thread that never waits is never seen asleep, however busy the machine.
bool threads_mostly_asleep(pid_t pid);

}  // namespace test
