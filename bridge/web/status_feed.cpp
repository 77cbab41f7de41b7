/*
 * Gathers the bridge's state from the configuration, the ports and the network sides into a
 * snapshot, and words it as log lines. snapshot(), verbose_lines() and service_line() all take
 * their frame rates from rates(), which keeps one measuring window for each port and so gives them
 * the same figures. verbose_lines() also remembers which ports were flowing. Both memories change
 * on these calls without a lock, so the calls must come from one thread.
 */
#include "web/status_feed.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "net/interfaces.hpp"
#include "settings/options.hpp"

namespace bridge {
namespace {

// One decimal place, so 43.96 reads "44.0 frames/s" and a rate below 0.05 reads "0.0".
std::string frames_per_second(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f frames/s", rate);
    return text;
}

// In the configuration's words: the output is what comes from the network
// and goes out of the interface's DMX output, each protocol's frames and
// sources told apart: "output 44.0 frames/s from Art-Net 0.0.0 (10.0.0.9
// "Desk FOH"), 0.0 frames/s from sACN 7".
std::string output_flow(const PortStatus &port) {
    // Tells a port without an output from one that has an output but receives nothing, which still
    // lists its universes at 0.0 frames/s.
    if (!port.output) return "no output";
    const OutputStatus &output = *port.output;
    std::string flow;
    // Adds one protocol's part to the line: its rate, its universe and, in brackets, those of the
    // output's sources that speak it. Without such a source the brackets are left out; a source
    // with no name, or an empty one, shows its address alone.
    const auto add = [&](merge::Protocol protocol, const std::string &universe) {
        std::string sources;
        for (const SourceStatus &source : output.sources) {
            if (source.protocol != protocol) continue;
            sources += (sources.empty() ? "" : ", ") + net::dotted(source.ip);
            if (source.name && !source.name->empty()) sources += " \"" + *source.name + "\"";
        }
        flow += (flow.empty() ? "" : ", ") +
                frames_per_second(output.by_protocol[static_cast<std::size_t>(protocol)].frames_per_second) + " from " +
                universe + (sources.empty() ? "" : " (" + sources + ")");
    };
    if (port.artnet.output) add(merge::Protocol::kArtNet, "Art-Net " + format_port_address(*port.artnet.output));
    if (port.sacn.output) add(merge::Protocol::kSacn, "sACN " + std::to_string(*port.sacn.output));
    return "output " + flow;
}

// The input: the interface's DMX input, sent to the network on each of its
// universes: "input 2.0 frames/s to Art-Net 0.0.1, sACN 8".
std::string input_flow(const PortStatus &port) {
    if (!port.input) return "no input";
    std::string universes;
    if (port.artnet.input) universes += "Art-Net " + format_port_address(*port.artnet.input);
    // The brackets around the sACN text are needed: they make the right side a std::string.
    // Without them the first + would stand between two character pointers, which does not compile.
    if (port.sacn.input) universes += (universes.empty() ? "" : ", ") + ("sACN " + std::to_string(*port.sacn.input));
    return "input " + frames_per_second(port.input->frames_per_second) + (universes.empty() ? "" : " to " + universes);
}

}  // namespace

// Each window opens at the start time with counts of 0, so the first rate worked out is the
// average since the start. flowing_ begins false, so a port that has never had frames is not
// reported as having stopped.
StatusFeed::StatusFeed(const BridgeConfig &config, const Ports &ports, Clock::time_point started)
    : config_(config),
      ports_(ports),
      started_(started),
      windows_(ports.size(), Window{started, 0, 0, {}, {}}),
      flowing_(ports.size(), false) {
    // The array is zeroed and gethostname is given one byte less than it holds, so the text stays
    // terminated even if the name is cut.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    host_ = host;
}

// Gives a port's rates as of its last closed window. A call less than a second after that returns
// the same figures again, so frequent callers neither shorten the window nor make the rate jump.
// Once a second has passed, the window closes and the rate is averaged over the real time: counts
// of 100 and then 188 over 2.0 seconds give 44.0.
StatusFeed::Rates StatusFeed::rates(std::size_t port, Clock::time_point now) {
    Window &window = windows_[port];
    const double seconds = std::chrono::duration<double>(now - window.at).count();
    if (seconds >= 1.0) {
        // The counts are unsigned, so this relies on their never falling; a smaller new count
        // would wrap to a huge rate. The one-second test above keeps the divisor well away from
        // zero.
        const auto per_second = [&](std::uint64_t count, std::uint64_t before) {
            return static_cast<double>(count - before) / seconds;
        };
        Window next{now, ports_.from_network(port), ports_.to_network(port), {}, {}};
        next.rates.from_network = per_second(next.from_network, window.from_network);
        next.rates.to_network = per_second(next.to_network, window.to_network);
        // The loop's number is used both as array index and as merge::Protocol, so the protocols'
        // values must run from 0 without gaps.
        for (std::size_t protocol = 0; protocol < merge::kProtocols; ++protocol) {
            next.from_network_by_protocol[protocol] = ports_.from_network(port, static_cast<merge::Protocol>(protocol));
            next.rates.from_network_by_protocol[protocol] =
                per_second(next.from_network_by_protocol[protocol], window.from_network_by_protocol[protocol]);
        }
        // Replaced only now, because the rates above are differences from the old window's counts.
        window = next;
    }
    return window.rates;
}

// Fills in each port from the configuration and its live state, then lets the network sides add to
// the result. The sides must come last: they work on the ports already listed. The call may also
// close rate windows, so it is not a pure read.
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
        // Taken once for each port and used for both directions and all protocols, so the port's
        // figures come from the same window.
        const Rates rate = rates(p, now);
        PortStatus status;
        status.interface.state = view.state == PortState::kOpen   ? "open"
                                 : view.state == PortState::kLost ? "lost"
                                                                  : "absent";
        if (view.serial) status.interface.serial = printable(*view.serial);
        status.interface.identity = view.identity;
        status.interface.release = view.release;
        if (view.lost_at) status.interface.lost_for_s = std::chrono::duration<double>(now - *view.lost_at).count();
        status.interface.losses = view.losses;
        // These are the configuration's addresses; they stand unless a side puts the live ones in
        // their place below.
        status.artnet = port.artnet;
        status.sacn = port.sacn;
        if (port.has_output()) {
            const PortOutput &port_output = ports_.output(p);
            const merge::SourceMerge &merge = port_output.merge();
            OutputStatus output;
            // The total is read now, while the rate beside it belongs to the last closed window,
            // so the two need not match to the frame.
            output.frames = ports_.from_network(p);
            output.frames_per_second = rate.from_network;
            output.merge = merge.mode();
            output.selection = port_output.selection();
            output.failsafe = port_output.failsafe();
            // Empty while the failsafe is not in force, which leaves failsafe_for_s unset; that
            // absence is what status_json reports as "in_force" false.
            if (const auto since = port_output.failsafe_since()) {
                output.failsafe_for_s = std::chrono::duration<double>(now - *since).count();
            }
            output.held = port_output.hold().keys();
            for (std::size_t protocol = 0; protocol < merge::kProtocols; ++protocol) {
                output.by_protocol[protocol] = {rate.from_network_by_protocol[protocol],
                                                ports_.from_network(p, static_cast<merge::Protocol>(protocol))};
            }
            output.had_source = port_output.had_source();
            for (const merge::SourceView &source : merge.sources()) {
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - source.last_seen);
                // The values are given by position, so they must follow the order of
                // SourceStatus's fields. The sACN details and the name are left empty here, as the
                // merge's view is not asked for them; the key goes along as the source's identity.
                output.sources.push_back({source.id.protocol, source.address, source.priority, idle.count(),
                                          source.slots_won, std::nullopt, source.id.key, std::nullopt});
            }
            status.output = output;
        }
        if (port.has_input()) status.input = InputStatus{rate.to_network, ports_.to_network(p)};
        // Read outside the test for an output, because the programmed settings include the input's
        // universe and so matter for a port that only has an input.
        status.from_network = ports_.output(p).from_network();
        snapshot.ports.push_back(status);
    }
    // The sides fill in what they know of the network, the ports' live universes among it.
    for (const NetworkSide *side : sides_) side->status(snapshot, now);
    return snapshot;
}

// Gives a line for each port with frames flowing, and a single "no frames" when a port stops.
// Rates of 44, 0 and 0 on three calls give a full line, then "no frames", then nothing, so an idle
// port does not fill the log.
std::vector<std::string> StatusFeed::verbose_lines(Clock::time_point now) {
    const StatusSnapshot status = snapshot(now);
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < status.ports.size(); ++p) {
        const PortStatus &port = status.ports[p];
        const bool flowing = (port.output && port.output->frames_per_second > 0) ||
                             (port.input && port.input->frames_per_second > 0);
        // Skips a port that is idle now and was idle at the last call. The memory is updated after
        // this test, or the line about stopping would never be written.
        if (!flowing && !flowing_[p]) continue;
        flowing_[p] = flowing;
        const std::string line = "port " + std::to_string(p + 1) + ": ";
        lines.push_back(line + (flowing ? output_flow(port) + "; " + input_flow(port) : "no frames"));
    }
    return lines;
}

// Sums up all ports in one line. It asks the ports directly and builds no snapshot, so the network
// sides are not called, but it shares the rate windows with snapshot().
std::string StatusFeed::service_line(Clock::time_point now) {
    double output = 0, input = 0;
    int open = 0, lost = 0;
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        const Rates rate = rates(p, now);
        output += rate.from_network;
        input += rate.to_network;
        const PortState state = ports_.view(p).state;
        // Each comparison adds 1 or 0.
        open += state == PortState::kOpen;
        lost += state == PortState::kLost;
    }
    char line[160];
    // Absent is what remains: of 4 ports with 2 open and 1 lost, 1 is absent. The subtraction is
    // done in size_t, the type of size(), hence %zu for it. snprintf cuts a line that would not
    // fit, so the buffer cannot overflow.
    std::snprintf(line, sizeof line, "%zu port%s: %d open, %d lost, %zu absent; output %.1f frames/s, input %.1f",
                  ports_.size(), ports_.size() == 1 ? "" : "s", open, lost, ports_.size() - open - lost, output, input);
    return line;
}

}  // namespace bridge
