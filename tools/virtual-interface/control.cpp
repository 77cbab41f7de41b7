/*
 * Talks to a simulator over an abstract Unix stream socket, one connection per request.
 * Request::format and Request::parse are the two ends of a one-line command; DeviceState::format
 * and DeviceState::parse are the two ends of the block of lines that describes a device.
 * Control::request sends a line, reads until the peer closes and demands a closing "." line; the
 * other Control methods then look for "ok" at the front. Failures on the way become text starting
 * with "error:", so those methods report them as false, nullopt or an empty list.
 */
#include "control.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace vif {
namespace {

// The newline is part of the match, so only a complete first line "ok" counts; state() and list()
// skip these three bytes to reach the device lines.
constexpr const char *kOk = "ok\n";

struct KindName {
    Request::Kind kind;
    const char *name;
    // Whether the command carries a frame in hex, and with it may carry an interval.
    bool takes_frame;
};
// Both Request::format and Request::parse search this table, so a command's word and its arguments
// stay the same in both directions.
constexpr KindName kKinds[] = {
    {Request::Kind::kList, "list", false},     {Request::Kind::kState, "state", false},
    {Request::Kind::kInput, "input", true},    {Request::Kind::kInputAll, "input-all", true},
    {Request::Kind::kUnplug, "unplug", false}, {Request::Kind::kPlug, "plug", false},
};

// The kernel compares abstract names over exactly the length in size, so size must stop at the
// last used byte: counting the zeros behind it would make another name. For "demo" the path
// "corvane-virtual/demo" has 20 bytes, and size is 2 + 1 + 20 = 23. Server and client both come
// through here and so agree.
sockaddr_un address_of(const std::string &name, socklen_t &size) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = control_address(name);
    // Abstract: the first byte of sun_path is 0.
    const std::size_t length = std::min(path.size(), sizeof address.sun_path - 2);
    std::memcpy(address.sun_path + 1, path.data(), length);
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    return address;
}

// A socket created in another network namespace, when one is named.
int socket_in(const std::string &netns) {
    // Abstract names belong to a network namespace, so the socket must be made in the simulator's.
    // It stays bound to that namespace afterwards, which lets the caller connect after this thread
    // has returned home.
    if (netns.empty()) return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // setns moves only the calling thread, hence thread-self; this descriptor is the way back and
    // must be open before the thread leaves.
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (setns(home, CLONE_NEWNET) != 0) abort();  // never stay in the other namespace
    }
    if (home >= 0) close(home);
    if (target >= 0) close(target);
    return fd;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

}  // namespace

std::string to_hex(const std::uint8_t *bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The text must have exactly two digits per byte, of either case. A bad digit stops the loop with
// the earlier bytes already written, so the output is usable only after true.
bool from_hex(const std::string &text, std::uint8_t *bytes, std::size_t size) {
    if (text.size() != 2 * size) return false;
    const auto nibble = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < size; ++i) {
        const int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// ---- requests ---------------------------------------------------------------

std::string Request::format() const {
    for (const KindName &entry : kKinds) {
        if (entry.kind != kind) continue;
        std::string line = entry.name;
        if (kind != Kind::kList) line += " " + device;
        if (entry.takes_frame) line += " " + to_hex(frame.data(), frame.size());
        if (entry.takes_frame && interval_us != 0) line += " " + std::to_string(interval_us);
        return line;
    }
    return {};
}

std::optional<Request> Request::parse(const std::string &line, std::string &error) {
    std::istringstream words(line);
    std::string command, device, argument, interval;
    // Missing words leave their strings empty, which the checks below rely on; words after the
    // fourth are ignored.
    words >> command >> device >> argument >> interval;
    for (const KindName &entry : kKinds) {
        if (command != entry.name) continue;
        Request request;
        request.kind = entry.kind;
        request.device = device;
        if (entry.kind != Kind::kList && device.empty()) {
            error = command + " needs a device (a serial or #index)";
            return std::nullopt;
        }
        // A missing frame is caught here too, as an empty text has the wrong length.
        if (entry.takes_frame && !from_hex(argument, request.frame.data(), request.frame.size())) {
            error = command + " takes " + std::to_string(2 * request.frame.size()) + " hex digits";
            return std::nullopt;
        }
        if (!interval.empty()) {
            char *end = nullptr;
            const unsigned long value = std::strtoul(interval.c_str(), &end, 10);
            // strtoul accepts a minus sign and wraps the value, so the sign is tested apart.
            // Trailing text such as "10us" leaves *end nonzero, and an overflow yields the largest
            // value, beyond the limit.
            if (!entry.takes_frame || *end != 0 || interval[0] == '-' || value > 1'000'000) {
                error = command + ": the interval between reports is 0 to 1000000 microseconds";
                return std::nullopt;
            }
            request.interval_us = static_cast<std::uint32_t>(value);
        }
        return request;
    }
    error = "unknown command '" + command + "'";
    return std::nullopt;
}

// ---- device state -----------------------------------------------------------

std::string DeviceState::journal() const {
    std::string text;
    for (const std::string &event : events) text += (text.empty() ? "" : " ") + event;
    return text;
}

// One "name value" line per field, ended by a newline. Events are separated by spaces, so an event
// holding a space would be read back as two.
std::string DeviceState::format() const {
    std::ostringstream out;
    out << "device #" << index << " " << serial << " " << hex4(vendor_id) << ":" << hex4(product_id) << " "
        << hex4(release) << "\n";
    out << "plugged " << plugged << "\n";
    out << "open " << open << "\n";
    out << "mode " << (mode ? std::to_string(*mode) : "none") << "\n";
    out << "reports " << reports << "\n";
    out << "stores " << stores << "\n";
    out << "txconfig " << (tx_config ? to_hex(tx_config->data(), tx_config->size()) : "none") << "\n";
    out << "frame " << to_hex(frame.data(), frame.size()) << "\n";
    out << "events";
    for (const std::string &event : events) out << " " << event;
    out << "\nblocktimes";
    for (std::int64_t t : block_times) out << " " << t;
    out << "\nrefused " << refused << "\n";
    out << "inputtime " << input_time << "\n";
    return out.str();
}

// Lines are looked up by their first word, so their order does not matter and a repeated name
// keeps its last value. Only "device" and "frame" are required: other absent fields read as empty
// text, giving zero, false, unset or an empty list.
std::optional<DeviceState> DeviceState::parse(const std::string &text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        fields[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    if (!fields.count("device") || !fields.count("frame")) return std::nullopt;
    DeviceState state;
    unsigned index = 0, vendor = 0, product = 0, release = 0;
    char serial[256] = {};
    // The width 255 leaves room for the final zero in serial. All five values must convert, so the
    // serial has to be a single word that is not empty.
    if (std::sscanf(fields["device"].c_str(), "#%u %255s %x:%x %x", &index, serial, &vendor, &product, &release) != 5) {
        return std::nullopt;
    }
    state.index = index;
    state.serial = serial;
    state.vendor_id = static_cast<std::uint16_t>(vendor);
    state.product_id = static_cast<std::uint16_t>(product);
    state.release = static_cast<std::uint16_t>(release);
    state.plugged = fields["plugged"] == "1";
    state.open = std::atoi(fields["open"].c_str());
    // An unset mode stays distinct from mode 0.
    if (fields["mode"] != "none" && !fields["mode"].empty()) state.mode = std::atoi(fields["mode"].c_str());
    state.reports = std::strtoull(fields["reports"].c_str(), nullptr, 10);
    state.stores = std::atoi(fields["stores"].c_str());
    const std::string &tx = fields["txconfig"];
    if (tx != "none" && !tx.empty()) {
        // With an odd number of digits the division rounds down and from_hex refuses the length: 3
        // digits give 1 byte, which needs 2.
        state.tx_config.emplace(tx.size() / 2);
        if (!from_hex(tx, state.tx_config->data(), state.tx_config->size())) return std::nullopt;
    }
    if (!from_hex(fields["frame"], state.frame.data(), state.frame.size())) return std::nullopt;
    std::istringstream events(fields["events"]);
    for (std::string event; events >> event;) state.events.push_back(event);
    std::istringstream times(fields["blocktimes"]);
    for (std::int64_t t; times >> t;) state.block_times.push_back(t);
    state.refused = std::strtoull(fields["refused"].c_str(), nullptr, 10);
    state.input_time = std::strtoll(fields["inputtime"].c_str(), nullptr, 10);
    return state;
}

// ---- the socket ----------------------------------------------------------------

std::string control_address(const std::string &name) { return "corvane-virtual/" + name; }

// Returns a non-blocking listening descriptor that the caller must close, or -1, for instance when
// the name is already bound. An abstract name leaves no file to remove.
int listen_control(const std::string &name) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t size = 0;
    const sockaddr_un address = address_of(name, size);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0 || listen(fd, 64) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Returns the answer without its closing "." line, or a text starting with "error:". The call
// blocks until the peer closes the connection; there is no timeout.
std::string Control::request(const std::string &line) const {
    const int fd = socket_in(netns_);
    if (fd < 0) return std::string("error: no socket: ") + std::strerror(errno);
    socklen_t size = 0;
    const sockaddr_un address = address_of(name_, size);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0) {
        // Built before close, which may change errno.
        const std::string error = "error: simulator '" + name_ + "' not reachable: " + std::strerror(errno);
        close(fd);
        return error;
    }
    const std::string text = line + "\n";
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE that would
    // end the process. A partial send counts as failure.
    if (send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return "error: request not sent";
    }
    std::string response;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // End of stream and a read error both stop here; the check of the last line tells a whole
        // answer from a cut one.
        if (got <= 0) break;
        response.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    const std::string end = ".\n";
    if (response.size() < end.size() || response.compare(response.size() - end.size(), end.size(), end) != 0) {
        return "error: the response from '" + name_ + "' ended early";
    }
    response.resize(response.size() - end.size());
    return response;
}

// The parameter hides the method of the same name, hence this->.
bool Control::ok(const Request &request) const { return this->request(request.format()).rfind(kOk, 0) == 0; }

std::optional<DeviceState> Control::state(const std::string &device) const {
    const std::string response = request(Request{Request::Kind::kState, device, {}}.format());
    if (response.rfind(kOk, 0) != 0) return std::nullopt;
    return DeviceState::parse(response.substr(std::strlen(kOk)));
}

// An empty list means either no devices or a failed request.
std::vector<DeviceState> Control::list() const {
    std::vector<DeviceState> devices;
    const std::string response = request(Request{}.format());
    if (response.rfind(kOk, 0) != 0) return devices;
    // One block of lines per device, each starting with its "device" line.
    std::size_t start = std::strlen(kOk);
    while (start < response.size()) {
        // The match is the newline ending the current block, so adding 1 keeps it there and starts
        // the next block at "device". A block of 300 bytes from offset 3 has its newline at 302,
        // and the next starts at 303.
        const std::size_t next = response.find("\ndevice ", start);
        const std::size_t end = next == std::string::npos ? response.size() : next + 1;
        // A block that does not parse is left out, and the rest are still read.
        if (auto device = DeviceState::parse(response.substr(start, end - start))) devices.push_back(*device);
        start = end;
    }
    return devices;
}

// True means that the simulator answered "ok"; an interval of 0 is left off the request line.
bool Control::input(const std::string &device, const Frame &frame, bool all_blocks, std::uint32_t interval_us) const {
    return ok(Request{all_blocks ? Request::Kind::kInputAll : Request::Kind::kInput, device, frame, interval_us});
}

bool Control::unplug(const std::string &device) const { return ok(Request{Request::Kind::kUnplug, device, {}}); }

bool Control::plug(const std::string &device) const { return ok(Request{Request::Kind::kPlug, device, {}}); }

}  // namespace vif
