// The bridge as a service: a stop by signal that runs the same shutdown as
// "q" (when asked for), and the service manager's notifications (readiness,
// one line of status, the watchdog, stopping) through sd_notify where the
// bridge was built with libsystemd. Without a service manager (no
// NOTIFY_SOCKET) the notifications cost nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace bridge {

class Service {
public:
    // Called before any thread starts: with reload_on_hangup (a configuration
    // file to read again) SIGHUP is blocked in every thread and read from
    // signal_descriptor(); so are SIGTERM and SIGINT with
    // shutdown_on_signal. Without them they keep their default action (the
    // process ends without its shutdown steps), so a bridge started from a
    // terminal still ends when the terminal closes. SIGPIPE is ignored
    // either way: a closed pipe must not end the bridge.
    Service(bool shutdown_on_signal, bool reload_on_hangup);
    ~Service();
    Service(const Service &) = delete;
    Service &operator=(const Service &) = delete;

    int signal_descriptor() const { return signal_fd_; }
    struct Signal {
        std::string name;  // "SIGTERM"
        bool reload = false;  // SIGHUP: read the configuration again
    };
    // Reads the signal that made the descriptor readable.
    Signal take_signal();

    void ready();
    void status(const std::string &line);
    void stopping();

    // When the watchdog wants its next ping; nullopt when there is none.
    std::optional<std::chrono::steady_clock::time_point> watchdog_due() const;
    // Pings the watchdog when it is due at now.
    void watchdog(std::chrono::steady_clock::time_point now);

private:
    void notify(const std::string &state);

    int signal_fd_ = -1;
    std::optional<std::chrono::steady_clock::duration> watchdog_interval_;
    std::chrono::steady_clock::time_point watchdog_next_{};
    std::string last_status_;
};

}  // namespace bridge
