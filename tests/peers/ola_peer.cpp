/*
 * Runs one olad process from a configuration directory written for it, and drives it by two
 * routes. Changes such as patching, priorities and levels go through OLA's command-line tools,
 * which run_in_netns runs to their end; state is read back as text or JSON over HTTP by get(). The
 * constructor writes the files, starts olad, polls until HTTP answers, then checks the plugins and
 * finds the device id that the patching, priority and preview commands pass on. The destructor
 * stops olad before it deletes the directory.
 */
#include "ola_peer.hpp"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "eventually.hpp"
#include "http_client.hpp"
#include "netns_pair.hpp"

namespace test::peers {
namespace {

constexpr const char *kAccount = "olad";  // made by the ola package; olad will not run as root
constexpr const char *kE131Plugin = "E1.31 (sACN)";

// Every plugin of OLA 0.10.9 but E1.31, switched off: nothing may touch USB,
// serial ports or another lighting protocol. A plugin that a later OLA adds
// is caught when the peer starts (only E1.31 may be active).
constexpr const char *kOtherPlugins[] = {
    "artnet", "dummy", "espnet", "ftdidmx", "gpio", "karate", "kinet", "milinst", "opendmx", "openpixelcontrol",
    "osc", "pathport", "renard", "sandnet", "shownet", "spi", "stageprofi", "uartdmx", "usbdmx", "usbserial"};

void write_file(const std::filesystem::path &path, const std::string &text) {
    std::ofstream file(path);
    file << text;
    // A failed open leaves the stream in a failed state, so this one check after the insertion
    // covers it too.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

void give_to_account(const std::filesystem::path &path) {
    const passwd *account = getpwnam(kAccount);
    const group *group = getgrnam(kAccount);
    if (account == nullptr || group == nullptr) {
        throw std::runtime_error("no account \"olad\": the ola package makes it (scripts/install-deps)");
    }
    if (chown(path.c_str(), account->pw_uid, group->gr_gid) != 0) {
        throw std::runtime_error("cannot give " + path.string() + " to olad");
    }
}

std::string make_config(const std::string &address, const OlaOptions &options) {
    // mkdtemp writes the final name over the X's in place, so this has to be a writable array and
    // not a pointer to a literal.
    char dir_template[] = "/tmp/corvane-ola-XXXXXX";
    if (mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path dir = dir_template;
    for (const char *plugin : kOtherPlugins) write_file(dir / ("ola-" + std::string(plugin) + ".conf"), "enabled = false\n");
    // Without the hostname prefix the source name is the instance name alone.
    write_file(dir / "ola-server.conf", "instance-name = " + options.source_name + "\n");
    write_file(dir / "ola-e131.conf", "enabled = true\n"
                                      "cid = " + uuid_text(options.cid) + "\n"
                                      "ip = " + address + "\n"
                                      "prepend_hostname = false\n"
                                      "input_ports = " + std::to_string(options.ports) + "\n"
                                      "output_ports = " + std::to_string(options.ports) + "\n"
                                      "ignore_preview = true\n"
                                      "draft_discovery = false\n"
                                      "revision = 0.46\n"
                                      "dscp = 0\n");
    // olad saves its preferences here when it stops.
    for (const auto &entry : std::filesystem::directory_iterator(dir)) give_to_account(entry.path());
    // mkdtemp makes the directory with mode 0700 for its creator, so olad under its own account
    // could not even enter it without this.
    give_to_account(dir);
    return dir;
}

}  // namespace

// The configuration is built from options_, not from the parameter, which has been moved from by
// then. This relies on options_ being declared before config_dir_ in the class, since members are
// initialised in declaration order.
OlaPeer::OlaPeer(const std::string &ns, const std::string &address, OlaOptions options)
    : ns_(ns), options_(std::move(options)), config_dir_(make_config(address, options_)) {
    // A constructor that throws gets no destructor call, so the handler below has to stop olad and
    // delete the directory itself.
    try {
        olad_ = std::make_unique<Process>(in_netns(
            ns_,
            {"olad", "--config-dir", config_dir_, "--log-level", "3", "--rpc-port", "9010", "--http-port", "9090",
             "--no-register-with-dns-sd", "--no-http-quit"},
            kAccount));
        nlohmann::json plugins;
        const bool answered = eventually(
            [&] {
                // Checked on each poll, so an olad that dies at once fails with its log instead of
                // using up the 20 seconds.
                if (!olad_->running()) throw std::runtime_error("olad ended at start:\n" + log());
                const std::string body = get("/json/universe_plugin_list");
                // An empty body means that HTTP gave no usable answer yet, so the poll goes on.
                if (body.empty()) return false;
                plugins = nlohmann::json::parse(body)["plugins"];
                return true;
            },
            std::chrono::seconds(20));
        if (!answered) throw std::runtime_error("olad did not answer within 20 s:\n" + log());
        for (const auto &plugin : plugins) {
            // The comparison fails both ways: another plugin that is active (true against false)
            // and an E1.31 plugin that is inactive (false against true).
            if (plugin["active"].get<bool>() != (plugin["name"] == kE131Plugin)) {
                throw std::runtime_error("olad runs with the wrong plugins: " + plugins.dump());
            }
        }
        for (const auto &port : nlohmann::json::parse(get("/json/get_ports"))) {
            const std::string id = port["id"];  // DEVICE-I|O-PORT
            // The part of the port id before the first dash is the device: "5-O-1" gives "5".
            // rfind with position 0 is a starts-with test, so the rest of the device's name does
            // not matter.
            if (port["device"].get<std::string>().rfind("E1.31", 0) == 0) device_ = id.substr(0, id.find('-'));
        }
        if (device_.empty()) throw std::runtime_error("olad has no E1.31 device:\n" + log());
    } catch (...) {
        // The process goes first, so that olad is no longer using the directory when it is
        // deleted. The exception's text was built before this, while the log could still be read.
        olad_.reset();
        std::filesystem::remove_all(config_dir_);
        throw;
    }
}

OlaPeer::~OlaPeer() {
    // SIGTERM lets olad terminate its streams; the Process kills it if it hangs.
    kill(olad_->pid(), SIGTERM);
    // Gives olad time to end its streams and save its preferences into config_dir_, which must
    // still exist at that point.
    olad_->wait(std::chrono::seconds(10));
    olad_.reset();
    std::filesystem::remove_all(config_dir_);
}

std::string OlaPeer::get(const std::string &path) const {
    std::optional<HttpResponse> response;
    in_namespace(ns_, [&] { response = http_request("GET", "http://127.0.0.1:9090" + path, "", 5); });
    return response && response->status == 200 ? response->body : "";
}

void OlaPeer::ola(const std::vector<std::string> &argv) const { run_in_netns(ns_, argv); }

void OlaPeer::patch_output(int port, std::uint16_t universe) {
    ola({"ola_patch", "-d", device_, "-p", std::to_string(port), "-u", std::to_string(universe)});
}

void OlaPeer::patch_input(int port, std::uint16_t universe) {
    // OLA joins the universe's group as it patches; a datagram sent before
    // the kernel has the join would be lost.
    const std::string group = group_of(universe);
    // Read before the patch, because other sockets may be in the group already: with one receiver
    // beside olad the count is 1, and the wait below ends at 2. A patch that adds no join
    // therefore ends in the exception.
    const int before = group_users(ns_, group);
    ola({"ola_patch", "-i", "-d", device_, "-p", std::to_string(port), "-u", std::to_string(universe)});
    if (!eventually([&] { return group_users(ns_, group) > before; })) {
        throw std::runtime_error("olad did not join " + group + ":\n" + log());
    }
}

void OlaPeer::unpatch_output(int port) { ola({"ola_patch", "-r", "-d", device_, "-p", std::to_string(port)}); }

void OlaPeer::unpatch_input(int port) { ola({"ola_patch", "-r", "-i", "-d", device_, "-p", std::to_string(port)}); }

void OlaPeer::set_output_priority(int port, std::uint8_t priority) {
    ola({"ola_set_priority", "-d", device_, "-p", std::to_string(port), "-o", std::to_string(priority)});
}

void OlaPeer::inherit_output_priority(int port) {
    ola({"ola_set_priority", "-d", device_, "-p", std::to_string(port)});
}

void OlaPeer::set_output_preview(int port, bool preview) {
    ola({"ola_e131", "-d", device_, "-p", std::to_string(port), "--preview-mode", preview ? "on" : "off"});
}

void OlaPeer::send(std::uint16_t universe, const Levels &levels) {
    if (levels.empty()) throw std::invalid_argument("OLA sends at least one slot");
    std::string list;
    // to_string takes the level as an int, so it is written as a number and not as a character:
    // {10, 20, 30} becomes "10,20,30".
    for (const std::uint8_t level : levels) list += (list.empty() ? "" : ",") + std::to_string(level);
    ola({"ola_set_dmx", "-u", std::to_string(universe), "-d", list});
}

Levels OlaPeer::received(std::uint16_t universe) const {
    const std::string body = get("/get_dmx?u=" + std::to_string(universe));
    if (body.empty()) return {};
    return nlohmann::json::parse(body)["dmx"].get<Levels>();
}

// Compares only the leading slots, so trailing zeros in levels are worth giving: {1, 2, 3, 0} also
// demands that slot 4 is zero. The size test keeps std::equal from reading past a shorter or empty
// answer. Empty levels match at once, whatever OLA holds.
bool OlaPeer::wait_for_levels(std::uint16_t universe, const Levels &levels, std::chrono::milliseconds timeout) const {
    return eventually(
        [&] {
            const Levels held = received(universe);
            return held.size() >= levels.size() && std::equal(levels.begin(), levels.end(), held.begin());
        },
        timeout);
}

// Returns 0 both for a universe without an entry and for a failed request, so a zero alone does
// not prove that olad answered.
unsigned OlaPeer::frames(std::uint16_t universe) const {
    // A line of /debug: "universe-dmx-frames: map:universe 1:12 2:3".
    std::istringstream lines(get("/debug"));
    std::string line;
    const std::string key = "universe-dmx-frames: map:universe";
    while (std::getline(lines, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::istringstream pairs(line.substr(key.size()));
        unsigned id = 0, count = 0;
        char colon = 0;
        // Each turn takes one "id:count" pair, with the blanks between pairs skipped by the
        // extraction. For the line above, universe 2 is found on the second turn and gives 3.
        while (pairs >> id >> colon >> count) {
            if (id == universe) return count;
        }
    }
    return 0;
}

}  // namespace test::peers
