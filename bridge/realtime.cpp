#include "realtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace bridge {
namespace {

rlim_t microseconds(std::chrono::milliseconds span) {
    return static_cast<rlim_t>(std::chrono::duration_cast<std::chrono::microseconds>(span).count());
}

// Every page the process uses stays in memory from its first use on; pages
// it never touches are not made resident. Locking whole mappings (without
// MCL_ONFAULT) would pin the log's and the status page's 8 MiB
// thread stacks and every library in whole: 33 MiB against 8.5 MiB for a
// one-port bridge. The DMX path touches its pages in its first frames.
int lock_memory() { return mlockall(MCL_CURRENT | MCL_FUTURE | MCL_ONFAULT) == 0 ? 0 : errno; }

}  // namespace

RealtimeOutcome apply_realtime(const RealtimeSetting &setting) {
    RealtimeOutcome outcome;
    if (!setting.on) return outcome;
    // The limit comes first: a thread never runs in SCHED_FIFO without it.
    const rlimit cpu{microseconds(kRealtimeCpuLimit), microseconds(kRealtimeKillLimit)};
    if (setrlimit(RLIMIT_RTTIME, &cpu) != 0) {
        outcome.state = RealtimeOutcome::State::kRefused;
        outcome.line = std::string("real-time scheduling not used: its CPU limit cannot be set (") +
                       std::strerror(errno) + "); the DMX path runs at normal priority";
        return outcome;
    }
    const sched_param parameters{.sched_priority = setting.priority};
    if (const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameters); error != 0) {
        outcome.state = RealtimeOutcome::State::kRefused;
        outcome.line = "real-time scheduling refused (" + std::string(std::strerror(error)) +
                       "): the DMX path runs at normal priority; SCHED_FIFO at priority " +
                       std::to_string(setting.priority) +
                       " needs RLIMIT_RTPRIO of at least that (LimitRTPRIO=) or CAP_SYS_NICE";
        return outcome;
    }
    outcome.state = RealtimeOutcome::State::kOn;
    const int error = lock_memory();
    outcome.memory_locked = error == 0;
    outcome.line = "real-time: the DMX path runs in SCHED_FIFO at priority " + std::to_string(setting.priority) +
                   (outcome.memory_locked ? ", memory locked"
                                          : ", memory not locked (" + std::string(std::strerror(error)) +
                                                "; it needs RLIMIT_MEMLOCK (LimitMEMLOCK=) or CAP_IPC_LOCK)");
    return outcome;
}

void run_as_ordinary() {
    const sched_param parameters{.sched_priority = 0};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &parameters);
}

}  // namespace bridge
