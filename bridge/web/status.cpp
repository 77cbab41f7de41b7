/*
 * Turns a status snapshot into the API's JSON, turns DMX frames into text, and keeps the latest
 * snapshot for other threads. status_json() builds the document from the inside out: sources and
 * interface go into a port, ports and nodes into the whole. It works on the snapshot alone, so it
 * needs no lock once the caller has its copy from StatusBoard. The frame functions go another way:
 * they read the live frame through the driver's helper and format a private copy.
 */
#include "web/status.hpp"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "net/interfaces.hpp"
#include "settings/options.hpp"

namespace bridge {
namespace {

using nlohmann::json;

// Indexed by InterfaceStatus::identity. Entry 0, for unknown, is a null pointer and must not reach
// the JSON, which is why interface_json tests for 1 or 2 before it looks here.
constexpr const char *kIdentities[] = {nullptr, "04b4:0f1f", "16c0:088b"};

// No universe becomes null, not an object with empty fields. A set one is given twice, as text to
// show and as the plain number.
json universe_json(const std::optional<PortAddress> &universe) {
    if (!universe) return nullptr;
    return {{"universe", format_port_address(*universe)}, {"port_address", universe->value}};
}

json sacn_universe_json(const std::optional<std::uint16_t> &universe) {
    if (!universe) return nullptr;
    return {{"universe", *universe}};
}

// The name is null when none has been heard, so the key is there for every source. The sACN fields
// are added only for a source that has such details, so a reader must expect them to be missing
// for Art-Net.
json source_json(const SourceStatus &source) {
    json out{{"protocol", merge::protocol_name(source.protocol)},
             {"ip", net::dotted(source.ip)},
             {"priority", source.priority},
             {"last_seen_ms", source.idle_ms},
             {"slots_won", source.slots_won}};
    out["name"] = source.name ? json(*source.name) : json(nullptr);
    if (source.sacn) {
        out["cid"] = source.sacn->cid;
        out["per_address_priority"] = source.sacn->per_address_priority;
        out["sequence_errors"] = source.sacn->sequence_errors;
        out["sync_address"] = source.sacn->sync_address;
        out["sampling"] = source.sacn->sampling;
    }
    return out;
}

// Serial, identity and release start as null and are filled in when known. lost_for_s differs: it
// is left out altogether unless the interface is lost.
json interface_json(const InterfaceStatus &interface) {
    json out{{"state", interface.state},
             {"serial", nullptr},
             {"identity", nullptr},
             {"release", nullptr},
             {"losses", interface.losses}};
    if (interface.serial) out["serial"] = *interface.serial;
    if (interface.identity == 1 || interface.identity == 2) out["identity"] = kIdentities[interface.identity];
    // Release has no "unknown" value of its own, so the serial decides whether it is shown;
    // without this, an interface never seen would report "0.00". Being BCD, it prints right as
    // hexadecimal: 0x0205 gives "2.05". The 16 bytes leave ample room for a four-digit release.
    if (interface.serial) {
        char release[16];
        std::snprintf(release, sizeof release, "%x.%02x", interface.release >> 8, interface.release & 0xFF);
        out["release"] = release;
    }
    if (interface.lost_for_s) out["lost_for_s"] = *interface.lost_for_s;
    return out;
}

// The index counts from 0 and the "port" told to clients from 1. "output" and "input" stay null
// for a direction the port does not have, which differs from a direction present but idle, whose
// rate is 0.
json port_json(std::size_t index, const PortStatus &port) {
    json out{{"port", index + 1},
             {"interface", interface_json(port.interface)},
             {"artnet", {{"output", universe_json(port.artnet.output)}, {"input", universe_json(port.artnet.input)}}},
             {"sacn",
              {{"output", sacn_universe_json(port.sacn.output)},
               {"input", sacn_universe_json(port.sacn.input)},
               {"priority", port.sacn.priority}}},
             {"output", nullptr},
             {"input", nullptr},
             {"from_network", port.from_network}};
    if (port.output) {
        json sources = json::array();
        for (const SourceStatus &source : port.output->sources) sources.push_back(source_json(source));
        json held = json::array();
        // One entry for each synchronization packet that frames wait for: "artsync", or the sACN
        // synchronization address, as in "sacn:7". An empty array means that nothing is held.
        for (const merge::SyncKey &key : port.output->held) {
            held.push_back(key.kind == merge::SyncKey::Kind::kArtSync ? json("artsync")
                                                                     : json("sacn:" + std::to_string(key.address)));
        }
        // These words, and the selections below, are indexed by the enum's value, so their order
        // must follow the enumerators. A new enumerator needs its word here, or the lookup runs
        // past the end.
        static constexpr const char *kFailsafes[] = {"hold", "zero", "full", "scene"};
        static constexpr const char *kSelections[] = {"any", "artnet", "sacn"};
        // "mode" is the failsafe chosen for the port, shown even while sources send. Whether it
        // acts now is told by "in_force", and only then is "for_s" there.
        json failsafe{{"mode", kFailsafes[static_cast<std::size_t>(port.output->failsafe)]},
                      {"in_force", port.output->failsafe_for_s.has_value()}};
        if (port.output->failsafe_for_s) failsafe["for_s"] = *port.output->failsafe_for_s;
        // Each protocol's share, for a protocol the output has a universe of.
        const auto flow = [&](bool carried, merge::Protocol protocol) -> json {
            // Null says that the output has no universe of this protocol; a rate of 0 says that it
            // has one and nothing arrives.
            if (!carried) return nullptr;
            const ProtocolFlow &of = port.output->by_protocol[static_cast<std::size_t>(protocol)];
            return {{"frames_per_second", of.frames_per_second}, {"frames", of.frames}};
        };
        // "merging" is worked out from the number of sources: one source gives false, two give
        // true, whichever merge mode is set. "had_source" stays apart from the present sources, so
        // that a port that fell silent can be told from one never used.
        out["output"] = {{"frames_per_second", port.output->frames_per_second},
                         {"frames", port.output->frames},
                         {"by_protocol",
                          {{"artnet", flow(port.artnet.output.has_value(), merge::Protocol::kArtNet)},
                           {"sacn", flow(port.sacn.output.has_value(), merge::Protocol::kSacn)}}},
                         {"had_source", port.output->had_source},
                         {"merge", port.output->merge == merge::Mode::kLtp ? "ltp" : "htp"},
                         {"merging", port.output->sources.size() > 1},
                         {"sources", sources},
                         {"takes", kSelections[static_cast<std::size_t>(port.output->selection)]},
                         {"failsafe", failsafe},
                         {"held_for_sync", held}};
    }
    if (port.input) {
        out["input"] = {{"frames_per_second", port.input->frames_per_second}, {"frames", port.input->frames}};
    }
    return out;
}

}  // namespace

// Builds the whole document in memory and returns it on one line. Parts that may not exist, such
// as the configuration file and sACN, are null and keep their keys, so the top level has the same
// shape on every bridge.
std::string status_json(const StatusSnapshot &snapshot) {
    json ports = json::array();
    for (std::size_t p = 0; p < snapshot.ports.size(); ++p) ports.push_back(port_json(p, snapshot.ports[p]));
    json nodes = json::array();
    for (const NodeStatus &node : snapshot.artnet_nodes) {
        nodes.push_back({{"bind_index", node.bind_index},
                         {"short_name", node.short_name},
                         {"long_name", node.long_name},
                         {"net", node.net},
                         {"subnet", node.subnet},
                         {"ports", node.ports},
                         {"from_network", node.from_network}});
    }
    const artnet_counters_t &counted = snapshot.datagrams;
    const json document{
        {"version", CORVANE_VERSION},
        {"host", snapshot.host},
        {"config_file", snapshot.config_file.empty() ? json(nullptr) : json(snapshot.config_file)},
        {"uptime_s", snapshot.uptime_s},
        {"node",
         {{"short_name", snapshot.short_name},
          {"long_name", snapshot.long_name},
          {"network_interface", snapshot.network_interface},
          {"address", snapshot.address},
          {"broadcast", snapshot.broadcast},
          {"net", snapshot.net},
          {"subnet", snapshot.subnet}}},
        {"datagrams",
         {{"received", counted.received},
          {"dropped",
           {{"own", counted.dropped_own},
            {"malformed", counted.dropped_malformed},
            {"protocol_version", counted.dropped_protocol_version},
            {"other_universe", counted.dropped_other_universe}}},
          {"polls_unanswered", counted.polls_unanswered}}},
        {"artnet", {{"synchronous", snapshot.artnet_synchronous}, {"nodes", nodes}}},
        {"sacn", snapshot.sacn ? json{{"received", snapshot.sacn->received},
                                      {"dropped", snapshot.sacn->dropped},
                                      {"send_failures", snapshot.sacn->send_failures}}
                               : json(nullptr)},
        {"log_lines_dropped", snapshot.log_lines_dropped},
        {"ports", ports},
    };
    // Names come from the network (ArtAddress): bytes that are not UTF-8 are replaced.
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The result has one decimal number for each slot with no spaces, such as "[0,255,18]" for a frame
// of three. Formatting works on the copy, so each value is read from the live frame just once.
std::string frame_json(const std::uint8_t *frame) {
    std::uint8_t copy[CORVANE_FRAME_SIZE];
    ReadDmxFrame(frame, 0, copy, sizeof copy);  // a worker may be writing it
    std::string text = "[";
    for (std::size_t i = 0; i < sizeof copy; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(copy[i]);
    }
    return text + "]";
}

// Two digits for each slot, the high half first: 200 is 0xc8 and becomes "c8". The digits of slot
// i stand at 2i and 2i+1 with nothing between them, so the length is fixed and a reader can pick
// out a slot without parsing.
std::string frame_hex(const std::uint8_t *frame) {
    static const char digits[] = "0123456789abcdef";
    std::uint8_t copy[CORVANE_FRAME_SIZE];
    ReadDmxFrame(frame, 0, copy, sizeof copy);
    // Sized in full beforehand, so the loop writes in place and the string never grows.
    std::string text(2 * sizeof copy, '0');
    for (std::size_t i = 0; i < sizeof copy; ++i) {
        text[2 * i] = digits[copy[i] >> 4];
        text[2 * i + 1] = digits[copy[i] & 15];
    }
    return text;
}

// The snapshot comes by value and is moved in, so the caller's copying, if any, is done before the
// lock is taken and readers are kept waiting only briefly.
void StatusBoard::publish(StatusSnapshot snapshot) {
    std::lock_guard lock(mutex_);
    snapshot_ = std::move(snapshot);
}

// Returns a copy, made while the lock is still held. A reference would let the caller read the
// snapshot while publish() replaces it.
StatusSnapshot StatusBoard::latest() const {
    std::lock_guard lock(mutex_);
    return snapshot_;
}

}  // namespace bridge
