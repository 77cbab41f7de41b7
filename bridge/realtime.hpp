// Real-time scheduling of the DMX path, when asked for (realtime = yes,
// --realtime): the threads that carry DMX (the main loop, the links' workers
// and their input readers) run in SCHED_FIFO at a modest priority, so that a
// busy machine (a desktop, a backup, a browser on the status page) does not
// stretch the delay from the network to the interface; every other thread
// stays at the normal policy. Memory is locked as it is used, so that the
// DMX path never waits for a page to come back from disk.
//
// How the policy reaches the threads: glibc starts a thread with its
// creator's policy. The main thread switches itself once the log writers and
// the status page's server run (their threads keep the normal policy), and
// before it opens the links, so that the driver's threads inherit SCHED_FIFO
// without the driver knowing of it. A thread that is not on the DMX path and
// is started later (the state writer) lowers itself with run_as_ordinary().
//
// A runaway real-time thread must not freeze the machine: the process's
// real-time threads may use kRealtimeCpuLimit of CPU without blocking, then
// the kernel sends SIGXCPU, which ends the bridge (and kills it at twice
// that, should the signal be ignored); the kernel's own throttling of
// real-time threads (sched_rt_runtime_us, 95 % of each second by default)
// stays in force on top. The DMX path blocks between datagrams and between
// worker cycles, a few milliseconds of work at most, so the limit is far
// from anything it does when healthy.
//
// Threads: apply on the main thread, at start-up; run_as_ordinary on any
// thread, for itself.
#pragma once

#include <chrono>
#include <string>

#include "settings/config.hpp"

namespace bridge {

inline constexpr std::chrono::milliseconds kRealtimeCpuLimit{500};
inline constexpr std::chrono::milliseconds kRealtimeKillLimit = 2 * kRealtimeCpuLimit;

struct RealtimeOutcome {
    enum class State { kOff, kOn, kRefused };
    State state = State::kOff;
    bool memory_locked = false;
    // What the bridge says of it, one line; empty when real-time is off.
    std::string line;
};

// Puts the calling thread (and so every thread it starts from now on) in
// SCHED_FIFO at the setting's priority, limits its CPU time without
// blocking, and locks the process's memory. Without the privilege it
// changes nothing and says so; with the policy but without the right to
// lock memory, it runs in SCHED_FIFO and says that memory is not locked.
RealtimeOutcome apply_realtime(const RealtimeSetting &setting);

// Puts the calling thread in the normal policy (always allowed).
void run_as_ordinary();

}  // namespace bridge
