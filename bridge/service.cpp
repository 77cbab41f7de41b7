/*
 * Turns chosen signals into a descriptor that can be polled, and passes state lines to the service
 * manager through notify, which does nothing in a build without CORVANE_HAVE_SYSTEMD. The
 * constructor blocks the signals and opens the descriptor, take_signal reads one signal from it,
 * and watchdog_due and watchdog share the time of the next ping.
 */
#include "service.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>

#ifdef CORVANE_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace bridge {

Service::Service(bool shutdown_on_signal, bool reload_on_hangup) {
    signal(SIGPIPE, SIG_IGN);
    sigset_t taken;
    sigemptyset(&taken);
    if (reload_on_hangup) sigaddset(&taken, SIGHUP);
    if (shutdown_on_signal) {
        sigaddset(&taken, SIGTERM);
        sigaddset(&taken, SIGINT);
    }
    // Threads started later inherit this mask. A signal left unblocked would take its default
    // action instead of waiting in the descriptor.
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    signal_fd_ = signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
#ifdef CORVANE_HAVE_SYSTEMD
    std::uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
        // Pinged at twice the rate asked for, so that a late wake-up is no miss.
        watchdog_interval_ = std::chrono::microseconds(usec / 2);
        watchdog_next_ = std::chrono::steady_clock::now();
    }
#endif
}

Service::~Service() {
    if (signal_fd_ >= 0) close(signal_fd_);
}

Service::Signal Service::take_signal() {
    signalfd_siginfo info{};
    // The descriptor does not block: with nothing pending the read fails, and an unnamed signal
    // without a reload comes back.
    if (read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return {"a signal", false};
    const int number = static_cast<int>(info.ssi_signo);
    return {sigabbrev_np(number) != nullptr ? std::string("SIG") + sigabbrev_np(number) : "a signal", number == SIGHUP};
}

void Service::notify(const std::string &state) {
#ifdef CORVANE_HAVE_SYSTEMD
    sd_notify(0, state.c_str());
#else
    (void)state;
#endif
}

void Service::ready() { notify("READY=1"); }

void Service::status(const std::string &line) {
    if (line == last_status_) return;
    last_status_ = line;
    notify("STATUS=" + line);
}

void Service::stopping() { notify("STOPPING=1"); }

std::optional<std::chrono::steady_clock::time_point> Service::watchdog_due() const {
    if (!watchdog_interval_) return std::nullopt;
    return watchdog_next_;
}

void Service::watchdog(std::chrono::steady_clock::time_point now) {
    if (!watchdog_interval_ || now < watchdog_next_) return;
    notify("WATCHDOG=1");
    // Counted from now and not from the time that was due, so a late wake-up brings one ping and
    // no burst.
    watchdog_next_ = now + *watchdog_interval_;
}

}  // namespace bridge
