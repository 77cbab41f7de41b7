/*
 * Turns the text of single settings into typed values and back again, and judges a whole list of
 * ports. set_port_key and set_live_node_key pick a parser by the key; the parser stores its result
 * through a reference and returns true, or returns false with a one-line reason in why. One value
 * at a time can't show a clash between ports, so check_ports has to run after every port is filled
 * in. port_key_text and live_node_key_text go the other way, from the config to text the setters
 * accept. No state is kept between calls.
 */
#include "settings/rules.hpp"

#include "shows/show_name.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <cstring>

namespace bridge {
namespace {

// Takes the whole text or nothing: from_chars stops at the first character that is no digit, so
// "12x" leaves end short of the text's end and is refused. A sign or a leading space fails too,
// and a number too big for unsigned comes back as an error, not wrapped. Leading zeros pass: "007"
// is 7. Only the upper bound is judged here; callers with a lower one test it themselves.
std::optional<unsigned> parse_number(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string lower(std::string_view text) {
    std::string lowered(text);
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F can
    // be, hence the cast to unsigned char first.
    for (char &c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// The length must match exactly, since shorter serials are not padded. serial is written only once
// every character has passed.
bool parse_serial(std::string_view text, Serial &serial, std::string &why) {
    if (text.size() != serial.size()) {
        why = "a serial has 16 characters, as corvane-list shows it";
        return false;
    }
    for (char c : text) {
        // Compared as unsigned, so bytes from 0x80 up are let through; as a signed char they would
        // be negative and count as control characters.
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F) {
            why = "a serial has no spaces or control characters";
            return false;
        }
    }
    serial.fill(0);
    std::memcpy(serial.data(), text.data(), text.size());
    return true;
}

// Off is stored as an empty optional, not as universe 0, which is a valid address. "none" means
// the same but is accepted only from the file.
bool parse_universe(std::string_view text, bool in_file, std::optional<PortAddress> &universe, std::string &why) {
    if (lower(text) == "off" || (in_file && lower(text) == "none")) {
        universe.reset();
        return true;
    }
    const auto address = parse_port_address(text, why);
    if (!address) return false;
    universe = address;
    return true;
}

bool parse_sacn_universe(std::string_view text, std::optional<std::uint16_t> &universe, std::string &why) {
    if (lower(text) == "off") {
        universe.reset();
        return true;
    }
    // parse_number checks the top of the range and the next line the bottom, so the value is known
    // to be in range before it is narrowed to 16 bits.
    const auto value = parse_number(text, kMaxSacnUniverse);
    if (!value || *value < kMinSacnUniverse) {
        why = quoted(text) + " is not an sACN universe: a number " + std::to_string(kMinSacnUniverse) + "-" +
              std::to_string(kMaxSacnUniverse) + ", or off";
        return false;
    }
    universe = static_cast<std::uint16_t>(*value);
    return true;
}

bool parse_priority(std::string_view text, std::uint8_t &priority, std::string &why) {
    const auto value = parse_number(text, kMaxSacnPriority);
    if (!value) {
        why = quoted(text) + " is not a priority: a number 0-" + std::to_string(kMaxSacnPriority);
        return false;
    }
    priority = static_cast<std::uint8_t>(*value);
    return true;
}

// max counts bytes, so a letter that UTF-8 writes in two bytes uses up two. An empty name is
// accepted. what is the subject of the message, such as "the short name".
bool parse_name(std::string_view text, std::size_t max, const char *what, std::string &name, std::string &why) {
    if (text.size() > max) {
        why = std::string(what) + " " + quoted(text) + " has " + std::to_string(text.size()) +
              " characters; it may have " + std::to_string(max) + " at most";
        return false;
    }
    name = text;
    return true;
}

bool parse_yes_no(std::string_view text, bool &value, std::string &why) {
    const std::string word = lower(text);
    if (word == "yes" || word == "true" || word == "on") {
        value = true;
    } else if (word == "no" || word == "false" || word == "off") {
        value = false;
    } else {
        why = quoted(text) + " is neither yes nor no";
        return false;
    }
    return true;
}

bool parse_realtime_priority(std::string_view text, int &priority, std::string &why) {
    const auto value = parse_number(text, kMaxRealtimePriority);
    if (!value || *value < kMinRealtimePriority) {
        why = quoted(text) + " is not a real-time priority: a number " + std::to_string(kMinRealtimePriority) + "-" +
              std::to_string(kMaxRealtimePriority);
        return false;
    }
    priority = static_cast<int>(*value);
    return true;
}

bool parse_failsafe(std::string_view text, Failsafe &failsafe, std::string &why) {
    static constexpr std::pair<const char *, Failsafe> kModes[] = {
        {"hold", Failsafe::kHold}, {"zero", Failsafe::kZero}, {"full", Failsafe::kFull}, {"scene", Failsafe::kScene}};
    for (const auto &[name, mode] : kModes) {
        if (lower(text) == name) {
            failsafe = mode;
            return true;
        }
    }
    why = quoted(text) + " is not a failsafe: hold, zero, full or scene";
    return false;
}

// Sets two fields that belong together: "show" is not a Failsafe value but a flag beside kHold.
// The other words must clear that flag, or a port changed from show to zero would still count as
// show. A refused word changes neither field.
bool parse_port_failsafe(std::string_view text, PortConfig &port, std::string &why) {
    if (lower(text) == "show") {
        port.failsafe = Failsafe::kHold;  // the look stays until the show plays
        port.failsafe_show = true;
        return true;
    }
    if (!parse_failsafe(text, port.failsafe, why)) {
        // Replaces parse_failsafe's reason, whose list of words lacks show.
        why = quoted(text) + " is not a failsafe: hold, zero, full, scene or show";
        return false;
    }
    port.failsafe_show = false;
    return true;
}

// Both bounds are inclusive. what completes the sentence "'...' is not ...", so it needs its own
// article.
bool parse_count(std::string_view text, std::uint64_t low, std::uint64_t high, const char *what, std::uint64_t &value,
                 std::string &why) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        why = quoted(text) + " is not " + what + ": " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    return true;
}

bool parse_show_name(std::string_view text, std::optional<std::string> &name, std::string &why) {
    if (!shows::valid_name(std::string(text))) {
        why = quoted(text) + " is not a show's name: 1 to 64 letters, digits, '-', '_' or '.' (not first)";
        return false;
    }
    name = std::string(text);
    return true;
}

bool parse_failsafe_after(std::string_view text, std::chrono::milliseconds &after, std::string &why) {
    double seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // to_string writes six decimals and the cut keeps four characters, so 500 ms would read
    // "0.50".
    const auto range = [](std::chrono::milliseconds ms) { return std::to_string(ms.count() / 1000.0).substr(0, 4); };
    // The range tests are written as negated comparisons because from_chars accepts "nan": every
    // comparison with NaN is false, so the negation refuses it, where a plain < or > would let it
    // through. "inf" fails the upper bound.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !(seconds * 1000 >= static_cast<double>(kMinFailsafeAfter.count())) ||
        !(seconds * 1000 <= static_cast<double>(kMaxFailsafeAfter.count()))) {
        why = quoted(text) + " is not a loss time: seconds from " + range(kMinFailsafeAfter) + " to " +
              std::to_string(kMaxFailsafeAfter.count() / 1000);
        return false;
    }
    // Adding 0.5 before the cast rounds to the nearest millisecond instead of cutting off: 0.0016
    // s over a whole second, 1.0016, gives 1002 and not 1001.
    after = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000 + 0.5));
    return true;
}

bool parse_merge(std::string_view text, merge::Mode &merge, std::string &why) {
    if (lower(text) == "htp") {
        merge = merge::Mode::kHtp;
    } else if (lower(text) == "ltp") {
        merge = merge::Mode::kLtp;
    } else {
        why = quoted(text) + " is neither htp nor ltp";
        return false;
    }
    return true;
}

// Splits at the last colon. Text such as "::1:8080" therefore yields the address "::1", which
// inet_pton refuses for AF_INET, as it does an empty address.
bool parse_http(std::string_view text, HttpEndpoint &endpoint, std::string &why) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        why = quoted(text) + " is not ADDRESS:PORT (an IPv4 address and a port 1-65535, such as 127.0.0.1:8080)";
        return false;
    }
    const auto port = parse_number(text.substr(colon + 1), 65535);
    std::string address(text.substr(0, colon));
    // inet_pton resolves no names, so this one is replaced by its address first. The match is
    // exact, including case.
    if (address == "localhost") address = "127.0.0.1";
    in_addr parsed{};
    // parsed is only there to prove the address valid; the endpoint keeps the text.
    if (!port || *port == 0 || inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        why = quoted(text) + " is not ADDRESS:PORT (an IPv4 address and a port 1-65535, such as 127.0.0.1:8080)";
        return false;
    }
    endpoint = {address, static_cast<std::uint16_t>(*port)};
    return true;
}

// Returns faults in port order, none for an empty list. Messages count ports from 1, while the
// index stored in a fault counts from 0. Two ports may share an input universe; only serials and
// outputs are compared.
std::vector<PortFault> check_ports(const std::vector<PortConfig> &ports) {
    // Too many ports gives this single fault, placed on the first port over the limit, and nothing
    // else is judged.
    if (ports.size() > kMaxPorts) return {PortFault{"at most " + std::to_string(kMaxPorts) + " ports", kMaxPorts}};
    std::vector<PortFault> faults;
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const PortConfig &port = ports[p];
        if (!port.has_output() && !port.has_input()) {
            faults.push_back({"port " + std::to_string(p + 1) + " has neither output nor input", p});
            // Skips the remaining checks for this port, yet later ports are still compared with
            // it.
            continue;
        }
        const auto &output = port.artnet.output, &input = port.artnet.input;
        // Both directions must share Net and Sub-Net: output 1.2.3 with input 1.2.7 passes, with
        // input 1.3.3 it does not. With either one off there is nothing to compare.
        if (output && input && output->group() != input->group()) {
            faults.push_back({"port " + std::to_string(p + 1) + "'s universes " + format_port_address(*output) + " and " +
                                  format_port_address(*input) +
                                  " are not in one Net and Sub-Net, as the two directions of an Art-Net port are",
                              p, PortFault::kInput});
        }
        // Each kind of clash is told once per port, against the earliest match. If ports 1, 2 and
        // 3 share a serial, the faults are "1 and 2" and "1 and 3", without "2 and 3".
        bool serial_told = false, output_told = false, sacn_told = false;
        for (std::size_t q = 0; q < p; ++q) {
            const std::string both = "ports " + std::to_string(q + 1) + " and " + std::to_string(p + 1);
            // Two empty optionals compare equal, so without the test of port.serial, two ports
            // that name no serial would be reported as a clash. The output checks below guard
            // against off in the same way.
            if (!serial_told && port.serial && ports[q].serial == port.serial) {
                faults.push_back({both + " name the same serial", p, PortFault::kSerial});
                serial_told = true;
            }
            // Two outputs on one universe would each take the other's sources.
            if (!output_told && output && ports[q].artnet.output == output) {
                faults.push_back({both + " output the same universe " + format_port_address(*output), p,
                                  PortFault::kOutput});
                output_told = true;
            }
            if (!sacn_told && port.sacn.output && ports[q].sacn.output == port.sacn.output) {
                faults.push_back({both + " output the same sACN universe " + std::to_string(*port.sacn.output), p,
                                  PortFault::kSacnOutput});
                sacn_told = true;
            }
        }
    }
    return faults;
}

// Accepts both spellings of one 15-bit address: 1.2.3 is 1 * 256 + 2 * 16 + 3 = 291, the same as
// plain "291". The highest, 127.15.15, is 32767.
std::optional<PortAddress> parse_port_address(std::string_view text, std::string &why) {
    const auto bad = [&] {
        why = quoted(text) + " is not a universe: a number 0-32767, or NET.SUBNET.UNIVERSE (0-127.0-15.0-15)";
        return std::nullopt;
    };
    const auto first_dot = text.find('.');
    if (first_dot == std::string_view::npos) {
        const auto value = parse_number(text, kMaxPortAddress);
        if (!value) return bad();
        return PortAddress{static_cast<std::uint16_t>(*value)};
    }
    const auto second_dot = text.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) return bad();
    const auto net = parse_number(text.substr(0, first_dot), 127);
    const auto subnet = parse_number(text.substr(first_dot + 1, second_dot - first_dot - 1), 15);
    const auto universe = parse_number(text.substr(second_dot + 1), 15);
    if (!net || !subnet || !universe) return bad();
    return PortAddress{static_cast<std::uint16_t>(*net << 8 | *subnet << 4 | *universe)};
}

std::string format_port_address(PortAddress address) {
    return std::to_string(address.net()) + "." + std::to_string(address.subnet()) + "." +
           std::to_string(address.universe());
}

// Matches exactly, case included. A key added to kPortKeys also needs a branch in set_port_key,
// which otherwise refuses it as unknown, and in port_key_text, which otherwise returns empty text.
bool is_port_key(std::string_view key) {
    for (const char *port_key : kPortKeys) {
        if (key == port_key) return true;
    }
    return false;
}

bool is_live_node_key(std::string_view key) {
    for (const char *node_key : kLiveNodeKeys) {
        if (key == node_key) return true;
    }
    return false;
}

bool is_restart_node_key(std::string_view key) {
    for (const char *node_key : kRestartNodeKeys) {
        if (key == node_key) return true;
    }
    return false;
}

// in_file matters for two things only: an empty serial, which is refused in the file for its
// length, and the word "none" for an Art-Net universe. The value is judged alone; clashes with
// other ports are left to check_ports.
bool set_port_key(PortConfig &port, std::string_view key, std::string_view value, bool in_file, std::string &why) {
    if (key == "serial") {
        // The page's "the next one found"; the file says it by leaving the key out.
        if (value.empty() && !in_file) {
            port.serial.reset();
            return true;
        }
        Serial serial;
        if (!parse_serial(value, serial, why)) return false;
        port.serial = serial;
        return true;
    }
    if (key == "output-universe") return parse_universe(value, in_file, port.artnet.output, why);
    if (key == "input-universe") return parse_universe(value, in_file, port.artnet.input, why);
    if (key == "sacn-output-universe") return parse_sacn_universe(value, port.sacn.output, why);
    if (key == "sacn-input-universe") return parse_sacn_universe(value, port.sacn.input, why);
    if (key == "sacn-priority") return parse_priority(value, port.sacn.priority, why);
    if (key == "merge") return parse_merge(value, port.merge, why);
    if (key == "failsafe") return parse_port_failsafe(value, port, why);
    why = "unknown key " + quoted(key) + " in a [port] section";
    return false;
}

bool set_live_node_key(BridgeConfig &config, std::string_view key, std::string_view value, std::string &why) {
    if (key == "short-name") return parse_name(value, kShortNameMax, "the short name", config.short_name, why);
    if (key == "long-name") return parse_name(value, kLongNameMax, "the long name", config.long_name, why);
    if (key == "failsafe-after") return parse_failsafe_after(value, config.failsafe_after, why);
    why = "unknown key " + quoted(key);
    return false;
}

// An unknown key gives empty text, and so does a port without a serial, so the result alone can't
// tell the two apart.
std::string port_key_text(const PortConfig &port, std::string_view key) {
    // Indexed by the Failsafe value, so the order here must follow the enum's; a mode added there
    // needs its word here and in parse_failsafe's table.
    static constexpr const char *kFailsafes[] = {"hold", "zero", "full", "scene"};
    const auto universe = [](const std::optional<PortAddress> &u) { return u ? format_port_address(*u) : "off"; };
    const auto sacn = [](const std::optional<std::uint16_t> &u) { return u ? std::to_string(*u) : "off"; };
    // A serial fills its array to the last byte and has no terminating zero, so strnlen must bound
    // the length.
    if (key == "serial") return port.serial ? std::string(port.serial->data(), strnlen(port.serial->data(), port.serial->size())) : "";
    if (key == "output-universe") return universe(port.artnet.output);
    if (key == "input-universe") return universe(port.artnet.input);
    if (key == "sacn-output-universe") return sacn(port.sacn.output);
    if (key == "sacn-input-universe") return sacn(port.sacn.input);
    if (key == "sacn-priority") return std::to_string(port.sacn.priority);
    if (key == "merge") return port.merge == merge::Mode::kLtp ? "ltp" : "htp";
    // The flag is asked first, because a port set to show holds kHold in failsafe and would
    // otherwise read "hold".
    if (key == "failsafe") return port.failsafe_show ? "show" : kFailsafes[static_cast<std::size_t>(port.failsafe)];
    return {};
}

std::string live_node_key_text(const BridgeConfig &config, std::string_view key) {
    if (key == "short-name") return config.short_name;
    if (key == "long-name") return config.long_name;
    if (key == "failsafe-after") {
        // Seconds, as the file writes them: 3, 2.5, 0.75.
        std::string text = std::to_string(config.failsafe_after.count() / 1000);
        if (const auto ms = config.failsafe_after.count() % 1000; ms != 0) {
            // Adding 1000 and dropping the first digit keeps the leading zeros: 2050 ms leaves ms
            // = 50, 1050 becomes "050", then "05", and the text is "2.05". Since ms is not 0, some
            // digit other than 0 remains and the trimming stops before the string is empty.
            std::string fraction = std::to_string(1000 + ms).substr(1);
            while (fraction.back() == '0') fraction.pop_back();
            text += "." + fraction;
        }
        return text;
    }
    return {};
}

}  // namespace bridge
