/*
 * Starts a child program with its stdin on a pipe and its output in files under a temporary
 * directory, or stdout on a pipe if asked, and looks at processes from outside through /proc.
 * Output is read afresh from the files at each question, so waiting for a text is repeated
 * reading. running() is where the child's end is noticed and its status kept; wait() and the
 * destructor build on it. The free functions work on any process id and treat a process or thread
 * that vanishes meanwhile as having nothing to report.
 */
#include "process.hpp"

#include "eventually.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <sstream>
#include <stdexcept>

namespace test {
namespace {

// Gives an empty string when the file cannot be opened, which is how a thread that ended between
// listing and reading shows up in the functions below.
std::string read_file(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

Process::Process(const std::vector<std::string> &argv, const ProcessOptions &options) {
    char dir_template[] = "/tmp/corvane-process-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir_template;
    int input[2];
    int output[2] = {-1, -1};
    // Close-on-exec keeps the parent's ends out of this child and of others started later. A stray
    // copy of the write end would keep the child from ever seeing the end of its stdin.
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.stdout_to_pipe && pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string out_path = dir_ + "/stdout", err_path = dir_ + "/stderr";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int out = options.stdout_to_pipe ? output[1] : open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Exit code 126 says the output files could not be opened, and 127 below that the program
        // could not be started. _exit skips the exit handlers and stream buffers copied from the
        // parent.
        if (out < 0 || err < 0) _exit(126);
        // The copies made by dup2 do not carry close-on-exec, so the program keeps exactly these
        // three while the originals close at exec.
        dup2(input[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string &setting : options.environment) putenv(const_cast<char *>(setting.c_str()));
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(input[0]);
    stdin_fd_ = input[1];
    if (options.stdout_to_pipe) {
        // The parent drops its copy of the write end, so that reading the pipe reaches its end
        // once the child's side is closed.
        close(output[1]);
        stdout_pipe_ = output[0];
    }
}

void Process::close_stdout_pipe() {
    if (stdout_pipe_ >= 0) close(stdout_pipe_);
    // Marks the pipe as closed, so a second call, or the destructor after an early close, does not
    // close a reused descriptor number.
    stdout_pipe_ = -1;
}

Process::~Process() {
    if (running()) {
        // Waiting after the kill reaps the child, so no zombie stays behind and the child is gone
        // before its directory is removed.
        kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    close_stdin();
    close_stdout_pipe();
    std::system(("rm -rf " + dir_).c_str());
}

// A short write counts as failure too. The pipe is blocking, so a text larger than its free space
// waits until the child reads.
void Process::write_stdin(const std::string &text) const {
    if (::write(stdin_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("writing to the child's stdin failed");
    }
}

void Process::close_stdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

// Empty when stdout goes to a pipe, because no such file is made then.
std::string Process::out() const { return read_file(dir_ + "/stdout"); }
std::string Process::err() const { return read_file(dir_ + "/stderr"); }

bool Process::wait_for_output(const std::string &text, std::chrono::milliseconds timeout) const {
    return eventually([&] { return out().find(text) != std::string::npos; }, timeout);
}

bool Process::wait_for_error(const std::string &text, std::chrono::milliseconds timeout) const {
    return eventually([&] { return err().find(text) != std::string::npos; }, timeout);
}

// Reaps the child the first time it is found ended. waitpid can report that only once, so the
// status is kept and later calls answer from it.
bool Process::running() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // A normal exit gives its code, and a signal gives 128 plus its number, as in a shell:
        // exit(3) becomes 3, SIGKILL (9) becomes 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    eventually([&] { return !running(); }, timeout);
    // Still empty when the time ran out with the child running; the child is not stopped.
    return status_;
}

// Bytes written to the child's stdin that it has not read yet. 0 means it has taken everything,
// not that it has acted on it; -1 means the pipe could not be asked, as after close_stdin().
int Process::stdin_pending() const {
    int pending = 0;
    return ioctl(stdin_fd_, FIONREAD, &pending) == 0 ? pending : -1;
}

namespace {

pid_t parent_of(pid_t pid) {
    // The second field, the name, is in parentheses and may hold spaces.
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The last parenthesis ends the name even if the name contains some itself. From "42 (my (odd)
    // app) S 7" the scan starts after "app)" and reads state S and parent 7.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    char state = 0;
    int parent = -1;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2) return -1;
    return parent;
}

std::string executable_of(pid_t pid) {
    char exe[4096] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it. A link that
    // cannot be read gives an empty string.
    return readlink(link.c_str(), exe, sizeof exe - 1) > 0 ? exe : "";
}

}  // namespace

// Finds a process that runs the executable at path and is root itself or descends from it, or
// gives -1. The path must equal the resolved /proc link, so a symbolic link to the program does
// not match.
pid_t descendant_running(pid_t root, const std::string &path) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        // Entries that are not process numbers, such as "self", convert to 0 and are skipped. Once
        // one is found, the remaining entries are passed over.
        if (pid <= 0 || found > 0 || executable_of(pid) != path) continue;
        // Climbs from parent to parent until it meets root. It stops at process 1, or at the -1
        // that parent_of gives when a process on the way has ended.
        for (pid_t up = pid; up > 1; up = parent_of(up)) {
            if (up == root) {
                found = pid;
                break;
            }
        }
    }
    closedir(proc);
    return found;
}

std::vector<pid_t> threads_of(pid_t pid) {
    std::vector<pid_t> threads;
    DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) return threads;
    while (const dirent *entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') threads.push_back(static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10)));
    }
    closedir(tasks);
    // Sorted by id, then the main thread is moved to the front with the others kept in order: for
    // process 900 with threads 120, 900 and 905 the result is 900, 120, 905. Ids can wrap round,
    // so the main thread need not have the lowest.
    std::sort(threads.begin(), threads.end());
    // The main thread's id is the process id.
    std::stable_partition(threads.begin(), threads.end(), [pid](pid_t thread) { return thread == pid; });
    return threads;
}

// The name must match in full. Linux keeps at most 15 characters of a thread's name, so a longer
// one finds nothing.
int threads_named(pid_t pid, const std::string &name) {
    int count = 0;
    for (pid_t thread : threads_of(pid)) {
        std::string comm = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        count += comm == name;
    }
    return count;
}

int thread_count_of(pid_t pid) {
    DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) return 0;
    int count = 0;
    while (const dirent *entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

// Adds up the threads alive now. The time of a thread that has ended drops out, so a difference
// between two calls is meaningful only while the set of threads stays the same.
double cpu_seconds_of(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (dir == nullptr) return 0;
    double total = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        double on_cpu_ns = 0;  // the first field: time on a CPU, in nanoseconds
        if (stat >> on_cpu_ns) total += on_cpu_ns / 1e9;
    }
    closedir(dir);
    return total;
}

std::uint64_t wakeups_of(pid_t pid) {
    std::uint64_t total = 0;
    for (pid_t thread : threads_of(pid)) {
        std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            // The match must be at the start of the line, or the "nonvoluntary_ctxt_switches:"
            // line would be counted too. A voluntary switch is a thread giving up the CPU to wait,
            // so the sum follows how often threads went to sleep and woke again.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoull(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

std::string thread_name(pid_t pid, pid_t thread) {
    std::string comm = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// wchan names the kernel function a thread sleeps in. A part of that name is enough to match,
// while the thread's own name must be equal.
int threads_waiting_in(pid_t pid, const std::string &name, const std::string &kernel_function) {
    int count = 0;
    for (pid_t thread : threads_of(pid)) {
        const std::string wchan = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/wchan");
        count += thread_name(pid, thread) == name && wchan.find(kernel_function) != std::string::npos;
    }
    return count;
}

// Samples each thread's state 40 times with 2 ms between, so it takes at least 80 ms. A thread
// passes when it was asleep in 20 samples or more, which lets short bursts of work through but not
// a busy loop.
bool threads_mostly_asleep(pid_t pid) {
    constexpr int kSamples = 40;
    std::map<pid_t, int> asleep;
    for (int sample = 0; sample < kSamples; ++sample) {
        for (pid_t thread : threads_of(pid)) {
            const std::string stat = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) + "/stat");
            const auto close = stat.rfind(')');
            // The state letter stands two places after the closing parenthesis, behind a space.
            // Only S, interruptible sleep, counts.
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') ++asleep[thread];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Judges the threads alive at the end. One that ended during the sampling is ignored, and one
    // that started late has fewer samples but needs the same 20.
    for (pid_t thread : threads_of(pid)) {
        if (asleep[thread] < kSamples / 2) return false;
    }
    return true;
}

}  // namespace test
