/*
 * Connects each port's merge with its USB DMX interface and with the network sides. Frames from
 * the network go through take, refresh or release into the port's output; when the result changes
 * it is written to the port's output frame, from which the link sends, and the sides hear of a new
 * port state. Input goes the other way: a report from a link only sets a flag and wakes the main
 * loop, which then reads the input frame and offers it to each side. Opening, losing and regaining
 * interfaces is settled in supervise(), which has to be called regularly. Serials are read from
 * the links' threads too, so they change under a lock.
 */
#include "ports/ports.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "net/interfaces.hpp"

namespace bridge {
namespace {

constexpr const char *kIdentityNames[] = {"unknown identity", "04b4:0f1f", "16c0:088b"};

std::string why_not(int error) {
    switch (error) {
        case EACCES:
            return "found but cannot be opened: permission denied (the account needs read and write access to its "
                   "hidraw node; see DEVICE ACCESS in corvane-bridge(1) for the udev rule)";
        case EBUSY:
            return "is in use by another program (another bridge?); nothing was sent to it";
        case ENODEV:
            return "not found";
        default:
            return std::string("found but cannot be opened: ") + std::strerror(error);
    }
}

}  // namespace

std::string printable(const Serial &serial) {
    // A serial has a fixed size and ends at its first zero byte; one that fills the array has no
    // zero, and then all of it is taken.
    const auto end = std::find(serial.begin(), serial.end(), '\0');
    return std::string(serial.begin(), end);
}

Ports::Ports(const BridgeConfig &config, Frame *out, Frame *in, Log &log, const Wake &wake)
    : log_(log), wake_(wake) {
    const auto started = Clock::now();
    for (std::size_t p = 0; p < config.ports.size(); ++p) {
        // out and in must have an element for each configured port and outlive the links, which
        // are given these addresses. All ports share one start time, so their loss times run from
        // the same moment.
        Port &port = ports_.emplace_back(config.ports[p], config.failsafe_after, started);
        port.out = out[p];
        port.in = in[p];
    }
}

void Ports::attach(NetworkSide &side) {
    sides_.push_back(&side);
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        // A side that joins gets the full state of each port. Remembering it as told lets
        // tell_output_state() pass on only what differs later.
        ports_[p].told = output_state_of(p);
        side.output_state(p, ports_[p].told);
    }
}

OutputState Ports::output_state_of(std::size_t p) const {
    const Port &port = ports_[p];
    return {port.state == PortState::kOpen, port.output.merge().merging(), port.output.selection(),
            port.output.failsafe(), port.sacn_priority};
}

void Ports::detach(NetworkSide &side) { std::erase(sides_, &side); }

void Ports::tell_output_state(std::size_t p) {
    Port &port = ports_[p];
    // Asked before the state is compared, because the sources that win slots can change while the
    // state the sides see stays the same.
    if (port.output.take_drivers_changed()) note_drivers(p);
    const OutputState now = output_state_of(p);
    if (now == port.told) return;
    // Stored before the sides are called, so that a side calling back into this object finds the
    // state already told.
    port.told = now;
    for (NetworkSide *side : sides_) side->output_state(p, now);
}

void Ports::note_drivers(std::size_t p) {
    Port &port = ports_[p];
    std::vector<Driver> now;
    for (const merge::SourceView &source : port.output.merge().sources()) {
        // A source counts as driving only while it wins at least one slot; one that sends but
        // loses everywhere is not in the list.
        if (source.slots_won == 0) continue;
        const auto known = std::find_if(port.drivers.begin(), port.drivers.end(),
                                        [&](const Driver &d) { return d.id == source.id; });
        // A known source keeps its entry, with the name it had. If its priority changed it gets a
        // new entry and is announced again, but no line says that it stopped, as the loop below
        // compares ids only.
        if (known != port.drivers.end() && known->priority == source.priority) {
            now.push_back(*known);
            continue;
        }
        std::string name;
        // The first side that gives a name that is not empty decides it; the sides after it are
        // not asked.
        for (const NetworkSide *side : sides_) {
            if (name.empty()) name = side->source_name(source.id);
        }
        now.push_back({source.id, std::move(name), source.address, source.priority});
        say_driver(p, now.back(), true);
    }
    for (const Driver &before : port.drivers) {
        const bool still = std::any_of(now.begin(), now.end(), [&](const Driver &d) { return d.id == before.id; });
        if (!still) say_driver(p, before, false);
    }
    port.drivers = std::move(now);
}

void Ports::say_driver(std::size_t p, const Driver &driver, bool drives) {
    Port &port = ports_[p];
    const auto now = Clock::now();
    // Two sources that take turns winning could fill the log. Each port has a budget of lines per
    // window; what goes beyond it is only counted.
    if (now - port.driver_window >= kDriverLineWindow) {
        port.driver_window = now;
        port.driver_lines = 0;
    }
    if (port.driver_lines >= kDriverLinesPerWindow) {
        ++port.driver_lines_unsaid;
        return;
    }
    ++port.driver_lines;
    std::string unsaid;
    if (port.driver_lines_unsaid > 0) {
        // The count is reported with the first line that is allowed again and goes back to 0 with
        // it, so no change is reported twice as unsaid.
        unsaid = " (" + std::to_string(std::exchange(port.driver_lines_unsaid, 0)) + " changes before not logged)";
    }
    if (driver.id.protocol == merge::Protocol::kShow) {
        log_.err("port %zu: the show (priority %d) %s%s", p + 1, driver.priority,
                 drives ? "drives the output" : "no longer drives the output", unsaid.c_str());
        return;
    }
    const bool sacn = driver.id.protocol == merge::Protocol::kSacn;
    log_.err("port %zu: %s source \"%s\" (%s, priority %d) %s%s", p + 1, sacn ? "sACN" : "Art-Net",
             escaped(driver.name).c_str(), net::dotted(driver.address).c_str(), driver.priority,
             drives ? "drives the output" : "no longer drives the output", unsaid.c_str());
}

void Ports::output_changed(std::size_t p) {
    // The frame is written first: the observer and the sides then hear of a change that the link
    // can already send.
    WriteDmxFrame(ports_[p].out, 0, ports_[p].output.frame().data(), CORVANE_FRAME_SIZE);
    if (observer_) observer_(p, ports_[p].output.frame(), Clock::now());
    tell_output_state(p);
}

void Ports::show_levels(std::size_t p, const merge::Levels *levels, std::uint8_t priority, Clock::time_point now) {
    if (ports_[p].output.show(levels, priority, now)) {
        output_changed(p);
    } else {
        // Even when the levels stay the same, a show that came or went can change which sources
        // drive the port.
        tell_output_state(p);
    }
}

bool Ports::take(std::size_t p, const merge::Update &update, Clock::time_point now,
                 std::optional<merge::SyncKey> hold) {
    return took(p, update.source.protocol, ports_[p].output.take(update, now, hold));
}

bool Ports::refresh(std::size_t p, const merge::Update &update, Clock::time_point now,
                    std::optional<merge::SyncKey> hold) {
    return took(p, update.source.protocol, ports_[p].output.refresh(update, now, hold));
}

bool Ports::took(std::size_t p, merge::Protocol protocol, PortOutput::Taken taken) {
    Port &port = ports_[p];
    if (taken == PortOutput::Taken::kRefused) {
        // A refused source may have pushed an old one out of time.
        tell_output_state(p);
        return false;
    }
    // Held and refreshed frames count as received too, but only an applied one can change the
    // output, so only that one writes the frame.
    ++port.from_network;
    ++port.from_network_by_protocol[static_cast<std::size_t>(protocol)];
    if (taken == PortOutput::Taken::kApplied) output_changed(p);
    return true;
}

void Ports::release(std::size_t p, merge::SyncKey key, const merge::SourceId *source, Clock::time_point now) {
    if (ports_[p].output.release(key, source, now)) output_changed(p);
}

void Ports::gone(std::size_t p, const merge::SourceId &source) {
    if (ports_[p].output.gone(source)) output_changed(p);
}

void Ports::forget(std::size_t p, merge::Protocol protocol) {
    ports_[p].output.forget(protocol);
    tell_output_state(p);
}

void Ports::reconfigure(std::size_t p, const PortConfig &config, std::chrono::milliseconds failsafe_after) {
    Port &port = ports_[p];
    // A copy, because the comparisons below need the old values after port.config has been
    // replaced.
    const PortConfig old = port.config;
    port.config = config;
    const merge::Levels look = port.output.frame();
    port.output.reconfigure(config, failsafe_after);
    // Sources of the old universe would otherwise stay in the merge until they time out, although
    // nothing more is taken from it.
    if (old.artnet.output != config.artnet.output) port.output.forget(merge::Protocol::kArtNet);
    if (old.sacn.output != config.sacn.output) port.output.forget(merge::Protocol::kSacn);
    // Only a changed configured priority replaces the present one, so a priority that a console
    // set survives a reload that leaves this value alone.
    if (old.sacn.priority != config.sacn.priority) port.sacn_priority = config.sacn.priority;
    // Compared with the look from before all the steps above, so that several changes in one
    // reload cause a single write at most.
    if (port.output.frame() != look) {
        output_changed(p);
    } else {
        tell_output_state(p);
    }
    if (old.serial != config.serial) change_interface(p);
    // An input that went out before goes out on its new universe at once.
    if ((old.artnet.input != config.artnet.input || old.sacn.input != config.sacn.input) && port.to_network > 0) {
        send_input_of(p, Clock::now());
    }
}

// The port's output frame stays: the new link sends it whole in its first
// cycle, so the new interface takes the port's look at once.
void Ports::change_interface(std::size_t p) {
    Port &port = ports_[p];
    const std::optional<Serial> &wanted = port.config.serial;
    // Without a serial, the interface it has will do.
    if (port.state != PortState::kAbsent && (!wanted || *wanted == port.serial)) return;
    if (port.state != PortState::kAbsent) {
        const Serial was = port.serial;
        // Only an open link is told to go idle; a lost one has no interface that answers, and is
        // just closed.
        if (port.state == PortState::kOpen) SetInterfaceMode(was.data(), kIdleMode);
        CloseLink(was.data());
        port.state = PortState::kAbsent;
        port.was_lost = false;
        // The serial is cleared only after the link is closed, and was keeps a copy, which the
        // messages and the waiting ports below still need.
        set_serial(port, Serial{});
        // Its input no longer comes from there.
        port.pacer = InputPacer{};
        for (NetworkSide *side : sides_) side->input_stopped(p);
        log_.err("port %zu: interface %s released", p + 1, printable(was).c_str());
        tell_output_state(p);
        // A port that waits for it (two ports trading interfaces) takes it now.
        for (std::size_t q = 0; q < ports_.size(); ++q) {
            int error = 0;
            // Example: ports 1 and 2 trade A and B. Port 1 lets A go and port 2 still has B, so it
            // is passed over here; port 1 then waits for B. When port 2 is changed it releases B,
            // and this loop opens B on port 1 before port 2 takes A.
            if (q == p || ports_[q].state != PortState::kAbsent || ports_[q].config.serial != was) continue;
            if (!try_open(q, was, error)) say_failure(q, was, error);
        }
    }
    // The port starts over with a new wish, so a failure that was logged before may be logged
    // again.
    port.failures_said.clear();
    // The port stays absent here, and supervise() tries it again until the holder has let the
    // interface go.
    if (wanted && holder(*wanted) >= 0) {
        log_.err("port %zu: interface %s is port %d's; it opens here once that port lets it go", p + 1,
                 printable(*wanted).c_str(), holder(*wanted) + 1);
        return;
    }
    const std::vector<Serial> choice = candidates(p, listed());
    if (choice.empty()) {
        // Supervision looks for it once a second.
        if (wanted) say_failure(p, *wanted, ENODEV);
        return;
    }
    int error = 0;
    if (!try_open(p, choice.front(), error)) say_failure(p, choice.front(), error);
}

void Ports::set_merge_mode(std::size_t p, merge::Mode mode) { ports_[p].output.set_merge_mode(mode); }

void Ports::restore(const std::map<std::size_t, KeptPort> &kept) {
    for (const auto &[p, settings] : kept) {
        // Kept settings can name a port that the configuration no longer has; those are passed
        // over.
        if (p < ports_.size()) ports_[p].output.restore(settings);
    }
}

std::map<std::size_t, KeptPort> Ports::kept() const {
    std::map<std::size_t, KeptPort> kept;
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        // Ports without any kept setting are left out, so a bridge that no console has changed
        // gives an empty map.
        if (ports_[p].output.kept() != KeptPort{}) kept[p] = ports_[p].output.kept();
    }
    return kept;
}

bool Ports::take_kept_changed() {
    bool changed = false;
    // The call stands before the or, so each port's flag is read and cleared even after one has
    // reported a change.
    for (Port &port : ports_) changed = port.output.take_kept_changed() || changed;
    return changed;
}

void Ports::clear_output(std::size_t p, Clock::time_point) {
    ports_[p].output.clear();
    output_changed(p);
}

void Ports::set_failsafe(std::size_t p, Failsafe mode) {
    if (ports_[p].output.set_failsafe(mode)) output_changed(p);
    tell_output_state(p);
}

void Ports::record_scene(std::size_t p) {
    merge::Levels current;
    // The scene is read from the frame given to the link, so it holds what the port puts out now,
    // whether that comes from sources, a show or a failsafe look.
    ReadDmxFrame(ports_[p].out, 0, current.data(), current.size());
    ports_[p].output.record(current);
}

void Ports::set_sacn_priority(std::size_t p, std::uint8_t priority) {
    // Values above the highest sACN priority are cut to it before the sides see them.
    ports_[p].sacn_priority = std::min(priority, kMaxSacnPriority);
    tell_output_state(p);
}

void Ports::select_output(std::size_t p, OutputSelection selection) {
    ports_[p].output.select(selection);
    tell_output_state(p);
}

void Ports::due(Clock::time_point now) {
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        Port &port = ports_[p];
        // Expired sources are settled before input is sent. due() does nothing for a port whose
        // time has not come, so it may be called too early or too often.
        if (port.output.due(now)) output_changed(p);
        if (port.pacer.due(now)) send_input_of(p, now);
    }
}

std::optional<Clock::time_point> Ports::next_due() const {
    std::optional<Clock::time_point> next;
    for (const Port &port : ports_) {
        // The earliest time of all merges, failsafes and pacers; empty when nothing is waiting,
        // and the caller then needs no timer for the ports.
        for (const auto candidate : {port.output.next_due(), port.pacer.next_due()}) {
            if (candidate && (!next || *candidate < *next)) next = candidate;
        }
    }
    return next;
}

void Ports::input_arrived(const char *serial) {
    const int p = port_of(serial);
    if (p < 0) return;
    // This can run on a link's worker thread, so it touches nothing of the port but this flag. The
    // flag is set before the wake, so that the main loop finds it when it looks.
    ports_[static_cast<std::size_t>(p)].input_pending.store(true);
    wake_.notify();
}

void Ports::link_lost(const char *serial) {
    if (port_of(serial) < 0) return;
    // The loss is not handled here: the request only makes the main loop look at the links, since
    // port states belong to the main thread.
    look_requested_.store(true);
    wake_.notify();
}

void Ports::send_input(Clock::time_point now) {
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        Port &port = ports_[p];
        // The flag is cleared before the frame is read, so a report that comes during the read
        // sets it again and is not lost. When the pacer says to wait, it remembers the change
        // itself and due() sends it later.
        if (port.input_pending.exchange(false) && port.pacer.arrived(now)) send_input_of(p, now);
    }
}

void Ports::send_input_of(std::size_t p, Clock::time_point now) {
    Port &port = ports_[p];
    DmxFrame input;
    ReadDmxFrame(port.in, 0, input.data(), input.size());  // the worker may be writing it
    bool sent = false;
    // send() stands before the or, so that each side gets the input even after one has sent it.
    for (NetworkSide *side : sides_) sent = side->send(p, input, now) || sent;
    if (sent) ++port.to_network;
    // Noted even when no side sent anything; otherwise a gathered change would stay due and the
    // loop would wake for it without end.
    port.pacer.sent(now);
    if (input_observer_) input_observer_(p, input, now);
}

std::vector<Serial> Ports::listed() {
    // Room for every port's interface and as many more; a bus with more
    // interfaces than that is asked again with room for all.
    std::vector<Serial> serials(2 * kMaxPorts);
    for (;;) {
        const int attached =
            GetConnectedInterfaceSerials(reinterpret_cast<char *>(serials.data()), static_cast<int>(serials.size()));
        const std::size_t fitted = serials.size();
        // The call returns how many interfaces are attached, which may be more than fitted. With
        // room for 8 and 10 attached, the list grows to 10 and is asked for again; with 3 attached
        // it shrinks to 3 and is returned.
        serials.resize(static_cast<std::size_t>(attached));
        if (serials.size() <= fitted) return serials;
    }
}

std::vector<Serial> Ports::candidates(std::size_t p, const std::vector<Serial> &listed) const {
    const Port &port = ports_[p];
    const auto present = [&](const Serial &serial) { return std::find(listed.begin(), listed.end(), serial) != listed.end(); };
    if (port.config.serial) {
        // A configured serial is the only choice, and only while it is attached and no port holds
        // it; that includes this port, so a lost interface is not offered again before its link is
        // closed or recovers.
        if (present(*port.config.serial) && holder(*port.config.serial) < 0) return {*port.config.serial};
        return {};
    }
    std::vector<Serial> found;
    // A lost port tries its own interface first, so that it gets the same one back when several
    // are free.
    if (port.state == PortState::kLost && present(port.serial)) found.push_back(port.serial);
    for (const Serial &serial : listed) {
        const bool taken = std::any_of(ports_.begin(), ports_.end(), [&](const Port &other) {
            if (&other == &port) return false;
            // An interface that another port names in its configuration is left for that port even
            // while it is not using it. A lost port also keeps its claim on the interface it had.
            return (other.config.serial && *other.config.serial == serial) ||
                   (other.state != PortState::kAbsent && other.serial == serial);
        });
        if (!taken && std::find(found.begin(), found.end(), serial) == found.end()) found.push_back(serial);
    }
    return found;
}

int Ports::holder(const Serial &serial) const {
    for (std::size_t q = 0; q < ports_.size(); ++q) {
        // A lost port still holds its interface, because its link stays open; only an absent one
        // holds none.
        if (ports_[q].state != PortState::kAbsent && ports_[q].serial == serial) return static_cast<int>(q);
    }
    return -1;
}

void Ports::set_serial(Port &port, const Serial &serial) {
    // port_of() reads the serials from the links' threads under the same lock. Reads elsewhere do
    // without it, as only the main thread writes them.
    std::lock_guard lock(bindings_);
    port.serial = serial;
}

bool Ports::try_open(std::size_t p, const Serial &serial, int &error) {
    Port &port = ports_[p];
    // A lost link stays open until its interface, or another, can be opened.
    if (port.state == PortState::kLost) {
        CloseLink(port.serial.data());
        port.state = PortState::kAbsent;
    }
    // Known before the link opens: its worker may report input at once.
    set_serial(port, serial);
    if (OpenLink(serial.data(), port.out, port.in) == 0) {
        // The binding is undone so that no report can match this port. A port that was lost is
        // absent from here on, since its old link is already closed.
        error = GetLastOpenError();
        set_serial(port, Serial{});
        return false;
    }
    // Every change of the port's output goes through WriteDmxFrame: the link
    // needs no timed cycle, and sleeps until there is something to send.
    SetLinkEventDriven(serial.data(), 1);
    SetInterfaceMode(serial.data(), kBridgeMode);
    // The state changes only after the link is open and in bridge mode, so the sides never hear of
    // a port as open that failed to open.
    port.state = PortState::kOpen;
    port.identity = GetDeviceIdentity(serial.data());
    port.release = GetDeviceVersion(serial.data());
    port.failures_said.clear();
    const std::string name = printable(serial);
    if (port.was_lost) {
        const auto away = std::chrono::duration<double>(std::chrono::steady_clock::now() - port.lost_at).count();
        log_.err("port %zu: interface %s back after %.0f s", p + 1, name.c_str(), std::round(away));
    } else {
        // The release is shown as hexadecimal digits: 0x0102 becomes 1.02. An identity outside 0
        // to 2 gets the name for an unknown one.
        log_.err("port %zu: interface %s opened (%s, release %x.%02x)", p + 1, name.c_str(),
                 kIdentityNames[port.identity < 0 || port.identity > 2 ? 0 : port.identity], port.release >> 8,
                 port.release & 0xFF);
    }
    port.was_lost = false;
    tell_output_state(p);
    return true;
}

void Ports::say_failure(std::size_t p, const Serial &serial, int error) {
    // Supervision tries again and again, so a failure is logged once for each pair of serial and
    // error. A different error is logged, and a successful open clears the list.
    if (!ports_[p].failures_said.insert({serial, error}).second) return;
    log_.err("port %zu: interface %s %s", p + 1, printable(serial).c_str(), why_not(error).c_str());
}

bool Ports::open_all() {
    const std::vector<Serial> found = listed();
    bool held_elsewhere = false;
    std::vector<std::size_t> not_found;
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        Port &port = ports_[p];
        // One listing serves all ports, but the choice is made anew for each: an interface that an
        // earlier port has just opened is no longer offered.
        const std::vector<Serial> choice = candidates(p, found);
        if (choice.empty()) {
            if (port.config.serial) {
                not_found.push_back(p);
            } else {
                log_.err("port %zu: no USB DMX interface found; plug one in (corvane-list shows the interfaces this "
                         "machine sees)",
                         p + 1);
            }
            continue;
        }
        // At start a port takes the first interface it may: the first found,
        // as a bridge always has.
        int error = 0;
        if (!try_open(p, choice.front(), error)) {
            say_failure(p, choice.front(), error);
            // Only EBUSY counts here; an interface that is missing or may not be opened leaves the
            // bridge running, to be tried again.
            held_elsewhere = held_elsewhere || error == EBUSY;
        }
    }
    // Said once every port has taken its interface: what is left is what a
    // mistyped serial may have meant.
    std::string free;
    for (const Serial &serial : found) {
        const bool used = std::any_of(ports_.begin(), ports_.end(), [&](const Port &port) {
            return port.state != PortState::kAbsent && port.serial == serial;
        });
        if (!used) free += (free.empty() ? "" : ", ") + printable(serial);
    }
    for (std::size_t p : not_found) {
        // Marked as said, so that a later failure for the same serial with the same error does not
        // repeat this line in other words.
        ports_[p].failures_said.insert({*ports_[p].config.serial, ENODEV});
        log_.err("port %zu: interface %s not found; %s", p + 1, printable(*ports_[p].config.serial).c_str(),
                 free.empty() ? "no other interface is attached" : ("attached and used by no port: " + free).c_str());
    }
    // False, meaning the start failed, only when the bridge has a single port and its interface is
    // in use elsewhere. With more ports the others can still work, so the bridge goes on.
    return !(held_elsewhere && ports_.size() == 1);
}

void Ports::supervise() {
    const auto now = std::chrono::steady_clock::now();
    bool look = false;
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        Port &port = ports_[p];
        // The first pass only compares each port's state with its link and notes whether a port
        // needs an interface; the second pass opens them once all states are up to date.
        if (port.state == PortState::kAbsent) {
            look = true;
            continue;
        }
        const int link = GetLinkState(port.serial.data());
        if (port.state == PortState::kOpen && link == CORVANE_LINK_LOST) {
            port.state = PortState::kLost;
            port.lost_at = now;
            // Makes the next successful open log how long the interface was away instead of
            // logging a first opening.
            port.was_lost = true;
            ++port.losses;
            log_.err("port %zu: interface %s lost", p + 1, printable(port.serial).c_str());
            tell_output_state(p);
            // Its input no longer comes: no keep-alives of a stale frame.
            port.pacer = InputPacer{};
            for (NetworkSide *side : sides_) side->input_stopped(p);
        } else if (port.state == PortState::kLost && link == CORVANE_LINK_OPEN) {
            // The device answers again on the same link.
            port.state = PortState::kOpen;
            port.was_lost = false;
            const auto away = std::chrono::duration<double>(now - port.lost_at).count();
            log_.err("port %zu: interface %s back after %.0f s", p + 1, printable(port.serial).c_str(), std::round(away));
            tell_output_state(p);
        }
        look = look || port.state == PortState::kLost;
    }
    // Listing the interfaces is left out while each port has a working link.
    if (!look) return;
    const std::vector<Serial> found = listed();
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        if (ports_[p].state == PortState::kOpen) continue;
        for (const Serial &serial : candidates(p, found)) {
            int error = 0;
            // The candidates are tried in order until one opens, so an interface that another
            // program uses does not keep the port from taking the next one.
            if (try_open(p, serial, error)) break;
            say_failure(p, serial, error);
        }
    }
}

void Ports::close_all() {
    for (Port &port : ports_) {
        // Absent ports have no link to close, so a second call does nothing.
        if (port.state == PortState::kAbsent) continue;
        // The interface is told to go idle while its link is still open; after CloseLink() there
        // would be no link to send this through.
        SetInterfaceMode(port.serial.data(), kIdleMode);
        CloseLink(port.serial.data());
        port.state = PortState::kAbsent;
        set_serial(port, Serial{});
    }
}

// A port without an interface holds 16 zero bytes, which no link has.
int Ports::port_of(const char *serial) const {
    // Called from the links' threads, while the main thread may be giving a port another serial;
    // the lock keeps a half-written serial from being compared.
    std::lock_guard lock(bindings_);
    for (std::size_t p = 0; p < ports_.size(); ++p) {
        // All CORVANE_SERIAL_SIZE bytes are compared, not a string up to its zero, so the caller
        // must pass a buffer of that full size.
        if (std::memcmp(ports_[p].serial.data(), serial, CORVANE_SERIAL_SIZE) == 0) return static_cast<int>(p);
    }
    return -1;
}

PortView Ports::view(std::size_t p) const {
    const Port &port = ports_[p];
    PortView view;
    view.state = port.state;
    // The serial is given only while the port has a link, and the time of loss only while it is
    // lost; identity and release stay those of the interface opened last.
    if (port.state != PortState::kAbsent) view.serial = port.serial;
    view.identity = port.identity;
    view.release = port.release;
    if (port.state == PortState::kLost) view.lost_at = port.lost_at;
    view.losses = port.losses;
    return view;
}

}  // namespace bridge
