#include "process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test {
namespace {

std::string read_file(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

template <typename Predicate>
bool poll_until(Predicate done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

Process::Process(const std::vector<std::string> &argv) {
    char dir_template[] = "/tmp/corvane-process-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir_template;
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string out_path = dir_ + "/stdout", err_path = dir_ + "/stderr";
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(126);
        dup2(input[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char *> args;
        for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(input[0]);
    stdin_fd_ = input[1];
}

Process::~Process() {
    if (running()) {
        kill(pid_, SIGKILL);
        wait(std::chrono::seconds(10));
    }
    close_stdin();
    std::system(("rm -rf " + dir_).c_str());
}

void Process::write_stdin(const std::string &text) const {
    if (::write(stdin_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("writing to the child's stdin failed");
    }
}

void Process::close_stdin() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    stdin_fd_ = -1;
}

std::string Process::out() const { return read_file(dir_ + "/stdout"); }
std::string Process::err() const { return read_file(dir_ + "/stderr"); }

bool Process::wait_for_output(const std::string &text, std::chrono::milliseconds timeout) const {
    return poll_until([&] { return out().find(text) != std::string::npos; }, timeout);
}

bool Process::wait_for_error(const std::string &text, std::chrono::milliseconds timeout) const {
    return poll_until([&] { return err().find(text) != std::string::npos; }, timeout);
}

bool Process::running() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    poll_until([&] { return !running(); }, timeout);
    return status_;
}

int Process::stdin_pending() const {
    int pending = 0;
    return ioctl(stdin_fd_, FIONREAD, &pending) == 0 ? pending : -1;
}

pid_t pid_of_executable(const std::string &path) {
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (const dirent *entry = readdir(proc)) {
        char exe[4096] = {};
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        if (found < 0 && readlink(link.c_str(), exe, sizeof exe - 1) > 0 && path == exe) {
            found = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        }
    }
    closedir(proc);
    return found;
}

int thread_count_of(pid_t pid) {
    DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) return 0;
    int count = 0;
    while (const dirent *entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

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

}  // namespace test
