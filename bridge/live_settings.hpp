// The one step that changes the running bridge's settings: a reload of the
// configuration file (SIGHUP), a change from the page and a console's
// ArtAddress take it alike.
// The settings a change comes to are judged whole first (settings/change):
// a fault, or a setting only a restart brings, refuses the change entire,
// and nothing is applied. Otherwise the configuration every part reads is
// replaced, and the network sides, then the ports that changed, follow at
// once: ArtPollReply, sACN groups and discovery announce the new universes;
// a port whose output universe changed keeps its look until its new
// sources send, and one given another interface opens it at once with its
// look; the Art-Net nodes regroup as the ports' Nets and Sub-Nets say; a
// port that did not change is not touched. sACN opens
// before anything is applied when the change gives a port its first sACN
// universe (one that cannot open refuses the change), and closes after it
// when no port has one any more (network_sides.hpp).
//
// Precedence, highest first: what a console programmed by ArtAddress (until
// the console resets it), the page, the command line, the file, the
// default. A reload gives what a restart would.
//
// An ArtAddress: the Art-Net library has taken its names, universes and
// merge modes into the node (that is where a console's value stands over
// the local one, and where a reset takes it away), and will answer it with
// an ArtPollReply; what the bridge does about it is here (console). The
// consoles' values, over the page's, are judged by the same rules: a value
// they refuse is ignored (the node's universes are put back, so that the
// answer shows what is in force) and its message logged, once while the
// same refusal repeats. Otherwise the ports whose universes changed follow
// as a reload's do, and a merge mode goes to its port; the other ports are
// not touched. The running configuration (running) stays the local one,
// without the consoles' values: the library keeps those, and the ports and
// the view are given the settings in force (in_force).
//
// Threads: the main thread (which owns the ports and the sides) constructs
// it and calls everything but submit; submit is for any other thread (the
// page's server): it hands a change to the main loop, wakes it, and waits
// for the outcome. The main loop calls take_submitted after each wake-up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "network/artnet_side.hpp"
#include "network/network_sides.hpp"
#include "main_thread_call.hpp"
#include "ports/ports.hpp"
#include "settings/change.hpp"
#include "settings/config.hpp"
#include "settings/options.hpp"
#include "settings/sources.hpp"
#include "wake.hpp"

namespace bridge {

class LiveSettings {
public:
    struct Outcome {
        bool applied = false;
        std::vector<FieldError> errors;    // why not, each naming its field
        std::vector<std::string> changes;  // what changed: "port 1 output-universe: 0.0.0 → 0.0.9"
    };

    // running: the configuration every part reads (by reference), made by
    // compose from start (the command line and its file) and page (the
    // page's kept values), with origins.
    LiveSettings(BridgeConfig &running, const CommandLine &start, Origins origins, PageValues page, Ports &ports,
                 NetworkSides &sides, ArtNetSide &artnet, const Wake &wake);
    ~LiveSettings();
    LiveSettings(const LiveSettings &) = delete;
    LiveSettings &operator=(const LiveSettings &) = delete;

    // Main thread. The command line read again (with the file it names):
    // its faults refuse it; else what changed is applied.
    Outcome reload(const CommandLine &line);
    // Main thread. A change from the page; from: who asked (the client's
    // address), named in each line that logs what changed.
    Outcome change(const ChangeSet &changes, const std::string &from);
    // Main thread, inside the Art-Net side's reading (ArtNetSide::on_programmed,
    // which the constructor sets): an ArtAddress's settings, taken by a node.
    Outcome console();
    // Main thread. What is in force, and where each value comes from.
    nlohmann::json view() const;
    // Main thread. The page's values, to be kept, and whether they changed
    // since the last call.
    const PageValues &page() const { return page_; }
    bool take_page_changed();

    // Any thread but the main one: change through the main loop; returns its outcome.
    Outcome submit(const ChangeSet &changes, const std::string &from);
    // Main thread, after a wake-up: applies what was submitted, if anything.
    void take_submitted();
    // Main thread, once the loop has ended: submit answers that the bridge stops.
    void close();

private:
    // why: what the lines that log the change start with ("reload", "page from 10.0.0.7").
    Outcome apply(const BridgeConfig &target, const Origins &origins, const std::string &why);
    // running with what consoles programmed over it, and its origins; the
    // rules' faults in errors (nullopt when there are any).
    std::optional<BridgeConfig> with_consoles(Origins &origins, std::vector<FieldError> &errors) const;
    // Makes the ports follow the settings now in force, those of ports
    // that changed since in_force_ (or all when failsafe_after changed).
    void ports_follow(const BridgeConfig &now);

    BridgeConfig &running_;
    BridgeConfig base_;  // the command line and the file, without the page
    Origins base_origins_, origins_;
    PageValues page_;
    bool page_changed_ = false;
    Ports &ports_;
    NetworkSides &sides_;
    ArtNetSide &artnet_;
    // What is in force: running_ with the consoles' values over it, as the
    // ports were last given it, and where each value comes from.
    BridgeConfig in_force_;
    Origins in_force_origins_;
    // The faults of the last ArtAddress refused, said once while it repeats.
    std::vector<FieldError> refused_;

    struct Submitted {
        ChangeSet changes;
        std::string from;
    };
    MainThreadCall<Submitted, Outcome> submitted_;
};

}  // namespace bridge
