// The rules every setting obeys, and the words that refuse one: one home
// for the command line, the configuration file, the settings a change
// brings while the bridge runs (a reload of the file, the page), and what
// is kept of them. Each parser takes a value as the technician typed it and
// returns false with why set to the one line that says what is wrong; the
// caller adds where (an option, FILE:LINE, a field). Pure: no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.hpp"

namespace bridge {

// A Port-Address as consoles show it: a number 0-32767, or
// NET.SUBNET.UNIVERSE (0-127, 0-15, 0-15). nullopt with why set otherwise.
std::optional<PortAddress> parse_port_address(std::string_view text, std::string &why);
// NET.SUBNET.UNIVERSE
std::string format_port_address(PortAddress address);

// 'text', as messages quote what was given.
std::string quoted(std::string_view text);
// Keywords are read in any case, as people type them.
std::string lower(std::string_view text);

bool parse_serial(std::string_view text, Serial &serial, std::string &why);
// An Art-Net universe, or "off" (in the file also "none"): Art-Net does not
// carry that direction.
bool parse_universe(std::string_view text, bool in_file, std::optional<PortAddress> &universe, std::string &why);
bool parse_sacn_universe(std::string_view text, std::optional<std::uint16_t> &universe, std::string &why);
bool parse_priority(std::string_view text, std::uint8_t &priority, std::string &why);
// what: "the short name", "the long name".
bool parse_name(std::string_view text, std::size_t max, const char *what, std::string &name, std::string &why);
bool parse_yes_no(std::string_view text, bool &value, std::string &why);
bool parse_failsafe(std::string_view text, Failsafe &failsafe, std::string &why);
bool parse_realtime_priority(std::string_view text, int &priority, std::string &why);
// Seconds with a fraction, within the failsafe's range.
bool parse_failsafe_after(std::string_view text, std::chrono::milliseconds &after, std::string &why);
bool parse_merge(std::string_view text, merge::Mode &merge, std::string &why);
// A port's failsafe, "show" among them: from the loss time the failsafe show plays.
bool parse_port_failsafe(std::string_view text, PortConfig &port, std::string &why);
// A whole number within [low, high]; what: "a size in MiB".
bool parse_count(std::string_view text, std::uint64_t low, std::uint64_t high, const char *what, std::uint64_t &value,
                 std::string &why);
// A show's name (shows/show_name.hpp).
bool parse_show_name(std::string_view text, std::optional<std::string> &name, std::string &why);
bool parse_http(std::string_view text, HttpEndpoint &endpoint, std::string &why);

// The keys of a [port] section, in the order a port's settings are shown.
inline constexpr const char *kPortKeys[] = {"serial",        "output-universe", "input-universe",
                                            "sacn-output-universe", "sacn-input-universe", "sacn-priority",
                                            "merge",         "failsafe"};
// The node's keys that a running bridge can change (the others need a restart).
inline constexpr const char *kLiveNodeKeys[] = {"short-name", "long-name", "failsafe-after"};
// The node's keys that only a restart brings.
inline constexpr const char *kRestartNodeKeys[] = {
    "net-interface", "http",     "state-dir",         "quiet",      "shutdown-on-signal",   "artnet-priority",
    "realtime",      "realtime-priority", "http-login", "http-tls-certificate", "http-tls-key"};

bool is_port_key(std::string_view key);
bool is_live_node_key(std::string_view key);
bool is_restart_node_key(std::string_view key);
// Sets a [port] key of port from its text (in_file: as the file reads it).
// false with why for a bad value; key must be a port key.
bool set_port_key(PortConfig &port, std::string_view key, std::string_view value, bool in_file, std::string &why);
// The same for a node key of kLiveNodeKeys.
bool set_live_node_key(BridgeConfig &config, std::string_view key, std::string_view value, std::string &why);
// A setting's value as the file would write it ("off" for no universe,
// "" for no serial).
std::string port_key_text(const PortConfig &port, std::string_view key);
std::string live_node_key_text(const BridgeConfig &config, std::string_view key);

// What is wrong with a set of ports, and where: which port, and which of
// its settings.
struct PortFault {
    enum Setting { kPort, kSerial, kOutput, kInput, kSacnOutput };
    std::string what;
    std::size_t port = 0;
    Setting setting = kPort;
};

// Every fault, in port order. A port that shares a serial or an output with
// several earlier ones is told once for each, against the first.
std::vector<PortFault> check_ports(const std::vector<PortConfig> &ports);

}  // namespace bridge
