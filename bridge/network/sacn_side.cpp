/*
 * Carries sACN between one UDP socket and the ports. Datagrams go from readable to receiver_,
 * which calls back levels, repeated, released, gone and sync_address; these pass the news to the
 * sink for each port whose output universe matches. A port's input goes from send through its
 * Source to Output::send and the socket. The callbacks use sink_ and now_, which are set just for
 * the length of readable, due and reconfigure, so the receiver must be driven from there.
 * Universes are read from config_ at each use, so a change takes effect on them before reconfigure
 * runs.
 */
#include "network/sacn_side.hpp"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

#include "log.hpp"
#include "ports/ports.hpp"
#include "web/status.hpp"

namespace bridge {
namespace {

constexpr int kMulticastTtl = 1;  // one hop: the lighting network, as most sACN equipment sends
constexpr std::size_t kCidOffset = 22;  // in every E1.31 datagram

}  // namespace

// Passes the address of source's priorities along, so the update is for use while source lives. Of
// the levels only the first source.slots count: a source that sends 24 slots gives 24 levels, and
// the tail mode covers the rest.
merge::Update sacn_update(const sacn::SourceStatus &source) {
    return {merge::SourceId::sacn(source.cid.bytes),
            source.priority,
            {source.levels.data(), source.slots},
            merge::Tail::kUndriven,
            &source.priorities,
            std::nullopt,  // its loss is the receiver's to tell
            source.ip};
}

// The key must be built as released builds it, or a held frame would not be found again: a frame
// held for address 7000 gets the key {kSacn, 7000}, and a release for 7000 names the same one.
std::optional<merge::SyncKey> sacn_hold(sacn::Apply apply) {
    if (apply.now()) return std::nullopt;
    return merge::SyncKey{merge::SyncKey::Kind::kSacn, apply.hold_until_sync};
}

// The first line of the machine-id file, or the host name when the file cannot be read or that
// line is empty.
std::string machine_identity() {
    std::ifstream file("/etc/machine-id");
    std::string id;
    if (std::getline(file, id) && !id.empty()) return id;
    // Zeroed, and one byte longer than gethostname is told, so the text ends in a zero even where
    // a long name is cut.
    char host[HOST_NAME_MAX + 1] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// The same text gives the same CID, so receivers see a port as the same source after a restart.
// Port index 0 is written as "port 1", and a serial, where configured, makes the CID differ from
// that of the same port with another one. A change to this text changes the identity of every
// port's source.
sacn::Cid port_cid(const std::string &machine_id, std::size_t port, const PortConfig &config) {
    std::string text = machine_id + "/corvane-bridge/port " + std::to_string(port + 1);
    if (config.serial) text += "/" + printable(*config.serial);
    return sacn::name_based_cid(text);
}

SacnSide::SacnSide(const BridgeConfig &config, const net::Interface &interface, bool bind_to_device, std::string &why)
    : config_(config),
      interface_(interface),
      receiver_(kSacnSourcesPerPort),
      sources_(config.ports.size()),
      priorities_(config.ports.size()),
      received_(net::kReceiveBatch) {
    net::UdpSocket::Options options;
    options.port = sacn::wire::kUdpPort;
    if (bind_to_device) options.device = interface.name;
    // Other sACN programs on this host may listen to the same groups.
    options.share_port = true;
    options.multicast_interface = interface.ip;
    options.multicast_ttl = kMulticastTtl;
    std::string error;
    if (!socket_.open(options, error)) {
        why = "cannot start sACN: " + error;
        return;
    }
    machine_ = machine_identity();
    const std::string &machine = machine_;
    const auto start = Clock::now();
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        const PortConfig &port = config.ports[p];
        // Kept apart from the configuration because output_state may replace it later; a Source
        // made in reconfigure starts with the value held here.
        priorities_[p] = port.sacn.priority;
        if (port.sacn.output) {
            // Both steps are needed: listen makes the receiver follow the universe, join makes its
            // multicast traffic arrive at the socket.
            receiver_.listen(*port.sacn.output, start);
            if (!socket_.join(sacn::wire::multicast_group(*port.sacn.output), interface.ip, error)) {
                why = "cannot start sACN: " + error;
                // Closed here too, so that a start that fails at a later port leaves no socket
                // open, though Sources for earlier ports may exist already.
                socket_.close();
                return;
            }
        }
        if (port.sacn.input) {
            sources_[p] = std::make_unique<sacn::Source>(port_cid(machine, p, port), config.long_name, port.sacn.priority);
            // Remembered so that own can tell this source's datagrams when they come back.
            own_cids_.push_back(port_cid(machine, p, port));
        }
    }
    // Text for the log alone. Port index 0 with output universe 5 and no input adds "; port 1:
    // universe 5 out of its interface, no input"; a port with neither adds nothing.
    std::string universes;
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        const SacnUniverses &sacn = config.ports[p].sacn;
        if (!sacn.output && !sacn.input) continue;
        universes += "; port " + std::to_string(p + 1) + ": ";
        universes += sacn.output ? "universe " + std::to_string(*sacn.output) + " out of its interface" : "no output";
        universes += sacn.input ? ", its input to universe " + std::to_string(*sacn.input) + " at priority " +
                                      std::to_string(sacn.priority)
                                : ", no input";
    }
    log().err("sACN on %s (%s)%s", interface.name.c_str(), net::dotted(interface.ip).c_str(), universes.c_str());
}

SacnSide::~SacnSide() {
    // A start that failed may have made Sources, but they have no socket to send their ending
    // through.
    if (!usable()) return;
    for (auto &source : sources_) {
        if (source) source->stop_all(output_);
    }
}

// Datagrams of this bridge's own sources, looped back by the host.
bool SacnSide::own(const net::Datagram &datagram) const {
    const auto bytes = datagram.bytes();
    // The CID takes 16 bytes from offset 22, so anything under 38 bytes has no whole one to
    // compare and goes on to the receiver as a stranger's. Without this test the comparison would
    // read past the end.
    if (bytes.size() < kCidOffset + 16) return false;
    return std::any_of(own_cids_.begin(), own_cids_.end(), [&](const sacn::Cid &cid) {
        return std::equal(cid.bytes.begin(), cid.bytes.end(), bytes.begin() + kCidOffset);
    });
}

void SacnSide::readable(int, Clock::time_point now, FrameSink &sink) {
    sink_ = &sink;
    now_ = now;
    // What waits now, in batches; at most a few batches a pass, so that a
    // flood does not starve the rest of the loop.
    for (int batch = 0; batch < 4; ++batch) {
        const int count = socket_.receive(received_);
        for (int i = 0; i < count; ++i) {
            const net::Datagram &datagram = received_[static_cast<std::size_t>(i)];
            // Own datagrams are dropped before the receiver, or a port's input would come back as
            // a source on any port that outputs the same universe. They are therefore missing from
            // the receiver's counters as well.
            if (!own(datagram)) receiver_.receive(datagram.bytes(), datagram.source_ip, now, *this);
        }
        // A batch that is not full means nothing more was waiting; a failed receive ends the loop
        // in the same way. After four full batches the rest stays in the socket for the next call.
        if (count < static_cast<int>(received_.size())) break;
    }
    sink_ = nullptr;
}

// The earliest time among the receiver's and those of the Sources, or none when nobody waits for
// anything.
std::optional<Clock::time_point> SacnSide::next_due() const {
    std::optional<Clock::time_point> next = receiver_.next_due();
    for (const auto &source : sources_) {
        if (!source) continue;
        const auto due = source->next_due();
        if (due && (!next || *due < *next)) next = due;
    }
    return next;
}

void SacnSide::due(Clock::time_point now, FrameSink &sink) {
    sink_ = &sink;
    now_ = now;
    receiver_.advance(now, *this);
    for (auto &source : sources_) {
        if (source) source->advance(now, output_);
    }
    sink_ = nullptr;
}

bool SacnSide::send(std::size_t port, const DmxFrame &input, Clock::time_point now) {
    const std::optional<std::uint16_t> universe = config_.ports[port].sacn.input;
    // The universe is tested as well as the Source, because a Source outlives the removal of its
    // port's input universe.
    if (!universe || !sources_[port]) return false;
    // Output::send reports nothing back through the Source, so failure is read from the counter: 3
    // before and 4 after means that a datagram of this call failed, and the result is false.
    const std::uint64_t failures = send_failures_;
    sources_[port]->set_levels(*universe, input, now, output_);
    return send_failures_ == failures;
}

void SacnSide::output_state(std::size_t port, const OutputState &state) {
    // Kept even when the port has no Source yet, for one made later.
    priorities_[port] = state.sacn_priority;
    if (sources_[port]) sources_[port]->set_priority(state.sacn_priority);
}

void SacnSide::input_stopped(std::size_t port) {
    if (sources_[port]) sources_[port]->stop(*config_.ports[port].sacn.input, output_);
}

// config_ already holds the new settings here and old the previous ones. Ports are compared by
// index, so old must have as many ports as config_.
void SacnSide::reconfigure(const BridgeConfig &old, Clock::time_point now, FrameSink &sink) {
    sink_ = &sink;
    now_ = now;
    // Asks the new settings of all ports, not just the one being changed: when port 1 moves from
    // universe 5 to 6 while port 2 takes 5, universe 5 stays joined. A port without an output
    // matches no universe.
    const auto still_output = [&](std::uint16_t universe) {
        return std::any_of(config_.ports.begin(), config_.ports.end(),
                           [&](const PortConfig &port) { return port.sacn.output == universe; });
    };
    std::string error;
    if (config_.long_name != old.long_name) {
        for (auto &source : sources_) {
            if (source) source->set_name(config_.long_name);
        }
    }
    for (std::size_t p = 0; p < config_.ports.size(); ++p) {
        const PortConfig &port = config_.ports[p];
        const SacnUniverses &was = old.ports[p].sacn;
        if (was.output != port.sacn.output) {
            // A universe no port takes any more is left; its sources are gone for no port now.
            if (was.output && !still_output(*was.output)) {
                receiver_.stop_listening(*was.output, *this);
                socket_.leave(sacn::wire::multicast_group(*was.output), interface_.ip);
            }
            if (port.sacn.output) {
                receiver_.listen(*port.sacn.output, now);
                if (!socket_.join(sacn::wire::multicast_group(*port.sacn.output), interface_.ip, error)) {
                    // Logged only: the remaining ports still get their changes, where the
                    // constructor would give up.
                    log().err("sACN: %s", error.c_str());
                }
            }
        }
        if (was.input != port.sacn.input) {
            // The old universe ends as an orderly stop ends it; the new one
            // starts with the port's next input, discovery with it.
            if (was.input && sources_[p]) sources_[p]->stop(*was.input, output_);
            // A Source is made once per port and then kept, also while the port has no input. A
            // later universe reuses it with its CID, so own_cids_ gets one entry for it.
            if (port.sacn.input && !sources_[p]) {
                const sacn::Cid cid = port_cid(machine_, p, port);
                sources_[p] = std::make_unique<sacn::Source>(cid, config_.long_name, priorities_[p]);
                own_cids_.push_back(cid);
            }
        }
    }
    sink_ = nullptr;
}

void SacnSide::Output::send(std::uint16_t universe, sacn::wire::View datagram) {
    std::string error;
    // The universe alone decides the multicast group. A failure is counted and its text kept,
    // since the Source that called is not told; send compares the count.
    if (!side_.socket_.send(sacn::wire::multicast_group(universe), sacn::wire::kUdpPort, datagram, error)) {
        ++side_.send_failures_;
        side_.last_send_error_ = error;
    }
}

// Ports may share a universe, and each then gets its own call: with universe 7 on the first and
// third port, each runs for 0 and 2. When no port takes the universe, nothing happens.
template <typename Each>
void SacnSide::for_ports_taking(std::uint16_t universe, Each each) {
    for (std::size_t p = 0; p < config_.ports.size(); ++p) {
        if (config_.ports[p].sacn.output == universe) each(p);
    }
}

void SacnSide::levels(std::uint16_t universe, const sacn::SourceStatus &source, sacn::Apply apply) {
    deliver(universe, source, apply, false);
}

void SacnSide::repeated(std::uint16_t universe, const sacn::SourceStatus &source, sacn::Apply apply) {
    deliver(universe, source, apply, true);
}

// The shared path of levels and repeated. Update and key are built once for all ports of the
// universe, and what a port answers is not looked at, so a port that refuses the source does not
// keep the frame from the others.
void SacnSide::deliver(std::uint16_t universe, const sacn::SourceStatus &source, sacn::Apply apply, bool repeated) {
    const merge::Update update = sacn_update(source);
    const std::optional<merge::SyncKey> hold = sacn_hold(apply);
    for_ports_taking(universe, [&](std::size_t p) {
        if (repeated) {
            sink_->refresh(p, update, now_, hold);
        } else {
            sink_->take(p, update, now_, hold);
        }
    });
}

void SacnSide::released(std::uint16_t universe, const sacn::SourceStatus &source, std::uint16_t sync_address) {
    const merge::SourceId id = merge::SourceId::sacn(source.cid.bytes);
    for_ports_taking(universe, [&](std::size_t p) {
        // Naming the source limits the release to its own frames: another source held on the same
        // address waits for its own release.
        sink_->release(p, merge::SyncKey{merge::SyncKey::Kind::kSacn, sync_address}, &id, now_);
    });
}

// Why the source went makes no difference to the ports; they are told the same for every reason.
void SacnSide::gone(std::uint16_t universe, const sacn::SourceStatus &source, sacn::Gone) {
    const merge::SourceId id = merge::SourceId::sacn(source.cid.bytes);
    for_ports_taking(universe, [&](std::size_t p) { sink_->gone(p, id); });
}

void SacnSide::sync_address(std::uint16_t address, bool named) {
    // A universe that is also a port's output universe stays joined.
    const bool output = std::any_of(config_.ports.begin(), config_.ports.end(),
                                    [&](const PortConfig &port) { return port.sacn.output == address; });
    // The membership belongs to the port's output then, and leaving the group here would cut off
    // the port's own data.
    if (output) return;
    std::string error;
    if (named) {
        if (!socket_.join(sacn::wire::multicast_group(address), interface_.ip, error)) log().err("sACN: %s", error.c_str());
    } else {
        socket_.leave(sacn::wire::multicast_group(address), interface_.ip);
    }
}

std::string SacnSide::source_name(const merge::SourceId &source) const {
    std::string name;
    if (source.protocol != merge::Protocol::kSacn) return name;
    for (const PortConfig &port : config_.ports) {
        // The first name found stands; the ports after it are skipped. The result stays empty when
        // no port's universe has the source.
        if (!port.sacn.output || !name.empty()) continue;
        receiver_.for_each_source(*port.sacn.output, [&](const sacn::SourceStatus &s, bool) {
            // The length is bounded by the array, as a name may fill it without a closing zero.
            if (s.cid.bytes == source.key) name.assign(s.name.data(), strnlen(s.name.data(), s.name.size()));
        });
    }
    return name;
}

void SacnSide::status(StatusSnapshot &snapshot, Clock::time_point now) const {
    SacnStatus &status = snapshot.sacn.emplace();
    const sacn::ReceiverCounters &counters = receiver_.counters();
    status.received = counters.datagrams;
    for (std::size_t o = 0; o < sacn::kOutcomes; ++o) {
        const auto outcome = static_cast<sacn::Outcome>(o);
        // Taken datagrams are not drops, and malformed ones are listed by reason in the next loop;
        // counting them here too would show them twice.
        if (outcome == sacn::Outcome::kTaken || outcome == sacn::Outcome::kMalformed) continue;
        if (counters.outcomes[o] != 0) status.dropped[std::string(sacn::describe(outcome))] = counters.outcomes[o];
    }
    for (std::size_t d = 0; d < sacn::wire::kDiscardReasons; ++d) {
        if (counters.discarded[d] != 0) {
            status.dropped["malformed: " + std::string(sacn::wire::describe(static_cast<sacn::wire::Discard>(d)))] =
                counters.discarded[d];
        }
    }
    status.send_failures = send_failures_;
    // Each sACN source beside the port's other sources: the merge's entry
    // gains what the source says of itself; one still being sampled is added.
    for (std::size_t p = 0; p < config_.ports.size(); ++p) {
        const std::optional<std::uint16_t> universe = config_.ports[p].sacn.output;
        PortStatus &port = snapshot.ports[p];
        // The port's output part must be filled in before this runs: without it the port's sACN
        // sources are left out.
        if (!universe || !port.output) continue;
        receiver_.for_each_source(*universe, [&](const sacn::SourceStatus &source, bool reported) {
            const SacnDetails details{sacn::to_string(source.cid),
                                      source.per_address_priority,
                                      source.sequence_errors,
                                      source.sync_address,
                                      !reported};
            auto &sources = port.output->sources;
            auto merged = std::find_if(sources.begin(), sources.end(), [&](const SourceStatus &s) {
                // Matched by CID, since several sources may send from one address.
                return s.protocol == merge::Protocol::kSacn && s.key == source.cid.bytes;
            });
            if (merged == sources.end()) {
                // Cut to whole milliseconds: last seen 1234.5 ms ago gives 1234.
                const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - source.last_seen);
                // The iterator is taken from insert because growing the vector invalidates the old
                // one; the lines below fill in new and found entries alike.
                merged = sources.insert(sources.end(), SourceStatus{merge::Protocol::kSacn, source.ip, source.priority,
                                                                    idle.count(), 0, std::nullopt, source.cid.bytes, std::nullopt});
            }
            merged->sacn = details;
            merged->name = std::string(source.name.data(), strnlen(source.name.data(), source.name.size()));
        });
    }
}

}  // namespace bridge
