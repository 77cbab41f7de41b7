/*
 * Drives two Node scripts as sACN peers by writing JSON lines to their standard input and parsing
 * the JSON lines they print. The sender is configured once, must report ready, and then confirms
 * frames by number before send returns. The receiver is told its universes and counts as started
 * when the kernel shows new members in their groups. Its output is parsed on demand, when packets
 * or complaints are asked for, and split into those two lists.
 */
#include "npm_sacn.hpp"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "eventually.hpp"

namespace test::peers {
namespace {

// Where scripts/install-deps put the package, and this harness's scripts.
constexpr const char *kModules = NPM_MODULES_DIR;
constexpr const char *kScripts = PEER_SCRIPTS_DIR;

// The package is looked for first, so that a missing install gives a clear message instead of a
// script that dies on start. NODE_PATH lets the script find the package outside its own directory.
Process start_node(const std::string &ns, const std::string &script) {
    if (!std::filesystem::exists(std::filesystem::path(kModules) / "sacn" / "package.json")) {
        throw std::runtime_error(std::string("npm sacn is not in ") + kModules + ": run scripts/install-deps");
    }
    ProcessOptions options;
    options.environment.push_back(std::string("NODE_PATH=") + kModules);
    return Process(in_netns(ns, {"node", std::string(kScripts) + "/" + script}), options);
}

// Called from the sender's initializer list, where source_ comes before node_, so a refused
// priority throws before any process is started.
const NpmSource &checked(const NpmSource &source) {
    if (source.priority == 0) throw std::invalid_argument("npm sacn sends priority 0 as 100");
    return source;
}

}  // namespace

NpmSacnSender::NpmSacnSender(const std::string &ns, const std::string &interface_address, const NpmSource &source)
    : source_(checked(source)), node_(start_node(ns, "sacn_sender.js")), lines_(node_) {
    // The newline ends the message, as the scripts are driven by whole lines.
    node_.write_stdin(nlohmann::json{{"universe", source_.universe},
                                     {"priority", source_.priority},
                                     {"sourceName", source_.source_name},
                                     {"cid", hex_of(source_.cid)},
                                     {"iface", interface_address},
                                     {"refreshHz", source_.refresh_hz}}
                          .dump() +
                      "\n");
    if (!node_.wait_for_output("{\"ready\":true}")) {
        throw std::runtime_error("the npm sacn sender did not start:\n" + node_.out() + node_.err());
    }
}

// Frames are numbered from 0: the first call waits for "sent" to be 0, the second for 1. The
// number moves on only after the confirmation, so calls must not overlap.
void NpmSacnSender::send(const Levels &levels) {
    node_.write_stdin(nlohmann::json{{"levels", levels}}.dump() + "\n");
    bool done = false;
    eventually([&] {
        for (const std::string &line : lines_.take()) {
            const auto message = nlohmann::json::parse(line);
            if (message.contains("error")) throw std::runtime_error("npm sacn: " + line);
            // A line without "sent" reads as -1, which no frame number equals. Lines after the
            // match are still looked at, so an error among them is not lost.
            done = done || message.value("sent", -1) == frames_;
        }
        return done;
    });
    if (!done) throw std::runtime_error("npm sacn did not send frame " + std::to_string(frames_) + ":\n" + node_.err());
    ++frames_;
}

NpmSacnReceiver::NpmSacnReceiver(const std::string &ns, const std::string &interface_address,
                                 const std::vector<std::uint16_t> &universes)
    : node_(start_node(ns, "sacn_receiver.js")), lines_(node_) {
    // Other sockets of the namespace may be members of the groups already.
    std::vector<int> before;
    // Counted before the script is told its universes, so its own joins cannot be in these
    // numbers.
    for (const std::uint16_t universe : universes) before.push_back(group_users(ns, group_of(universe)));
    node_.write_stdin(nlohmann::json{{"universes", universes}, {"iface", interface_address}}.dump() + "\n");
    const bool joined = eventually([&] {
        for (std::size_t i = 0; i < universes.size(); ++i) {
            // The count must rise above the earlier one: with 1 user before, 2 are needed. An
            // empty list of universes succeeds at once.
            if (group_users(ns, group_of(universes[i])) <= before[i]) return false;
        }
        return true;
    });
    if (!joined) throw std::runtime_error("the npm sacn receiver joined no group:\n" + output());
}

// Called through packets_ whenever it looks for new arrivals. Complaints are set aside in
// complaints_ and never reach the packet list.
void NpmSacnReceiver::read(std::vector<SacnPacket> &packets) {
    for (const std::string &line : lines_.take()) {
        const auto message = nlohmann::json::parse(line);
        if (message.contains("complaint")) {
            complaints_.push_back({message["complaint"], message.value("message", "")});
            continue;
        }
        // A line that is neither complaint nor packet makes at() throw, so unexpected output is
        // not passed over.
        const auto &p = message.at("packet");
        SacnPacket packet;
        packet.universe = p["universe"];
        packet.source_name = p["sourceName"];
        packet.cid = cid_of_hex(p["cid"]);
        packet.priority = p["priority"];
        packet.sequence = p["sequence"];
        packet.options = p["options"];
        packet.sync_universe = p["syncUniverse"];
        packet.source_address = p["sourceAddress"];
        // start_code stays empty unless the script gives a number, which keeps "not shown" apart
        // from a START code of 0.
        if (p["startCode"].is_number()) packet.start_code = p["startCode"].get<int>();
        packet.slots = bytes_of_hex(p["slots"]);
        packets.push_back(std::move(packet));
    }
}

std::optional<SacnPacket> NpmSacnReceiver::wait_for(const std::function<bool(const SacnPacket &)> &accept,
                                                    std::chrono::milliseconds timeout) {
    return packets_.wait_for(accept, timeout);
}

const std::vector<SacnPacket> &NpmSacnReceiver::packets() { return packets_.all(); }

const std::vector<SacnComplaint> &NpmSacnReceiver::complaints() {
    packets_.all();  // reads the complaints too
    return complaints_;
}

}  // namespace test::peers
