// The bridge: USB DMX interfaces joined to the lighting network. By default
// one port: the first interface found, Art-Net universe 0 out of it, its
// DMX input to universe 1. It runs until "q" is read from standard input
// (or, when asked to, a SIGTERM or SIGINT), then shuts down in order: the
// network sides, then each interface (mode 0, link closed), then the
// notification. With --check-config it reads its configuration as a start
// does, tells what is wrong, and ends before anything is opened; with
// --set-password it keeps the status page's password and ends, having
// opened no socket and no interface.
//
// Threads: the main thread runs start-up, the wait loop (every network
// side, the ports' merges, sending the interfaces' input) and shutdown;
// each link's worker only marks its port's input and wakes the main loop
// (corvane_recv); the log's writers write standard output and error; the
// state writer writes what consoles programmed and the page set; the status
// page's threads read snapshots and frames, check logins and sessions
// (access/, one password check at a time), and may hand a change to the
// main thread through LiveSettings::submit. Nothing writes to
// standard output or error on a worker: lines go through the log. With
// real-time on, the main thread, the links' workers and their readers run
// in SCHED_FIFO, the others at the normal policy (see realtime.hpp).
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/access.hpp"
#include "access/set_password.hpp"
#include "network/artnet_side.hpp"
#include "network/network_sides.hpp"
#include "settings/config.hpp"
#include "corvane.h"
#include "web/config_api.hpp"
#include "web/http.hpp"
#include "settings/interface_check.hpp"
#include "live_settings.hpp"
#include "log.hpp"
#include "net/interfaces.hpp"
#include "settings/options.hpp"
#include "ports/ports.hpp"
#include "realtime.hpp"
#include "service.hpp"
#include "web/status.hpp"
#include "settings/state_store.hpp"
#include "settings/state_writer.hpp"
#include "shows/port_shows.hpp"
#include "shows/show_control.hpp"
#include "shows/show_library.hpp"
#include "web/show_api.hpp"
#include "web/status_feed.hpp"
#include "wait_loop.hpp"
#include "wake.hpp"

// DMX_Out[p] travels from the network to port p's interface, DMX_In[p] from
// its input to the network; the driver keeps their addresses while the
// links are open.
uint8_t DMX_Out[bridge::kMaxPorts][512];
uint8_t DMX_In[bridge::kMaxPorts][512];

namespace {

using bridge::log;
using Clock = std::chrono::steady_clock;

bridge::BridgeConfig config;
bridge::Ports *ports = nullptr;
// What the status page shows; published only when it is served.
bridge::StatusBoard status_board;

// Runs on a link's worker thread after it stored input from its interface.
void corvane_recv(const char *serial) { ports->input_arrived(serial); }

// Runs on a link's worker thread when its interface fails.
void corvane_lost(const char *serial) { ports->link_lost(serial); }

// Returns false when the bridge must not go on: its only interface is held
// by another program. Called once the log's writers and the status page's
// server run, which keep the normal policy: the links opened here start
// their threads with the main thread's, real-time when asked for.
bool corvane_init() {
    const bridge::RealtimeOutcome realtime = bridge::apply_realtime(config.realtime);
    if (!realtime.line.empty()) log().err("%s", realtime.line.c_str());
    RegisterLinkInputNotification(corvane_recv);
    RegisterLinkLostNotification(corvane_lost);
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
    UnregisterLinkLostNotification();
}

// The Art-Net library's lines. With --verbose the bridge says each second
// what flows on each port, instead of the library's interface list and its
// line per datagram sent; the lines about dropped datagrams stay.
void write_diagnostic(const char *line, void *) {
    if (config.verbose) {
        const std::string_view text(line);
        for (std::string_view noise : {"sending to ", "####", "IP: ", "  bcast: ", "  hwaddr: ", "Binding to "}) {
            if (text.substr(0, noise.size()) == noise) return;
        }
    }
    log().out("%s", line);
}

// What consoles programmed, as it was kept; says what is wrong with it.
bridge::KeptState load_kept(bridge::StateStore &store) {
    std::string problem;
    bool missing = false;
    bridge::KeptState kept = store.load(problem, missing);
    const bool scenes = std::any_of(config.ports.begin(), config.ports.end(),
                                    [](const bridge::PortConfig &port) { return port.failsafe == bridge::Failsafe::kScene; });
    if (!problem.empty()) {
        log().err("%s: nothing that consoles programmed is kept, and every failsafe scene is zero", problem.c_str());
    } else if (missing && scenes) {
        log().err("no failsafe scene is recorded in %s yet: the scene is zero", store.path().c_str());
    }
    return kept;
}

// Hands what consoles programmed and what the page set to the writer when
// an ArtAddress or a change may have changed it.
void keep_programmed(bridge::StateWriter &writer, bridge::Ports &ports, bridge::ArtNetSide &artnet,
                     bridge::LiveSettings &live) {
    const bool programmed = artnet.take_programmed_changed();
    const bool page = live.take_page_changed();
    if (!ports.take_kept_changed() && !programmed && !page) return;
    writer.keep({artnet.programmed(), ports.kept(), live.page()});
}

// The configuration with the page's kept values over it. Values the rules
// refuse now (a file changed meanwhile) are said, and the page's values
// left out, all of them: nothing is half-applied.
bridge::BridgeConfig with_page(const bridge::CommandLine &command_line, bridge::PageValues &page,
                               bridge::Origins &origins) {
    origins = command_line.origins;
    if (page.empty()) return command_line.config;
    std::vector<bridge::FieldError> errors;
    bridge::Origins composed_origins;
    if (auto composed = bridge::compose(command_line.config, command_line.origins, page, composed_origins, errors)) {
        origins = composed_origins;
        return *composed;
    }
    for (const bridge::FieldError &error : errors) {
        log().err("the page's settings are not applied: %s: %s", error.field.name().c_str(), error.message.c_str());
    }
    page.clear();
    return command_line.config;
}

shows::ShowSettings show_settings() {
    shows::ShowSettings settings;
    settings.priority = config.shows.priority;
    settings.limits = {config.shows.max_bytes, config.shows.max_duration};
    settings.failsafe_show = config.shows.failsafe_show;
    return settings;
}

// The failsafe show, read once at start, and the show that plays from the
// start; a show that cannot be read is said in one line and not played.
void start_shows(shows::ShowControl &control, const shows::ShowLibrary &library) {
    std::string line;
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        if (config.ports[p].failsafe_show && !config.shows.failsafe_show) {
            log().err("port %zu: failsafe = show, and no failsafe-show names the show: the look is held", p + 1);
        }
    }
    if (config.shows.failsafe_show) {
        auto show = library.load(*config.shows.failsafe_show, line);
        if (show) control.set_failsafe_show(std::move(show));
        else log().err("failsafe show: %s", line.c_str());
    }
    if (config.shows.start_show) {
        auto show = library.load(*config.shows.start_show, line);
        const std::string why = show ? control.play(*config.shows.start_show, std::move(show), config.shows.start_loop,
                                                    shows::Why::kAsked, Clock::now())
                                     : line;
        if (!why.empty()) log().err("show at start: %s", why.c_str());
    }
}

// The settings only a restart changes that the page shows: the network
// interface and the page's own address, with where each comes from.
nlohmann::json restart_only(const bridge::CommandLine &command_line) {
    const bridge::BridgeConfig &started_with = command_line.config;
    const auto shown = [&](const char *key, std::string value) {
        return nlohmann::json{{"value", std::move(value)},
                              {"source", bridge::source_name(bridge::origin_of(command_line.origins, {std::nullopt, key}))}};
    };
    const bridge::HttpEndpoint page = started_with.http.value_or(bridge::HttpEndpoint{});
    return {{"net-interface", shown("net-interface", started_with.net_interface.value_or(""))},
            {"http", shown("http", started_with.http ? page.address + ":" + std::to_string(page.port) : "off")}};
}

// Started with standard input, output or error closed, the next file opened
// (a hidraw node, the node's socket) would take that descriptor, and the wait
// loop would read it as standard input. Give such descriptors /dev/null.
void fill_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) open("/dev/null", O_RDWR);
    }
}

// What a command line that makes no sense gets: a line per fault, the hint,
// exit 2.
int refuse(const std::vector<std::string> &faults, bool hint) {
    for (const std::string &what : faults) std::fprintf(stderr, "corvane-bridge: %s\n", what.c_str());
    if (hint) std::fprintf(stderr, "%s\n", bridge::usage_hint().c_str());
    return 2;
}

// --check-config: the command line as a start reads it, its faults, and what
// can be told of the network interface it names without opening a socket.
// Interfaces, sockets and the state directory are left alone.
int check_config(const bridge::CommandLine &command_line) {
    std::vector<std::string> faults = command_line.errors;
    const bridge::BridgeConfig &checked = command_line.config;
    if (checked.net_interface) {
        if (const auto problem = bridge::network_interface_problem(*checked.net_interface)) {
            faults.push_back(checked.net_interface_origin.empty() ? *problem : checked.net_interface_origin + ": " + *problem);
        }
    }
    if (!faults.empty()) return refuse(faults, command_line.usage_hint);
    if (checked.config_file.empty()) {
        std::fprintf(stderr, "corvane-bridge: no configuration file named (-c FILE): the options alone were checked\n");
    }
    std::puts("configuration OK");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const auto started = Clock::now();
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
    if (command_line.request == bridge::CommandLine::Request::kCheck) return check_config(command_line);
    if (!command_line.errors.empty()) return refuse(command_line.errors, command_line.usage_hint);
    if (command_line.request == bridge::CommandLine::Request::kSetPassword) {
        return bridge::set_password(command_line.config.state_dir);
    }
    config = command_line.config;
    std::optional<net::Interface> network;
    if (config.net_interface) {
        std::string why;
        network = net::choose_interface(*config.net_interface, why);
        if (!network) {
            return refuse({config.net_interface_origin.empty() ? why : config.net_interface_origin + ": " + why}, false);
        }
    }

    bridge::Service service(config.shutdown_on_signal, !config.config_file.empty());  // before any thread starts
    log().start();
    artnet_set_diagnostics(write_diagnostic, nullptr);
    const bridge::Wake wake;
    bridge::StateStore store(config.state_dir);
    const bridge::KeptState kept = load_kept(store);
    bridge::PageValues page = kept.page;
    bridge::Origins origins;
    config = with_page(command_line, page, origins);
    bridge::Ports bridge_ports(config, DMX_Out, DMX_In, log(), wake);
    ports = &bridge_ports;
    bridge_ports.restore(kept.ports);
    shows::ShowLibrary show_library(std::filesystem::path(config.state_dir) / "shows");
    std::string shows_problem;
    if (!show_library.prepare(shows_problem)) log().err("shows: %s", shows_problem.c_str());
    bridge::PortShows port_shows(bridge_ports, config);
    shows::ShowControl show_control(show_settings(), show_library, port_shows,
                                    [](const std::string &line) { log().err("%s", line.c_str()); },
                                    [&wake] { wake.notify(); });
    bridge_ports.observe_output([&show_control](std::size_t port, const merge::Levels &frame, Clock::time_point now) {
        show_control.frame_out(port, frame, now);
    });
    bridge_ports.observe_input([&show_control](std::size_t port, const merge::Levels &frame, Clock::time_point now) {
        show_control.frame_in(port, frame, now);
    });
    const bridge::ShowApi show_api(show_control, show_library);
    bridge::HttpServer http(status_board, config.ports.size(), DMX_Out, DMX_In);
    for (bridge::HttpRoute &route : show_api.routes()) http.add(std::move(route));
    bridge::Access access(config.state_dir, config.http_login, [](const std::string &line) { log().err("%s", line.c_str()); });
    http.guard(access);
    bridge::ConfigApi config_api(wake);
    config_api.add_routes(http);

    int status = 0;
    std::string why;
    if (config.http && !http.start(*config.http, config.http_tls, why)) {
        log().err("%s", why.c_str());
        status = 1;
    } else if (!corvane_init()) {
        status = 1;
    } else {
        bridge::ArtNetSide artnet(config, network, kept.nodes, why);
        if (!artnet.usable()) {
            log().err("%s", why.c_str());
            status = 1;
        } else {
            bridge::StatusFeed feed(config, bridge_ports, started);
            // sACN on the Art-Net node's network interface, while a port has a universe of it.
            bridge::NetworkSides sides(config, artnet, network.has_value(), bridge_ports, feed);
            if (!sides.open_for(config, why)) {
                log().err("%s", why.c_str());
                status = 1;
            } else {
                if (config.http) {
                    log().err("status page on %s://%s:%u/", config.http_tls.on() ? "https" : "http",
                              config.http->address.c_str(), config.http->port);
                }
                bridge::StateWriter writer(store, [](const std::string &line) { log().err("%s", line.c_str()); });
                bridge::LiveSettings live(config, command_line, origins, page, bridge_ports, sides, artnet, wake);
                start_shows(show_control, show_library);
                config_api.attach(live, restart_only(command_line));
                service.ready();
                bridge::run_wait_loop({config, bridge_ports, sides, service, wake, feed, status_board,
                                       [&] { keep_programmed(writer, bridge_ports, artnet, live); },
                                       [&] {
                                           live.take_submitted();
                                           config_api.take();
                                       },
                                       [&] { live.reload(bridge::parse_command_line(argc, argv)); }, &show_control,
                                       &port_shows});
                live.close();
                config_api.close();
                service.stopping();
                show_control.stop_recording(Clock::now());  // the show file ends whole
                writer.stop();  // what is still to be kept is on disk before the bridge goes on to stop
                http.stop();
            }
        }
    }
    bridge_ports.observe_output(nullptr);
    bridge_ports.observe_input(nullptr);
    corvane_close();
    log().stop(std::chrono::seconds(2));
    return status;
}
