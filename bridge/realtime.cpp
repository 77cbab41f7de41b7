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

// Everything mapped now is made resident and stays so; what is mapped later
// (a link's thread stack, 8 MiB reserved of which a few pages are used) is
// locked page by page as it is touched, not made resident in full: 64 link
// threads would otherwise pin half a gigabyte.
int lock_memory() {
    if (mlockall(MCL_CURRENT) != 0) return errno;
    if (mlockall(MCL_FUTURE | MCL_ONFAULT) != 0) {
        const int error = errno;
        munlockall();
        return error;
    }
    return 0;
}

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
