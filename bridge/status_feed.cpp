/*
 * Turns the ports' running counters and states into what is reported: a full snapshot, lines for
 * the verbose log, and one line of totals for the service. All three take their frame rates from
 * rates, which keeps one window of counts per port, so whichever call comes first after a second
 * closes the window and the others read the same figures. verbose_lines is built on snapshot and
 * remembers in flowing_ which ports had traffic. Nothing here locks windows_ or flowing_, so calls
 * must not overlap.
 */
#include "status_feed.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "net/interfaces.hpp"
#include "options.hpp"

namespace bridge {

// The windows open at started with counts of zero, so the first rates are averages since the
// start, and 0 until a second has gone by.
StatusFeed::StatusFeed(const BridgeConfig &config, const Ports &ports, Clock::time_point started)
    : config_(config),
      ports_(ports),
      started_(started),
      windows_(ports.size(), Window{started, 0, 0, {}, {}}),
      flowing_(ports.size(), false) {
    char host[HOST_NAME_MAX + 1] = {};
    // One byte is held back so that the buffer still ends in a zero when a long name is cut, which
    // gethostname need not see to itself.
    gethostname(host, sizeof host - 1);
    host_ = host;
}

// Measures over windows of at least a second; a call within the second gets the last closed
// window's rates unchanged. With 400 frames at the window's start and 488 two seconds later the
// rate is 88 / 2.0 = 44.0, and a call 0.1 s after that still gets 44.0. This keeps the figures
// steady when snapshots are taken every 100 ms, and keeps the divisor away from zero. The counters
// must never go back: the subtraction is unsigned.
StatusFeed::Rates StatusFeed::rates(std::size_t port, Clock::time_point now) {
    Window &window = windows_[port];
    const double seconds = std::chrono::duration<double>(now - window.at).count();
    if (seconds >= 1.0) {
        const auto per_second = [&](std::uint64_t count, std::uint64_t before) {
            return static_cast<double>(count - before) / seconds;
        };
        // The new counts are read once, for the rates and as the next window's base, so no frame
        // is missed or counted twice between windows.
        Window next{now, ports_.from_network(port), ports_.to_network(port), {}, {}};
        next.rates.from_network = per_second(next.from_network, window.from_network);
        next.rates.to_network = per_second(next.to_network, window.to_network);
        for (std::size_t protocol = 0; protocol < merge::kProtocols; ++protocol) {
            next.from_network_by_protocol[protocol] = ports_.from_network(port, static_cast<merge::Protocol>(protocol));
            next.rates.from_network_by_protocol[protocol] =
                per_second(next.from_network_by_protocol[protocol], window.from_network_by_protocol[protocol]);
        }
        window = next;
    }
    return window.rates;
}

// The index p picks the same port in config_.ports, ports_ and windows_, so the three must keep
// one order and length. The output and input parts are set only where the port is configured for
// them, and are otherwise left empty. The call is not a pure read: through rates it may close a
// port's window.
StatusSnapshot StatusFeed::snapshot(Clock::time_point now) {
    StatusSnapshot snapshot;
    snapshot.uptime_s = std::chrono::duration<double>(now - started_).count();
    snapshot.host = host_;
    snapshot.config_file = config_.config_file;
    const PortAddress group = config_.group();
    snapshot.net = group.net();
    snapshot.subnet = group.subnet();
    snapshot.log_lines_dropped = log().dropped();
    for (std::size_t p = 0; p < config_.ports.size(); ++p) {
        const PortConfig &port = config_.ports[p];
        const PortView view = ports_.view(p);
        const Rates rate = rates(p, now);
        PortStatus status;
        status.interface.state = view.state == PortState::kOpen   ? "open"
                                 : view.state == PortState::kLost ? "lost"
                                                                  : "absent";
        if (view.serial) status.interface.serial = printable(*view.serial);
        status.interface.identity = view.identity;
        status.interface.release = view.release;
        if (view.lost_at) status.interface.lost_for_s = std::chrono::duration<double>(now - *view.lost_at).count();
        status.artnet = port.artnet;
        status.sacn = port.sacn;
        if (port.has_output()) {
            const PortOutput &port_output = ports_.output(p);
            const merge::SourceMerge &merge = port_output.merge();
            OutputStatus output;
            output.frames = ports_.from_network(p);
            output.frames_per_second = rate.from_network;
            output.merge = merge.mode();
            output.selection = port_output.selection();
            output.failsafe = port_output.failsafe();
            if (const auto since = port_output.failsafe_since()) {
                output.failsafe_for_s = std::chrono::duration<double>(now - *since).count();
            }
            output.held = port_output.hold().keys();
            for (std::size_t protocol = 0; protocol < merge::kProtocols; ++protocol) {
                // The cast relies on the protocols' values running from 0 to kProtocols - 1, as
                // they also index the arrays.
                output.by_protocol[protocol] = {rate.from_network_by_protocol[protocol],
                                                ports_.from_network(p, static_cast<merge::Protocol>(protocol))};
            }
            output.had_source = port_output.had_source();
            for (const merge::SourceView &source : merge.sources()) {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - source.last_seen);
                output.sources.push_back({source.id.protocol, source.address, source.priority, idle.count(),
                                          source.slots_won, std::nullopt, source.id.key, std::nullopt});
            }
            status.output = output;
        }
        if (port.has_input()) status.input = InputStatus{rate.to_network, ports_.to_network(p)};
        // Read for each port, with or without a configured output, so output(p) must exist for all
        // of them.
        status.from_network = ports_.output(p).from_network();
        snapshot.ports.push_back(status);
    }
    // The sides fill in what they know of the network, the ports' live universes among it.
    for (const NetworkSide *side : sides_) side->status(snapshot, now);
    return snapshot;
}

std::vector<std::string> StatusFeed::verbose_lines(Clock::time_point now) {
    const StatusSnapshot status = snapshot(now);
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < status.ports.size(); ++p) {
        const PortStatus &port = status.ports[p];
        const double in = port.output ? port.output->frames_per_second : 0;
        const double out = port.input ? port.input->frames_per_second : 0;
        const bool flowing = in > 0 || out > 0;
        // A port idle now and at the last call is passed over; one that has just stopped gets a
        // single line. Rates of 44.0, 0 and 0 on three calls give a full line, "no frames", then
        // nothing.
        if (!flowing && !flowing_[p]) continue;
        flowing_[p] = flowing;
        std::string line = "port " + std::to_string(p + 1) + ": ";
        if (!flowing) {
            lines.push_back(line + "no frames");
            continue;
        }
        char rate[64];
        std::snprintf(rate, sizeof rate, "%.1f frames/s in", in);
        line += rate;
        std::string universes;
        if (port.artnet.output) universes += "Art-Net " + format_port_address(*port.artnet.output);
        // The comma is added only when an Art-Net universe is already there, so sACN alone starts
        // the list without one.
        if (port.sacn.output) universes += (universes.empty() ? "" : ", ") + ("sACN " + std::to_string(*port.sacn.output));
        if (!universes.empty()) line += " on " + universes;
        if (port.output && !port.output->sources.empty()) {
            line += " from ";
            for (std::size_t s = 0; s < port.output->sources.size(); ++s) {
                const SourceStatus &source = port.output->sources[s];
                line += (s > 0 ? ", " : "") + net::dotted(source.ip);
                if (source.name && !source.name->empty()) line += " \"" + *source.name + "\"";
            }
        }
        std::snprintf(rate, sizeof rate, "; %.1f frames/s out", out);
        lines.push_back(line + rate);
    }
    return lines;
}

// Adds up the rates of all ports and counts their states; a port neither open nor lost is counted
// as absent, by subtraction. Three ports, one open at 44 frames/s in and one lost, give "3 ports:
// 1 open, 1 lost, 1 absent; 44.0 frames/s in, 0.0 out".
std::string StatusFeed::service_line(Clock::time_point now) {
    double in = 0, out = 0;
    int open = 0, lost = 0;
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        const Rates rate = rates(p, now);
        in += rate.from_network;
        out += rate.to_network;
        const PortState state = ports_.view(p).state;
        open += state == PortState::kOpen;
        lost += state == PortState::kLost;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%zu port%s: %d open, %d lost, %zu absent; %.1f frames/s in, %.1f out",
                  ports_.size(), ports_.size() == 1 ? "" : "s", open, lost, ports_.size() - open - lost, in, out);
    return line;
}

}  // namespace bridge
