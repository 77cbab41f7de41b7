// The bridge: one Art-Net node whose ports are joined to USB DMX interfaces.
// By default one port: the first interface found, Art-Net universe 0 out of
// it, its DMX input to universe 1. It runs until "q" is read from standard
// input (or, when asked to, a SIGTERM or SIGINT), then shuts down in order:
// the node, then each interface (mode 0, link closed), then the callback.
//
// Threads: the main thread runs start-up, the wait loop (and the node's DMX
// handler inside artnet_read), the look after lost interfaces, and
// shutdown; each link's worker calls corvane_recv; the log's writers write
// standard output and error. The node takes no locks of its own, so every
// call into it holds node_lock; the lock is never held while the main
// thread waits on the driver, since the driver's waits depend on a worker,
// which may be waiting to send. Nothing writes to standard output or error
// under the lock or on a worker: lines go through the log.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include <artnet/artnet.h>

#include "config.hpp"
#include "corvane.h"
#include "http.hpp"
#include "log.hpp"
#include "net/interfaces.hpp"
#include "node_profile.hpp"
#include "options.hpp"
#include "ports.hpp"
#include "service.hpp"
#include "status.hpp"

// DMX_Out[p] travels from Art-Net to port p's interface, DMX_In[p] from its
// input to Art-Net; the driver keeps their addresses while the links are open.
uint8_t DMX_Out[bridge::kMaxPorts][512];
uint8_t DMX_In[bridge::kMaxPorts][512];
char InterfaceList[512];
artnet_node n;
int32_t length;

namespace {

using bridge::log;
using Clock = std::chrono::steady_clock;

constexpr int kStdin = 0;

bridge::BridgeConfig config;
bridge::Ports *ports = nullptr;
// What the status page shows; published only when it is served.
bridge::StatusBoard status_board;
const Clock::time_point started = Clock::now();

std::mutex node_lock;
// True while n may be used: from its creation until just before it is
// destroyed. Read and written under node_lock.
bool node_usable = false;
// Whether each port has somewhere to send its output; given to the node
// when it is created, and on every change. Main thread only.
std::array<bool, bridge::kMaxPorts> output_available{};

int artnet_recv(artnet_node node, int port, void *);
void corvane_recv(const char *serial);

void set_output_available(std::size_t port, bool available) {
    output_available[port] = available;
    std::lock_guard lock(node_lock);
    if (node_usable) artnet_set_output_available(n, static_cast<int>(port), available);
}

// Returns false when the bridge must not go on: its only interface is held
// by another program.
bool corvane_init() {
    RegisterLinkInputNotification(corvane_recv);
    const uint8_t zeros[512] = {};
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        WriteDmxFrame(DMX_In[p], 0, zeros, sizeof zeros);
        WriteDmxFrame(DMX_Out[p], 0, zeros, sizeof zeros);
    }
    return ports->open_all();
}

void corvane_close() {
    ports->close_all();
    UnregisterLinkInputNotification();
}

std::string universes_text() {
    std::string text;
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        const bridge::PortConfig &port = config.ports[p];
        text += "; port " + std::to_string(p + 1) + ": ";
        text += port.output ? "universe " + bridge::format_port_address(*port.output) + " out of its interface"
                            : "no output";
        text += port.input ? ", its input to universe " + bridge::format_port_address(*port.input) : ", no input";
    }
    return text;
}

// Creates, configures and starts the node. Returns false, with a line on
// standard error, when it cannot be created or started; n is then unusable.
bool artnet_init(const std::optional<net::Interface> &network) {
    std::lock_guard lock(node_lock);
    const int verbose = config.quiet ? 0 : config.verbose ? 2 : 1;
    n = artnet_new(network ? net::dotted(network->ip).c_str() : nullptr, verbose);
    if (n == nullptr) {
        log().err("cannot create the Art-Net node: %s (no IPv4 interface that is up?)", artnet_strerror());
        return false;
    }
    node_usable = true;
    bridge::apply_profile(n, config, artnet_recv, nullptr);
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        artnet_set_output_available(n, static_cast<int>(p), output_available[p]);
    }
    if (network) artnet_bind_to_interface(n);
    if (artnet_start(n) != ARTNET_EOK) {
        log().err("cannot start the Art-Net node: %s (is another program using UDP port 6454?)", artnet_strerror());
        node_usable = false;
        artnet_destroy(n);
        return false;
    }
    artnet_interface_t chosen{};
    artnet_get_interface(n, &chosen);
    log().err("Art-Net node on %s (%s)%s", chosen.name, net::dotted(chosen.ip).c_str(), universes_text().c_str());
    return true;
}

void artnet_close() {
    std::lock_guard lock(node_lock);
    node_usable = false;
    artnet_stop(n);
    artnet_destroy(n);
}

// Runs on a link's worker thread after it stored input from its interface.
void corvane_recv(const char *serial) {
    const int port = ports->port_of(serial);
    if (port < 0 || !config.ports[static_cast<std::size_t>(port)].input) return;
    std::lock_guard lock(node_lock);
    if (!node_usable) return;
    if (artnet_send_dmx(n, port, 512, DMX_In[port]) == ARTNET_EOK) ports->count_to_network(static_cast<std::size_t>(port));
}

// The node's DMX handler; runs inside artnet_read, so node_lock is held.
int artnet_recv(artnet_node node, int port, void *) {
    const uint8_t *frame = artnet_read_dmx(node, port, &length);
    WriteDmxFrame(DMX_Out[port], 0, frame, 512);
    ports->count_from_network(static_cast<std::size_t>(port));
    if (!config.quiet) log().out_number("got dmx on port ", artnet_get_universe_addr(node, port, ARTNET_OUTPUT_PORT));
    return 0;
}

void write_diagnostic(const char *line, void *) { log().out("%s", line); }

// Frames per second of each port, both ways, over the last second or so.
class FrameRates {
public:
    // Returns the rates, from the port's frame counts now.
    std::pair<double, double> of(std::size_t port) {
        const auto now = Clock::now();
        Window &window = windows_[port];
        const std::uint64_t in = ports->from_network(port), out = ports->to_network(port);
        const double seconds = std::chrono::duration<double>(now - window.at).count();
        if (seconds >= 1.0) {
            window.rates = {static_cast<double>(in - window.in) / seconds, static_cast<double>(out - window.out) / seconds};
            window = {now, in, out, window.rates};
        }
        return window.rates;
    }

private:
    struct Window {
        Clock::time_point at = Clock::now();
        std::uint64_t in = 0, out = 0;
        std::pair<double, double> rates{0, 0};
    };
    std::array<Window, bridge::kMaxPorts> windows_{};
};

// Copies what the status page shows into a snapshot; the node's part under
// its lock, for as long as a copy takes.
void publish_status(FrameRates &rates) {
    bridge::StatusSnapshot snapshot;
    snapshot.uptime_s = std::chrono::duration<double>(Clock::now() - started).count();
    const bridge::PortAddress group = config.group();
    snapshot.net = group.net();
    snapshot.subnet = group.subnet();
    snapshot.log_lines_dropped = log().dropped();
    std::array<std::array<artnet_source_t, 2>, bridge::kMaxPorts> sources{};
    std::array<int, bridge::kMaxPorts> source_counts{};
    {
        std::lock_guard lock(node_lock);
        if (!node_usable) return;
        char short_name[ARTNET_SHORT_NAME_LENGTH], long_name[ARTNET_LONG_NAME_LENGTH];
        artnet_get_names(n, short_name, long_name);
        snapshot.short_name = short_name;
        snapshot.long_name = long_name;
        artnet_interface_t network{};
        artnet_get_interface(n, &network);
        snapshot.network_interface = network.name;
        snapshot.address = net::dotted(network.ip);
        snapshot.broadcast = net::dotted(network.broadcast);
        artnet_get_counters(n, &snapshot.datagrams);
        for (std::size_t p = 0; p < config.ports.size(); ++p) {
            source_counts[p] = std::max(0, artnet_get_port_sources(n, static_cast<int>(p), sources[p].data(), 2));
        }
    }
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        const bridge::PortConfig &port = config.ports[p];
        const bridge::PortView view = ports->view(p);
        const auto [in_rate, out_rate] = rates.of(p);
        bridge::PortStatus status;
        status.interface.state = view.state == bridge::PortState::kOpen   ? "open"
                                 : view.state == bridge::PortState::kLost ? "lost"
                                                                          : "absent";
        if (view.serial) status.interface.serial = bridge::printable(*view.serial);
        status.interface.identity = view.identity;
        status.interface.release = view.release;
        if (view.lost_at) status.interface.lost_for_s = std::chrono::duration<double>(Clock::now() - *view.lost_at).count();
        if (port.output) {
            bridge::OutputStatus output;
            output.universe = *port.output;
            output.frames = ports->from_network(p);
            output.frames_per_second = in_rate;
            output.merge = port.merge;
            for (int s = 0; s < source_counts[p]; ++s) output.sources.push_back({sources[p][s].ip, sources[p][s].idle_ms});
            status.output = output;
        }
        if (port.input) status.input = bridge::DirectionStatus{*port.input, out_rate, ports->to_network(p)};
        snapshot.ports.push_back(status);
    }
    status_board.publish(std::move(snapshot));
}

// One line of state for the service manager.
std::string status_line(FrameRates &rates) {
    double in = 0, out = 0;
    int open = 0, lost = 0;
    for (std::size_t p = 0; p < ports->size(); ++p) {
        const auto [in_rate, out_rate] = rates.of(p);
        in += in_rate;
        out += out_rate;
        const bridge::PortState state = ports->view(p).state;
        open += state == bridge::PortState::kOpen;
        lost += state == bridge::PortState::kLost;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%zu port%s: %d open, %d lost, %zu absent; %.1f frames/s in, %.1f out",
                  ports->size(), ports->size() == 1 ? "" : "s", open, lost, ports->size() - open - lost, in, out);
    return line;
}

// Serves the node and standard input until "q" is read (or a stopping
// signal arrives, when asked to stop on one); looks after the interfaces
// once a second, and keeps the service manager informed.
void wait_loop(int sd, bridge::Service &service) {
    bool watch_stdin = true;
    const int signals = service.signal_descriptor();
    FrameRates rates;
    auto next_look = Clock::now() + bridge::kSupervisionInterval;
    // The status page's snapshot, a few times a second while it is served.
    constexpr auto kPublishInterval = std::chrono::milliseconds(100);
    std::optional<Clock::time_point> next_publish;
    if (config.http) next_publish = Clock::now();
    // Read once a pass, after the wait: the time the next wait is measured from.
    auto now = Clock::now();
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(sd, &readable);
        if (watch_stdin) FD_SET(kStdin, &readable);
        if (signals >= 0) FD_SET(signals, &readable);
        auto due = next_look;
        if (const auto watchdog = service.watchdog_due()) due = std::min(due, *watchdog);
        if (next_publish) due = std::min(due, *next_publish);
        const auto wait_us =
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::microseconds>(due - now).count());
        timeval timeout{static_cast<time_t>(wait_us / 1'000'000), static_cast<suseconds_t>(wait_us % 1'000'000)};
        const int ready = select(std::max(sd, signals) + 1, &readable, nullptr, nullptr, &timeout);
        if (ready < 0) {
            log().out("select error");
            // A wait that keeps failing must not spin.
            if (errno != EINTR) usleep(100000);
            continue;
        }
        if (ready > 0 && FD_ISSET(sd, &readable)) {
            std::lock_guard lock(node_lock);
            artnet_read(n, 0);
        } else if (ready > 0 && signals >= 0 && FD_ISSET(signals, &readable)) {
            log().err("%s received: shutting down", service.take_signal().c_str());
            return;
        } else if (ready > 0 && watch_stdin && FD_ISSET(kStdin, &readable)) {
            const int c = getc(stdin);
            if (c == 'q') return;
            if (c == EOF) {
                // Run from a service or with input redirected: serve until terminated.
                watch_stdin = false;
                log().err("standard input has ended; running until terminated");
            }
        }
        now = Clock::now();
        if (now >= next_look) {
            ports->supervise();
            service.status(status_line(rates));
            next_look = now + bridge::kSupervisionInterval;
        }
        if (next_publish && now >= *next_publish) {
            publish_status(rates);
            next_publish = now + kPublishInterval;
        }
        service.watchdog(now);
    }
}

// Started with standard input, output or error closed, the next file opened
// (a hidraw node, the node's socket) would take that descriptor, and the wait
// loop would read it as standard input. Give such descriptors /dev/null.
void fill_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
    }
}

// What a command line that makes no sense gets: one line, the hint, exit 2.
int refuse(const std::string &what, bool hint) {
    std::fprintf(stderr, "corvane-bridge: %s\n", what.c_str());
    if (hint) std::fprintf(stderr, "%s\n", bridge::usage_hint().c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    fill_closed_standard_descriptors();
    const bridge::CommandLine command_line = bridge::parse_command_line(argc, argv);
    if (command_line.request == bridge::CommandLine::Request::kHelp) {
        std::fputs(bridge::usage_text().c_str(), stdout);
        return 0;
    }
    if (command_line.request == bridge::CommandLine::Request::kVersion) {
        std::printf("corvane-bridge %s\n", CORVANE_VERSION);
        return 0;
    }
    if (!command_line.error.empty()) return refuse(command_line.error, command_line.usage_hint);
    config = command_line.config;
    std::optional<net::Interface> network;
    if (config.net_interface) {
        std::string why;
        network = net::choose_interface(*config.net_interface, why);
        if (!network) return refuse(why, false);
    }

    bridge::Service service(config.shutdown_on_signal);  // before any thread starts
    log().start();
    artnet_set_diagnostics(write_diagnostic, nullptr);
    bridge::Ports bridge_ports(config, DMX_Out, DMX_In, InterfaceList, log(), set_output_available);
    ports = &bridge_ports;
    bridge::HttpServer http(status_board, config.ports.size(), DMX_Out, DMX_In);

    int status = 0;
    std::string why;
    if (config.http && !http.start(*config.http, why)) {
        log().err("%s", why.c_str());
        status = 1;
    } else if (!corvane_init()) {
        status = 1;
    } else if (!artnet_init(network)) {
        status = 1;
    } else {
        int sd;
        {
            std::lock_guard lock(node_lock);
            sd = artnet_get_sd(n);
        }
        if (config.http) log().err("status page on http://%s:%u/", config.http->address.c_str(), config.http->port);
        service.ready();
        wait_loop(sd, service);
        service.stopping();
        http.stop();
        artnet_close();
    }
    corvane_close();
    log().stop(std::chrono::seconds(2));
    return status;
}
