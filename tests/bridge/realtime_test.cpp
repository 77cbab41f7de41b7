// Real-time scheduling of the DMX path: what each setting does to the
// thread that applies it (policy, priority, locked memory, the line said),
// which of the bridge's threads end up real-time, and that a real-time
// thread that never blocks is stopped by the kernel. Each case runs in a
// child process of its own, so that the test's process stays as it was.
// Needs root (the privileged cases use it; the others drop it).
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "log.hpp"
#include "realtime.hpp"
#include "settings/state_store.hpp"
#include "settings/state_writer.hpp"
#include "temporary_directory.hpp"

namespace {

using bridge::RealtimeOutcome;
using bridge::RealtimeSetting;

// The sanitizers' runtimes answer mlockall without locking anything: their
// shadow memory must never be pinned.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kLockingIsReal = false;
#else
constexpr bool kLockingIsReal = true;
#endif

struct Ended {
    std::string said;  // what the child wrote
    int status = -1;   // as waitpid gives it
};

// Runs body in a child process and waits for it to end.
Ended in_child(const std::function<std::string()> &body) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        const std::string said = body();
        const ssize_t written = write(pipe_fds[1], said.data(), said.size());
        _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    close(pipe_fds[1]);
    Ended ended;
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) ended.said.append(buffer, got);
    close(pipe_fds[0]);
    waitpid(child, &ended.status, 0);
    return ended;
}

// Takes CAP_SYS_NICE away from the calling process, as an unprivileged
// account lacks it.
bool drop_sys_nice() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    data[0].permitted &= ~(1u << CAP_SYS_NICE);
    data[0].inheritable &= ~(1u << CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

// Kilobytes of locked memory (VmLck in /proc/self/status).
long locked_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

rlim_t microseconds(std::chrono::milliseconds span) {
    return static_cast<rlim_t>(std::chrono::duration_cast<std::chrono::microseconds>(span).count());
}

const char *policy_name(int policy) {
    switch (policy) {
        case SCHED_OTHER: return "other";
        case SCHED_FIFO: return "fifo";
        default: return "unexpected";
    }
}

// The policy of each of this process's threads that the test knows by
// name, read back from the kernel; the main thread is "main". Threads of
// other names (a sanitizer runtime's own) are left out.
std::map<std::string, std::vector<std::string>> thread_policies() {
    const std::set<std::string> known{"main", "bridge-log", "bridge-state", "corvane-link"};
    std::map<std::string, std::vector<std::string>> policies;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (tid == getpid()) name = "main";
        if (known.count(name) != 0) policies[name].push_back(policy_name(sched_getscheduler(tid)));
    }
    return policies;
}

struct SettingCase {
    const char *name;
    RealtimeSetting setting;
    bool without_sys_nice;
    std::optional<rlim_t> rtprio_limit;  // RLIMIT_RTPRIO to run under
    RealtimeOutcome::State state;
    const char *policy;
    int priority;
    bool locked;
    const char *says;  // the start of the line; empty: nothing said
};

// Applies the case's setting in a child process under its privileges and
// checks what it did.
void check(const SettingCase &c) {
    SCOPED_TRACE(c.name);
    const Ended ended = in_child([&] {
        if (c.without_sys_nice && !drop_sys_nice()) return std::string("cannot drop CAP_SYS_NICE");
        if (c.rtprio_limit) {
            const rlimit limit{*c.rtprio_limit, *c.rtprio_limit};
            if (setrlimit(RLIMIT_RTPRIO, &limit) != 0) return std::string("cannot set RLIMIT_RTPRIO");
        }
        const RealtimeOutcome outcome = bridge::apply_realtime(c.setting);
        int policy = -1;
        sched_param parameters{};
        pthread_getschedparam(pthread_self(), &policy, &parameters);
        rlimit cpu{};
        getrlimit(RLIMIT_RTTIME, &cpu);
        std::ostringstream said;
        said << static_cast<int>(outcome.state) << ' ' << policy_name(policy) << ' ' << parameters.sched_priority
             << ' ' << outcome.memory_locked << ' ' << (locked_kib() > 0) << ' '
             << (cpu.rlim_cur == microseconds(bridge::kRealtimeCpuLimit) &&
                 cpu.rlim_max == microseconds(bridge::kRealtimeKillLimit))
             << '\n' << outcome.line;
        return said.str();
    });
    ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.said;
    std::istringstream said(ended.said);
    int state = -1, priority = -1;
    std::string policy, line;
    bool locked = false, vm_locked = false, cpu_limited = false;
    said >> state >> policy >> priority >> locked >> vm_locked >> cpu_limited;
    said.ignore();
    std::getline(said, line);
    EXPECT_EQ(state, static_cast<int>(c.state)) << ended.said;
    EXPECT_EQ(policy, c.policy);
    EXPECT_EQ(priority, c.priority);
    EXPECT_EQ(locked, c.locked);
    if (kLockingIsReal) {
        EXPECT_EQ(vm_locked, c.locked);
    }
    // Where the policy is taken, the limit on CPU without blocking is set first.
    if (c.state != RealtimeOutcome::State::kRefused) {
        EXPECT_EQ(cpu_limited, c.state == RealtimeOutcome::State::kOn);
    }
    EXPECT_EQ(line.rfind(c.says, 0), 0u) << line;
    EXPECT_EQ(line.empty(), std::string(c.says).empty()) << line;
    if (c.state == RealtimeOutcome::State::kOn) {
        EXPECT_EQ(line, c.says + std::to_string(c.priority) + ", memory locked");
    }
}

constexpr const char *kOnLine = "real-time: the DMX path runs in SCHED_FIFO at priority ";
constexpr const char *kRefusedLine =
    "real-time scheduling refused (Operation not permitted): the DMX path runs at normal priority";

TEST(Realtime, EachSettingLeavesTheThreadAsItSays) {
    const SettingCase cases[] = {
        {"off", {}, false, std::nullopt, RealtimeOutcome::State::kOff, "other", 0, false, ""},
        {"off, without privilege", {}, true, std::nullopt, RealtimeOutcome::State::kOff, "other", 0, false, ""},
        {"on, privileged", {.on = true}, false, std::nullopt, RealtimeOutcome::State::kOn, "fifo",
         bridge::kDefaultRealtimePriority, true, kOnLine},
        {"on at the highest priority allowed", {.on = true, .priority = bridge::kMaxRealtimePriority}, false,
         std::nullopt, RealtimeOutcome::State::kOn, "fifo", bridge::kMaxRealtimePriority, true, kOnLine},
        {"on, without CAP_SYS_NICE and RLIMIT_RTPRIO 0", {.on = true}, true, std::nullopt,
         RealtimeOutcome::State::kRefused, "other", 0, false, kRefusedLine},
    };
    rlimit rtprio{};
    getrlimit(RLIMIT_RTPRIO, &rtprio);
    ASSERT_EQ(rtprio.rlim_cur, 0u) << "the refused case needs RLIMIT_RTPRIO 0";
    for (const SettingCase &c : cases) check(c);
}

// The way the packaged unit grants it: RLIMIT_RTPRIO (LimitRTPRIO=) and no
// capability. Raising the limit needs CAP_SYS_RESOURCE, which a container
// may not give even to root.
TEST(Realtime, WithoutCapSysNiceRlimitRtprioDecides) {
    const rlimit ten{10, 10};
    const Ended probe = in_child([&] { return std::string(setrlimit(RLIMIT_RTPRIO, &ten) == 0 ? "yes" : "no"); });
    if (probe.said != "yes") GTEST_SKIP() << "RLIMIT_RTPRIO cannot be raised here (no CAP_SYS_RESOURCE)";
    const SettingCase cases[] = {
        {"on at 5 under RLIMIT_RTPRIO 10", {.on = true, .priority = 5}, true, 10, RealtimeOutcome::State::kOn, "fifo",
         5, true, kOnLine},
        {"on at 10 under RLIMIT_RTPRIO 10", {.on = true, .priority = 10}, true, 10, RealtimeOutcome::State::kOn, "fifo",
         10, true, kOnLine},
        {"on at 20 above RLIMIT_RTPRIO 10", {.on = true}, true, 10, RealtimeOutcome::State::kRefused, "other", 0, false,
         kRefusedLine},
    };
    for (const SettingCase &c : cases) check(c);
}

// The main thread, the threads it starts after it applied the setting (as
// the driver's link workers and readers are started) and the log's and the
// state writer's threads, whichever comes first.
TEST(Realtime, OnlyTheDmxPathRunsRealTime) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        const Ended ended = in_child([&] {
            test::TemporaryDirectory directory;
            bridge::StateStore store(directory.path());
            bridge::Log early_log;
            early_log.start();  // before the switch, as the bridge starts its log
            bridge::apply_realtime({.on = on});
            bridge::Log late_log;
            late_log.start();  // after it: the writers lower themselves
            bridge::StateWriter writer(store, [](const std::string &) {});
            std::atomic<bool> done{false};
            std::thread dmx_path([&] {
                pthread_setname_np(pthread_self(), "corvane-link");
                while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            // The threads that lower themselves have done so once they are named.
            const bool settled = test::eventually([&] {
                const auto policies = thread_policies();
                const auto lowered = [&](const char *name, std::size_t count) {
                    const auto found = policies.find(name);
                    return found != policies.end() && found->second == std::vector<std::string>(count, "other");
                };
                return lowered("bridge-log", 4) && lowered("bridge-state", 1) && policies.count("corvane-link") == 1;
            });
            std::ostringstream said;
            said << settled << '\n';
            for (const auto &[name, policies] : thread_policies()) {
                for (const std::string &policy : policies) said << name << ' ' << policy << '\n';
            }
            done = true;
            dmx_path.join();
            writer.stop();
            late_log.stop(std::chrono::seconds(2));
            early_log.stop(std::chrono::seconds(2));
            return said.str();
        });
        ASSERT_TRUE(WIFEXITED(ended.status) && WEXITSTATUS(ended.status) == 0) << ended.said;
        const std::string fifo = on ? "fifo" : "other";
        EXPECT_EQ(ended.said, "1\nbridge-log other\nbridge-log other\nbridge-log other\nbridge-log other\n"
                              "bridge-state other\ncorvane-link " + fifo + "\nmain " + fifo + "\n");
    }
}

// A real-time thread that never blocks is ended by SIGXCPU once it has used
// the bridge's limit: the machine is not left to it. Whether it is the main
// thread or one that blocks every signal, as the driver's threads do, the
// signal goes to the process.
TEST(Realtime, ASpinningRealTimeThreadEndsTheProcessWithSigxcpu) {
    for (const bool on_main_thread : {true, false}) {
        SCOPED_TRACE(on_main_thread ? "the main thread spins" : "a thread with every signal blocked spins");
        const Ended ended = in_child([&] {
            if (bridge::apply_realtime({.on = true}).state != RealtimeOutcome::State::kOn) return std::string("not on");
            const auto spin = [] {
                std::atomic<unsigned long> turns{0};
                for (;;) turns.fetch_add(1, std::memory_order_relaxed);
            };
            if (on_main_thread) spin();
            sigset_t all, before;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &before);
            std::thread spinner(spin);
            pthread_sigmask(SIG_SETMASK, &before, nullptr);
            spinner.join();  // the main thread sleeps: it is not the one that runs out
            return std::string("the spinning thread ended");
        });
        EXPECT_TRUE(WIFSIGNALED(ended.status)) << ended.said;
        EXPECT_EQ(WTERMSIG(ended.status), SIGXCPU) << ended.said;
    }
}

}  // namespace
