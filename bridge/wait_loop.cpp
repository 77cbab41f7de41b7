#include "wait_loop.hpp"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "log.hpp"
#include "wait_set.hpp"

namespace bridge {
namespace {

constexpr int kStdin = 0;

// How often the status page's snapshot is taken while it is served.
constexpr auto kPublishInterval = std::chrono::milliseconds(100);

void earliest(std::optional<Clock::time_point> &due, std::optional<Clock::time_point> candidate) {
    if (candidate && (!due || *candidate < *due)) due = candidate;
}

}  // namespace

void run_wait_loop(const LoopParts &parts) {
    bool watch_stdin = true;
    const int signals = parts.service.signal_descriptor();
    auto next_look = Clock::now() + kSupervisionInterval;
    std::optional<Clock::time_point> next_publish;
    if (parts.config.http) next_publish = Clock::now();
    WaitSet waits(parts.wake.fd(), signals, kStdin);  // a negative descriptor is not waited on
    // Read once a pass, after the wait: the time the next wait is measured from.
    auto now = Clock::now();
    for (;;) {
        // A change of the settings in the last pass (a page's, a reload's;
        // never a reading's) may have opened or closed a side.
        waits.follow(parts.sides.all(), parts.sides.generation());

        std::optional<Clock::time_point> due = next_look;
        earliest(due, parts.service.watchdog_due());
        earliest(due, next_publish);
        earliest(due, parts.ports.next_due());
        if (parts.shows) earliest(due, parts.shows->next_due());
        for (const NetworkSide *side : parts.sides.all()) earliest(due, side->next_due());
        const auto wait = std::max(Clock::duration::zero(), *due - now);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>(std::chrono::nanoseconds(wait - seconds).count())};
        const int ready = ppoll(waits.fds(), waits.size(), &timeout, nullptr);
        if (ready < 0) {
            log().out("select error");
            // A wait that keeps failing must not spin.
            if (errno != EINTR) usleep(100000);
            continue;
        }
        now = Clock::now();
        const auto is_ready = [&](std::size_t i) { return (waits.fds()[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0; };
        // The network, and input to go to it, come first; standard input and
        // signals only in a pass without them.
        bool busy = false;
        for (std::size_t i = 0; i < waits.network(); ++i) {
            if (!is_ready(i)) continue;
            waits.owner(i).readable(waits.fds()[i].fd, now, parts.ports);
            busy = true;
        }
        if (is_ready(waits.wake())) {
            parts.wake.clear();
            parts.ports.send_input(now);
            if (parts.shows) parts.shows->run_posted(now);
            // An interface that failed is looked after now, not at the next look.
            if (parts.ports.take_look_request()) next_look = now;
            if (parts.after_wake) parts.after_wake();
            busy = true;
        }
        if (busy && parts.after_network) parts.after_network();
        if (!busy && signals >= 0 && is_ready(waits.signals())) {
            const Service::Signal signal = parts.service.take_signal();
            if (!signal.reload) {
                log().err("%s received: shutting down", signal.name.c_str());
                return;
            }
            log().err("%s received: reading the configuration again", signal.name.c_str());
            if (parts.reload) parts.reload();
            if (parts.after_network) parts.after_network();
        }
        if (!busy && watch_stdin && is_ready(waits.input())) {
            const int c = getc(stdin);
            if (c == 'q') return;
            if (c == EOF) {
                // Run from a service or with input redirected: serve until terminated.
                watch_stdin = false;
                waits.stop_watching_input();
                log().err("standard input has ended; running until terminated");
            }
        }
        parts.ports.due(now);
        if (parts.shows) {
            // A failsafe that began or ended in this pass starts or stops the failsafe show.
            parts.port_shows->check_failsafe(*parts.shows, now);
            parts.shows->due(now);
        }
        for (NetworkSide *side : parts.sides.all()) {
            const auto side_due = side->next_due();
            if (side_due && now >= *side_due) side->due(now, parts.ports);
        }
        if (now >= next_look) {
            parts.ports.supervise();
            parts.service.status(parts.feed.service_line(now));
            if (parts.config.verbose && !parts.config.quiet) {
                for (const std::string &line : parts.feed.verbose_lines(now)) log().out("%s", line.c_str());
            }
            next_look = now + kSupervisionInterval;
        }
        if (next_publish && now >= *next_publish) {
            parts.board.publish(parts.feed.snapshot(now));
            if (parts.shows) parts.shows->publish(now);
            next_publish = now + kPublishInterval;
        }
        parts.service.watchdog(now);
    }
}

}  // namespace bridge
