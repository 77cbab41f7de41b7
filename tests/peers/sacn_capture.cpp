/*
 * Watches an interface with tshark and turns each line it prints into a CapturedDatagram. The
 * constructor returns only when a marker datagram of its own has come back through tshark, which
 * proves that the capture is live; anything sent after that can be expected in the output. Reading
 * is driven by the callers: a wait or a look at the datagrams pulls the new lines through read(),
 * which drops the markers and parses the rest. The destructor interrupts tshark and gives it time
 * to tidy up.
 */
#include "sacn_capture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "eventually.hpp"
#include "netns_pair.hpp"

namespace test::peers {
namespace {

constexpr std::uint16_t kMarkerPort = 9;  // discard: nobody answers, nothing acts on it
constexpr const char *kMarker = "corvane-capture-marker";

// The fields printed, in this order, one datagram a line, tab-separated.
constexpr const char *kFields[] = {
    "ip.src", "ip.dst", "udp.dstport", "igmp.type", "igmp.maddr", "igmp.record_type", "acn.cid",
    "acn.dmx.source_name", "acn.dmx.priority", "acn.dmx.seq_number", "acn.dmx.options", "acn.dmx.option_p",
    "acn.dmx.option_s", "acn.dmx.universe", "acn.dmx.start_code2", "acn.dmx.count", "udp.payload"};
// Indexes into a split output line, so the order must be that of kFields.
enum Field { kSource, kDestination, kUdpPort, kIgmpType, kIgmpGroups, kIgmpRecords, kCid, kSourceName, kPriority,
             kSequence, kOptions, kPreview, kTerminated, kUniverse, kStartCode, kCount, kPayload, kFieldCount };
// Catches a field added to one list alone, but not two entries swapped.
static_assert(std::size(kFields) == kFieldCount);

// -l flushes after each packet, without which lines would sit in a buffer while a test waits. -n
// keeps addresses numeric, so they can be compared as text. A field that occurs several times, as
// the groups of one IGMP report do, is printed as one comma-separated value.
std::vector<std::string> tshark_command(const std::string &interface) {
    std::vector<std::string> argv{"tshark", "-l", "-n", "-i", interface,
                                  "-f", "udp port " + std::to_string(kSacnPort) + " or igmp or udp dst port " +
                                            std::to_string(kMarkerPort),
                                  // A bound on its life, should nobody stop it.
                                  "-a", "duration:600",
                                  // The ACN dissector is heuristic, off by default, and decodes
                                  // E1.31 only with this preference.
                                  "--enable-heuristic", "acn", "-o", "acn.dmx_enable:TRUE",
                                  "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=,"};
    for (const char *field : kFields) {
        argv.push_back("-e");
        argv.push_back(field);
    }
    return argv;
}

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) parts.push_back(part);
    // getline gives no empty part after a final separator, so it is added here: "a,b," yields "a",
    // "b" and "". Empty text yields no parts at all.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Base 0 takes both of the notations that occur: "0x80" gives 128 and "150" gives 150. An absent
// field counts as 0.
int number(const std::string &text) { return text.empty() ? 0 : std::stoi(text, nullptr, 0); }

// Sends from inside the namespace so that the datagram leaves where tshark listens. The result of
// sendto is not looked at, since the constructor repeats the marker until one is seen.
void send_marker(const std::string &ns, const std::string &address) {
    in_namespace(ns, [&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(kMarkerPort);
        inet_pton(AF_INET, address.c_str(), &target.sin_addr);
        sendto(fd, kMarker, sizeof kMarker - 1, 0, reinterpret_cast<sockaddr *>(&target), sizeof target);
        close(fd);
    });
}

}  // namespace

bool CapturedDatagram::joins(const std::string &group) const {
    if (!igmp_type) return false;
    for (std::size_t i = 0; i < igmp_groups.size(); ++i) {
        if (igmp_groups[i] != group) continue;
        if (*igmp_type == 0x16) return true;  // v2 membership report
        // v3: CHANGE_TO_EXCLUDE_MODE (4) or MODE_IS_EXCLUDE (2) with no sources.
        if (*igmp_type == 0x22 && i < igmp_record_types.size() &&
            (igmp_record_types[i] == 4 || igmp_record_types[i] == 2)) {
            return true;
        }
    }
    return false;
}

SacnCapture::SacnCapture(const std::string &ns, const std::string &interface, const std::string &marker_address)
    : tshark_(in_netns(ns, tshark_command(interface))), lines_(tshark_) {
    int looks = 0;
    const bool started = eventually([&] {
        if (!tshark_.running()) throw std::runtime_error("tshark ended:\n" + output());
        // A marker sent before tshark captures is lost, so one goes out on looks 0, 50, 100 and so
        // on. This avoids flooding the interface on each poll.
        if (looks++ % 50 == 0) send_marker(ns, marker_address);
        // Called for its side effect: it runs read(), which sets capturing_ when a marker comes
        // by.
        datagrams_.all();
        return capturing_;
    });
    if (!started) throw std::runtime_error("tshark did not capture:\n" + output());
}

SacnCapture::~SacnCapture() {
    // An interrupted tshark removes its temporary capture file.
    kill(tshark_.pid(), SIGINT);
    // Waits for tshark to act on the signal, so the cleanup can finish before the process object
    // goes away.
    tshark_.wait(std::chrono::seconds(10));
}

void SacnCapture::read(std::vector<CapturedDatagram> &datagrams) {
    for (const std::string &line : lines_.take()) {
        std::vector<std::string> field = split(line, '\t');
        // Makes the indexing below valid for a line with fewer fields; the added ones are empty
        // and read as absent.
        field.resize(kFieldCount);
        // Markers are dropped here, so they never show up among the datagrams, late ones included.
        // An IGMP line has no UDP port and reads as 0.
        if (number(field[kUdpPort]) == kMarkerPort) {
            capturing_ = true;
            continue;
        }
        CapturedDatagram datagram;
        datagram.source = field[kSource];
        datagram.destination = field[kDestination];
        // The guard is needed because splitting an empty field gives no parts, and front() would
        // have nothing to return.
        if (!field[kIgmpType].empty()) {
            datagram.igmp_type = number(split(field[kIgmpType], ',').front());
            datagram.igmp_groups = split(field[kIgmpGroups], ',');
            for (const std::string &type : split(field[kIgmpRecords], ',')) datagram.igmp_record_types.push_back(number(type));
        }
        // Needs both fields, so a packet with a CID but no decoded universe does not count as sACN
        // data.
        datagram.is_sacn = !field[kCid].empty() && !field[kUniverse].empty();
        datagram.cid = field[kCid];
        datagram.source_name = field[kSourceName];
        datagram.priority = number(field[kPriority]);
        datagram.sequence = number(field[kSequence]);
        datagram.options = number(field[kOptions]);
        datagram.preview = number(field[kPreview]) != 0;
        datagram.terminated = number(field[kTerminated]) != 0;
        datagram.universe = number(field[kUniverse]);
        datagram.start_code = number(field[kStartCode]);
        datagram.count = number(field[kCount]);
        std::string payload = field[kPayload];
        // Removes any colons between octets, so that two characters always stand for one octet and
        // tests can compute offsets.
        payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
        datagram.udp_payload = payload;
        datagrams.push_back(std::move(datagram));
    }
}

// Datagrams that accept turns down are passed for good: a later wait does not see them again,
// though datagrams() still lists them.
std::optional<CapturedDatagram> SacnCapture::wait_for(const std::function<bool(const CapturedDatagram &)> &accept,
                                                      std::chrono::milliseconds timeout) {
    return datagrams_.wait_for(accept, timeout);
}

// Reads what is new and returns the whole list from the start, without moving the position of
// wait_for.
const std::vector<CapturedDatagram> &SacnCapture::datagrams() { return datagrams_.all(); }

}  // namespace test::peers
