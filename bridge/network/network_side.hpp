// The seam between the bridge's ports and a lighting protocol on the
// network. Each protocol (Art-Net, sACN) is one NetworkSide: it owns its
// sockets, hands the frames it receives to the ports with their data and
// source, sends each port's DMX input on the port's universe, and reports
// its part of the status. Everything here runs on the main thread.
//
// Data flows one way: a datagram → its side decodes it → FrameSink (the
// ports: merge, then the interface); the interface's input → the ports →
// each side's send.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/config.hpp"
#include "merge/hold.hpp"
#include "merge/source_merge.hpp"

namespace bridge {

struct StatusSnapshot;

using Clock = std::chrono::steady_clock;
using DmxFrame = merge::Levels;

// Where a side delivers what it received for the ports' outputs.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A source's frame for port's output, to apply now, or to hold until
    // its synchronization key is released; false when the port refused it
    // (beyond the protocol's source limit).
    virtual bool take(std::size_t port, const merge::Update &update, Clock::time_point now,
                      std::optional<merge::SyncKey> hold = std::nullopt) = 0;
    // A source sent port's output the same frame as last time (held or
    // applied as that was): it is live now. Costs the output nothing,
    // unless the port no longer has the frame; false as for take.
    virtual bool refresh(std::size_t port, const merge::Update &update, Clock::time_point now,
                         std::optional<merge::SyncKey> hold = std::nullopt) = 0;
    // A synchronization packet: the frames port holds for key (only
    // source's, when given) apply now.
    virtual void release(std::size_t port, merge::SyncKey key, const merge::SourceId *source,
                         Clock::time_point now) = 0;
    // A source stopped sending to port (terminated, or lost by its protocol's rules).
    virtual void gone(std::size_t port, const merge::SourceId &source) = 0;
    // A console asked port to forget the protocol's sources (cancel merge).
    virtual void forget(std::size_t port, merge::Protocol protocol) = 0;
    // A console set port's merge mode.
    virtual void set_merge_mode(std::size_t port, merge::Mode mode) = 0;
    // A console cleared port's output: every slot 0 until a source sends.
    virtual void clear_output(std::size_t port, Clock::time_point now) = 0;
    // A console chose what port's output does when its sources are gone.
    virtual void set_failsafe(std::size_t port, Failsafe mode) = 0;
    // A console asked port to record its current output as its failsafe scene.
    virtual void record_scene(std::size_t port) = 0;
    // A console chose the protocol port's output takes.
    virtual void select_output(std::size_t port, OutputSelection selection) = 0;
    // A console set the priority of the sACN port sends.
    virtual void set_sacn_priority(std::size_t port, std::uint8_t priority) = 0;
};

// What a port's output is doing, for the protocols that report it.
struct OutputState {
    bool available = false;  // its interface is open: the output goes somewhere
    bool merging = false;    // several sources feed it
    OutputSelection selection = OutputSelection::kAny;
    Failsafe failsafe = Failsafe::kHold;
    std::uint8_t sacn_priority = kDefaultPriority;  // of the sACN it sends
    bool operator==(const OutputState &) const = default;
};

class NetworkSide {
public:
    virtual ~NetworkSide() = default;

    // The descriptors to wait on for reading.
    virtual std::vector<int> descriptors() const = 0;
    // Changes whenever descriptors() does (a side that opens another socket
    // for more multicast groups); the same value: the same descriptors.
    virtual std::uint64_t descriptors_version() const { return 0; }
    // fd (one of them) is readable: takes what waits, hands frames to sink.
    virtual void readable(int fd, Clock::time_point now, FrameSink &sink) = 0;

    // When the side next has something to do without traffic (keep-alive,
    // a time-out); none: nothing.
    virtual std::optional<Clock::time_point> next_due() const = 0;
    virtual void due(Clock::time_point now, FrameSink &sink) = 0;

    // Sends port's DMX input, where this side carries it. true when sent.
    virtual bool send(std::size_t port, const DmxFrame &input, Clock::time_point now) = 0;
    // Port's input is gone (its interface was lost): nothing more comes until
    // it sends again.
    virtual void input_stopped(std::size_t port) = 0;

    // Port's output changed what it does.
    virtual void output_state(std::size_t port, const OutputState &state) = 0;

    // The configuration the side reads changed from old while the bridge
    // runs (live_settings): it listens, sends and announces as the new one
    // says from now.
    virtual void reconfigure(const BridgeConfig &old, Clock::time_point now, FrameSink &sink) = 0;

    // Fills in its part of the status.
    virtual void status(StatusSnapshot &snapshot, Clock::time_point now) const = 0;

    // The name a source of this side's protocol gives itself, where known.
    virtual std::string source_name(const merge::SourceId &source) const = 0;
};

}  // namespace bridge
