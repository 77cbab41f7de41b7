// The bridge's ports. A port joins one USB interface to the network: every
// source that sends to its output, of any protocol, is merged and written
// to the interface's DMX output; the interface's DMX input is sent by every
// side that carries the port's input.
//
// A port's interface is open, lost (its link stays open while the device
// fails) or absent (not found, not openable, or claimed by another program).
// Once a second the ports are looked after: a lost or absent interface that
// is back (or, for a port without a serial, any interface no other port
// uses) is opened again, set to mode 6, and sent the port's current frame.
//
// Threads: everything runs on the main thread, except input_arrived, which
// a link's worker calls: it marks the port's input and wakes the main loop,
// which sends it (send_input). The worker takes no lock of the network side.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "settings/config.hpp"
#include "ports/input_pacer.hpp"
#include "log.hpp"
#include "network/network_side.hpp"
#include "ports/port_output.hpp"
#include "settings/state_store.hpp"
#include "wake.hpp"

namespace bridge {

using Frame = std::uint8_t[CORVANE_FRAME_SIZE];

// The interface mode the bridge runs its interfaces in, and the one it
// leaves them in.
inline constexpr std::uint8_t kBridgeMode = 6;
inline constexpr std::uint8_t kIdleMode = 0;

// How often absent and lost interfaces are looked for.
inline constexpr std::chrono::seconds kSupervisionInterval{1};

// A port logs each source that starts or stops driving its output, at most
// this many lines a window: two consoles trading slots in LTP must not
// flood the journal. What was not logged is counted in the next line.
inline constexpr int kDriverLinesPerWindow = 6;
inline constexpr std::chrono::seconds kDriverLineWindow{10};

enum class PortState { kAbsent, kOpen, kLost };

// What the rest of the bridge may know of a port, copied out.
struct PortView {
    PortState state = PortState::kAbsent;
    std::optional<Serial> serial;  // the interface in use (open or lost)
    int identity = 0;              // 1 or 2, 0 unknown
    int release = 0;               // BCD, as the device reports it
    std::optional<std::chrono::steady_clock::time_point> lost_at;
    std::uint64_t losses = 0;  // times its interface was lost since start
};

class Ports final : public FrameSink {
public:
    // The serials of every attached interface (all 32 of a full bridge,
    // which the driver's 31-entry list would cut), in bus order.
    // Main thread (the driver's calls are made from one thread).
    static std::vector<Serial> listed();
    Ports(const BridgeConfig &config, Frame *out, Frame *in, Log &log, const Wake &wake);

    std::size_t size() const { return ports_.size(); }

    // A side that carries the ports' frames; it is told every port's output
    // state now and whenever it changes.
    void attach(NetworkSide &side);
    void detach(NetworkSide &side);

    // Start-up: lists the interfaces once and opens each port's, saying what
    // it found. Returns false when the only port's interface is held by
    // another program: a second bridge started by mistake goes away.
    bool open_all();

    // The periodic look after lost and absent interfaces.
    void supervise();

    // Shutdown: mode 0 and close, port by port.
    void close_all();

    // A link's worker thread: the interface with this serial has new input.
    void input_arrived(const char *serial);
    // A link's worker thread: the interface with this serial fails (it was
    // unplugged); the main loop looks after the ports at once.
    void link_lost(const char *serial);
    // Whether a look is due before its time, and takes the request.
    bool take_look_request() { return look_requested_.exchange(false); }
    // The main loop, woken: each port's new input goes out, at once or
    // gathered with what follows (see InputPacer).
    void send_input(Clock::time_point now);

    // What fell due: sources that fell silent, gathered input and keep-alives.
    void due(Clock::time_point now);
    std::optional<Clock::time_point> next_due() const;

    // FrameSink: what the sides deliver.
    bool take(std::size_t port, const merge::Update &update, Clock::time_point now,
              std::optional<merge::SyncKey> hold) override;
    bool refresh(std::size_t port, const merge::Update &update, Clock::time_point now,
                 std::optional<merge::SyncKey> hold) override;
    void release(std::size_t port, merge::SyncKey key, const merge::SourceId *source, Clock::time_point now) override;
    void gone(std::size_t port, const merge::SourceId &source) override;
    void forget(std::size_t port, merge::Protocol protocol) override;
    void set_merge_mode(std::size_t port, merge::Mode mode) override;
    void clear_output(std::size_t port, Clock::time_point now) override;
    void set_failsafe(std::size_t port, Failsafe mode) override;
    void record_scene(std::size_t port) override;
    void select_output(std::size_t port, OutputSelection selection) override;
    void set_sacn_priority(std::size_t port, std::uint8_t priority) override;

    // A playing show's levels for a port's merge at priority, or none: the
    // show leaves it (shows/show_control.hpp).
    void show_levels(std::size_t port, const merge::Levels *levels, std::uint8_t priority, Clock::time_point now);
    // Called with each port's merged output whenever it goes to the
    // interface, and with its DMX input whenever that goes to the network
    // (a recording takes them); on the main thread.
    using FrameObserver = std::function<void(std::size_t port, const merge::Levels &frame, Clock::time_point now)>;
    void observe_output(FrameObserver observer) { observer_ = std::move(observer); }
    void observe_input(FrameObserver observer) { input_observer_ = std::move(observer); }
    // The configuration of port changed while the bridge runs
    // (live_settings): the sources of an output universe it left are
    // forgotten, and its output keeps its look until new ones send; its
    // input goes out on its new universes at once. With another serial it
    // releases its interface (mode 0, link closed) and opens the new one at
    // once with its look; one not found is looked for as an absent one is.
    // The sides follow the configuration first (NetworkSide::reconfigure).
    void reconfigure(std::size_t port, const PortConfig &config, std::chrono::milliseconds failsafe_after);

    PortView view(std::size_t port) const;
    const PortOutput &output(std::size_t port) const { return ports_[port].output; }

    // What consoles set on the ports, and the recorded scenes: applied at
    // start over the configuration, read to be kept, and whether it changed
    // since the last look.
    void restore(const std::map<std::size_t, KeptPort> &kept);
    std::map<std::size_t, KeptPort> kept() const;
    bool take_kept_changed();

    // Frames counted per port: from the network to the interface (in all,
    // and of one protocol), and from the interface to the network.
    std::uint64_t from_network(std::size_t port) const { return ports_[port].from_network; }
    std::uint64_t from_network(std::size_t port, merge::Protocol protocol) const {
        return ports_[port].from_network_by_protocol[static_cast<std::size_t>(protocol)];
    }
    std::uint64_t to_network(std::size_t port) const { return ports_[port].to_network; }

private:
    // A source that drives a port's output, as the log names it.
    struct Driver {
        merge::SourceId id;
        std::string name;
        std::uint32_t address = 0;
        std::uint8_t priority = 0;
    };
    struct Port {
        Port(const PortConfig &configured, std::chrono::milliseconds failsafe_after, Clock::time_point start)
            : config(configured), output(configured, failsafe_after, start), sacn_priority(configured.sacn.priority) {}
        PortConfig config;
        std::uint8_t *out = nullptr;
        std::uint8_t *in = nullptr;
        PortState state = PortState::kAbsent;
        Serial serial{};  // the interface in use; written under bindings_
        int identity = 0, release = 0;
        std::chrono::steady_clock::time_point lost_at{};
        bool was_lost = false;  // opening again is coming back
        std::uint64_t losses = 0;
        // Failures said already, so that a port that keeps failing says so once.
        std::set<std::pair<Serial, int>> failures_said;
        PortOutput output;
        std::uint8_t sacn_priority;  // of what it sends, as a console may set it
        OutputState told;  // what the sides were last told
        std::atomic<bool> input_pending{false};
        InputPacer pacer;  // when the input goes out
        std::uint64_t from_network = 0, to_network = 0;
        std::array<std::uint64_t, merge::kProtocols> from_network_by_protocol{};
        // The sources that win slots of its output, as last logged.
        std::vector<Driver> drivers;
        Clock::time_point driver_window{};
        int driver_lines = 0;
        std::uint64_t driver_lines_unsaid = 0;
    };

    // What a port may open from the list: its own serial, or else (its lost
    // one first) every listed interface no other port names or uses.
    std::vector<Serial> candidates(std::size_t port, const std::vector<Serial> &listed) const;
    bool try_open(std::size_t port, const Serial &serial, int &error);
    // The port's serial changed: its interface goes, the new one opens.
    void change_interface(std::size_t port);
    void say_failure(std::size_t port, const Serial &serial, int error);
    void set_serial(Port &port, const Serial &serial);
    // The port whose interface (open or lost) has this serial, or -1. Main thread.
    int holder(const Serial &serial) const;
    // The port whose interface has this serial, or -1. Any thread.
    int port_of(const char *serial) const;
    // What a frame taken or refreshed does to the port: counted, and
    // written to the interface when applied. false when refused.
    bool took(std::size_t port, merge::Protocol protocol, PortOutput::Taken taken);
    // Sends port's input frame on every side that carries it.
    void send_input_of(std::size_t port, Clock::time_point now);
    // Writes the merged output to the interface and tells the sides what changed.
    void output_changed(std::size_t port);
    void tell_output_state(std::size_t port);
    // Logs the sources that started or stopped driving port's output.
    void note_drivers(std::size_t port);
    void say_driver(std::size_t port, const Driver &driver, bool drives);
    OutputState output_state_of(std::size_t port) const;

    std::deque<Port> ports_;  // never moved: a port holds an atomic
    Log &log_;
    const Wake &wake_;
    std::vector<NetworkSide *> sides_;
    mutable std::mutex bindings_;  // the ports' serials, read by the workers
    std::atomic<bool> look_requested_{false};
    FrameObserver observer_, input_observer_;
};

// A serial as corvane-list prints it: its bytes up to the first zero byte.
std::string printable(const Serial &serial);

}  // namespace bridge
