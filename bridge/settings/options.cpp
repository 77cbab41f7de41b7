/*
 * Parses the command line and the configuration file into one BridgeConfig, with a record of which
 * source a setting came from. parse_command_line first scans the options into separate optionals,
 * then has FileReader write the file's values into the configuration, and last lays the options
 * over them. FileReader goes line by line and holds the [port] sections and the faults aside until
 * the end, when the rules that span several lines are checked. Faults gather as text in one list,
 * and the configuration is fit for use only if that list is empty.
 */
#include "settings/options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace bridge {
namespace {

// A carriage return counts as a blank, so a file with CRLF line ends reads the same. The result is
// a view into text and must not outlive it; text of blanks alone gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// login is written only when the text is accepted, and why only when it is refused.
bool parse_http_login(std::string_view text, HttpLogin &login, std::string &why) {
    if (lower(text) == "changes") {
        login = HttpLogin::kChanges;
    } else if (lower(text) == "all") {
        login = HttpLogin::kAll;
    } else {
        why = quoted(text) + " is neither changes (a login for changes alone) nor all (for the status view too)";
        return false;
    }
    return true;
}

// ---- the configuration file -----------------------------------------------------

class FileReader {
public:
    // Keeps references, the path's included, so the arguments must outlive the reader. origins may
    // be null when no record of the sources is wanted.
    FileReader(const std::string &path, BridgeConfig &config, std::vector<std::string> &errors, Origins *origins)
        : path_(path), config_(config), errors_(errors), origins_(origins) {}

    // Reads the lines first, then runs the checks that need the whole file, and only then commits
    // the ports and the origins. Top-level keys go into config_ as they are read, so after a false
    // it may hold some of the file's values, while its ports are still those from before.
    bool read(std::string_view text) {
        std::istringstream lines{std::string(text)};
        std::string line;
        for (line_ = 1; std::getline(lines, line); ++line_) {
            // read_line adds a section before it judges the count, so one [port] too many leaves
            // the list longer than kMaxPorts and ends the reading. After other faults the reading
            // goes on, to find the rest.
            if (!read_line(line) && file_ports_.size() > kMaxPorts) break;  // what follows belongs to no port
        }
        check_universes_named();
        check_tls_pair();
        // A refused line left its setting as it was, and a universe a port
        // should have named is the default: comparing ports then would tell
        // of values the file does not hold.
        if (faults_.empty() && !file_ports_.empty()) {
            for (const PortFault &fault : check_ports(file_ports_)) {
                const PortLines &lines = port_lines_[fault.port];
                // port_lines_ has the same index as file_ports_. A 0 means that the file does not
                // name the key, and then the [port] line is given instead; so it is for an sACN
                // fault, as no line is kept for that key.
                const int at = fault.setting == PortFault::kSerial   ? lines.serial
                               : fault.setting == PortFault::kOutput ? lines.output
                               : fault.setting == PortFault::kInput  ? lines.input
                                                                     : lines.header;
                fail_at(at != 0 ? at : lines.header, fault.what);
            }
        }
        // The list may hold one section over the limit. It is left out here, as its own message
        // has been given.
        for (std::size_t p = 0; p < file_ports_.size() && p < kMaxPorts; ++p) {
            if (file_ports_[p].failsafe_show && !config_.shows.failsafe_show) {
                fail_at(port_lines_[p].header, "port " + std::to_string(p + 1) +
                                                   " has failsafe = show, and no failsafe-show names the show");
            }
        }
        // The checks on the whole file add faults for early lines late. Sorting puts them in file
        // order, and a stable sort keeps those of one line as they were found.
        std::stable_sort(faults_.begin(), faults_.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[at, what] : faults_) errors_.push_back(path_ + ":" + std::to_string(at) + ": " + what);
        if (!faults_.empty()) return false;
        if (!file_ports_.empty()) config_.ports = file_ports_;  // no [port]: the default port
        if (origins_ != nullptr) {
            // Marked only now that the whole file is accepted, so a refused file leaves no marks.
            // Ports are recorded by their index from 0.
            for (const auto &[key, line] : top_keys_) (*origins_)[Field{std::nullopt, key}] = Source::kFile;
            for (std::size_t p = 0; p < port_key_lists_.size(); ++p) {
                for (const std::string &key : port_key_lists_[p]) (*origins_)[Field{p, key}] = Source::kFile;
            }
        }
        return true;
    }

private:
    // One port may take the default universes; with several, a port that
    // named none would land on another's.
    void check_universes_named() {
        if (file_ports_.size() < 2) return;
        for (std::size_t p = 0; p < file_ports_.size() && p < kMaxPorts; ++p) {
            const PortLines &lines = port_lines_[p];
            // A key whose value was refused has its line recorded all the same, so it is not
            // reported a second time here. A port gets one message at most: when both keys are
            // missing it names output-universe.
            if (lines.output != 0 && lines.input != 0) continue;
            fail_at(lines.header, "port " + std::to_string(p + 1) + " names no " +
                                      (lines.output == 0 ? "output-universe" : "input-universe") +
                                      "; with several ports each names both (a universe, or off)");
        }
    }

    // HTTPS needs its certificate and its key.
    void check_tls_pair() {
        const auto certificate = top_keys_.find("http-tls-certificate"), key = top_keys_.find("http-tls-key");
        // The two sides are equal when both keys are there or both are missing. The test is on the
        // keys and not on their values, so a refused path brings no second message.
        if ((certificate == top_keys_.end()) == (key == top_keys_.end())) return;
        if (key == top_keys_.end()) {
            fail_at(certificate->second, "http-tls-certificate needs http-tls-key too");
        } else {
            fail_at(key->second, "http-tls-key needs http-tls-certificate too");
        }
    }

    // The result is always false, so a caller can record the fault and give up the line in one
    // return statement.
    bool fail(const std::string &what) { return fail_at(line_, what); }
    bool fail_at(int line, const std::string &what) {
        faults_.emplace_back(line, what);
        return false;
    }

    // The text before an unquoted '#' that starts the line or follows a blank.
    static std::string_view without_comment(std::string_view line) {
        // So short-name = Hall #2 is cut to short-name = Hall, while Hall#2, or "Hall #2" in
        // quotes, keeps the sign. Quotes have no escape: each one switches the state, and after an
        // unclosed one no '#' on that line starts a comment.
        bool in_quotes = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') in_quotes = !in_quotes;
            if (line[i] == '#' && !in_quotes && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
                return line.substr(0, i);
            }
        }
        return line;
    }

    // Handles one line: empty once its comment is gone, a section header, or a key with its value.
    // A false means that a fault has been recorded for it.
    bool read_line(std::string_view raw) {
        const std::string_view line = trim(without_comment(raw));
        if (line.empty()) return true;
        if (line.front() == '[') {
            if (line != "[port]") return fail("unknown section " + quoted(line) + "; the only section is [port]");
            // Nothing sets this back: after the first [port] every key belongs to the latest
            // section, so top-level keys must stand above it. An unknown section returns earlier
            // and leaves the current one in force.
            in_port_ = true;
            file_ports_.push_back(PortConfig{});
            port_lines_.push_back({line_});
            // Duplicates are looked for within one section, so the next [port] may name the same
            // keys again.
            port_keys_.clear();
            port_key_lists_.emplace_back();
            if (file_ports_.size() > kMaxPorts) return fail("more than " + std::to_string(kMaxPorts) + " [port] sections");
            return true;
        }
        // The first '=' divides the line, so a value may hold more of them.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return fail(quoted(line) + " is not 'key = value'");
        const std::string key(trim(line.substr(0, equals)));
        std::string_view value = trim(line.substr(equals + 1));
        // The quotes come off after the trimming, so blanks inside them stay. The length test
        // keeps a lone quote from being taken for both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (key.empty()) return fail(quoted(line) + " is not 'key = value'");
        auto &seen = in_port_ ? port_keys_ : top_keys_;
        if (const auto earlier = seen.find(key); earlier != seen.end()) {
            return fail("duplicate key " + quoted(key) + " (first on line " + std::to_string(earlier->second) + ")");
        }
        // Recorded before the value is judged: a key with a refused value still counts as named,
        // both for duplicates and for the checks at the end of the file.
        seen[key] = line_;
        if (in_port_) port_key_lists_.back().push_back(key);
        if (in_port_) {
            PortLines &lines = port_lines_.back();
            if (key == "serial") lines.serial = line_;
            if (key == "output-universe") lines.output = line_;
            if (key == "input-universe") lines.input = line_;
        }
        std::string why;
        const bool ok = in_port_ ? port_key(key, value, why) : top_key(key, value, why);
        return ok || fail(why);
    }

    bool top_key(const std::string &key, std::string_view value, std::string &why) {
        if (key == "net-interface") {
            if (value.empty()) {
                why = "net-interface needs a name or an IPv4 address";
                return false;
            }
            config_.net_interface = std::string(value);
            config_.net_interface_origin = path_ + ":" + std::to_string(line_);
            return true;
        }
        if (key == "short-name") return parse_name(value, kShortNameMax, "the short name", config_.short_name, why);
        if (key == "long-name") return parse_name(value, kLongNameMax, "the long name", config_.long_name, why);
        if (key == "quiet") return parse_yes_no(value, config_.quiet, why);
        if (key == "artnet-priority") return parse_priority(value, config_.artnet_priority, why);
        if (key == "failsafe-after") return parse_failsafe_after(value, config_.failsafe_after, why);
        if (key == "state-dir") {
            if (value.empty()) {
                why = "state-dir needs a directory";
                return false;
            }
            config_.state_dir = std::string(value);
            return true;
        }
        if (key == "shutdown-on-signal") return parse_yes_no(value, config_.shutdown_on_signal, why);
        if (key == "realtime") return parse_yes_no(value, config_.realtime.on, why);
        if (key == "realtime-priority") return parse_realtime_priority(value, config_.realtime.priority, why);
        if (key == "show-priority") return parse_priority(value, config_.shows.priority, why);
        if (key == "record-max-size") {
            std::uint64_t mib = 0;
            if (!parse_count(value, 1, kMaxRecordMiB, "a size in MiB", mib, why)) return false;
            // MiB to bytes: the largest value allowed, 4096, becomes 4294967296, one more than 32
            // bits can hold.
            config_.shows.max_bytes = mib << 20;
            return true;
        }
        if (key == "record-max-duration") {
            std::uint64_t seconds = 0;
            if (!parse_count(value, 1, kMaxRecordSeconds, "a duration in seconds", seconds, why)) return false;
            config_.shows.max_duration = std::chrono::seconds(seconds);
            return true;
        }
        if (key == "show") return parse_show_name(value, config_.shows.start_show, why);
        if (key == "show-loop") return parse_yes_no(value, config_.shows.start_loop, why);
        if (key == "failsafe-show") return parse_show_name(value, config_.shows.failsafe_show, why);
        if (key == "http") {
            // Parsed into a local first, so a refused value leaves config_.http as it was.
            HttpEndpoint endpoint;
            if (!parse_http(value, endpoint, why)) return false;
            config_.http = endpoint;
            return true;
        }
        if (key == "http-login") return parse_http_login(value, config_.http_login, why);
        if (key == "http-tls-certificate" || key == "http-tls-key") {
            if (value.empty()) {
                why = key + " needs the path of a PEM file";
                return false;
            }
            (key == "http-tls-key" ? config_.http_tls.key : config_.http_tls.certificate) = std::string(value);
            return true;
        }
        // Each known key has returned by now. A port's key gets a hint that it stands outside its
        // section.
        why = "unknown key " + quoted(key) +
              (is_port_key(key) ? " outside a [port] section" : "");
        return false;
    }

    bool port_key(const std::string &key, std::string_view value, std::string &why) {
        // back() has an element to give: in_port_ turns true only in the step that adds a section
        // to file_ports_.
        return set_port_key(file_ports_.back(), key, value, true, why);
    }

    // Where each port's settings stand in the file, for messages.
    struct PortLines {
        // Lines count from 1, which leaves 0 free to mean that the section does not name the key.
        int header = 0;
        int serial = 0, output = 0, input = 0;
    };

    const std::string &path_;
    BridgeConfig &config_;
    std::vector<std::string> &errors_;
    std::vector<std::pair<int, std::string>> faults_;  // line, what
    int line_ = 0;
    bool in_port_ = false;
    // Grows in step with port_lines_ and port_key_lists_: one entry per [port], at the same index
    // in all three.
    std::vector<PortConfig> file_ports_;
    std::vector<PortLines> port_lines_;
    // Each key with the line that first named it; port_keys_ covers the current section alone.
    std::map<std::string, int> top_keys_, port_keys_;
    std::vector<std::vector<std::string>> port_key_lists_;  // the keys each [port] names
    Origins *origins_;
};

// ---- the command line ---------------------------------------------------------

enum LongOnly {
    // Starts above the range of a character, so an option without a short letter cannot clash with
    // one that has a letter when both meet in the same switch.
    kOutputUniverse = 256,
    kInputUniverse,
    kLongName,
    kShutdownOnSignal,
    kHttp,
    kSacnOutputUniverse,
    kSacnInputUniverse,
    kSacnPriority,
    kArtNetPriority,
    kFailsafe,
    kFailsafeAfter,
    kStateDir,
    kCheckConfig,
    kRealtime,
    kSetPassword,
};

// The entry without a name ends the table for getopt_long. The value of --realtime is optional and
// must be joined with '=': in "--realtime 30" the 30 is an argument of its own and is refused as
// unexpected.
const option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"config", required_argument, nullptr, 'c'},
    {"net-interface", required_argument, nullptr, 'i'},
    {"serial", required_argument, nullptr, 's'},
    {"output-universe", required_argument, nullptr, kOutputUniverse},
    {"input-universe", required_argument, nullptr, kInputUniverse},
    {"name", required_argument, nullptr, 'n'},
    {"long-name", required_argument, nullptr, kLongName},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"shutdown-on-signal", no_argument, nullptr, kShutdownOnSignal},
    {"http", required_argument, nullptr, kHttp},
    {"realtime", optional_argument, nullptr, kRealtime},
    {"sacn-output-universe", required_argument, nullptr, kSacnOutputUniverse},
    {"sacn-input-universe", required_argument, nullptr, kSacnInputUniverse},
    {"sacn-priority", required_argument, nullptr, kSacnPriority},
    {"artnet-priority", required_argument, nullptr, kArtNetPriority},
    {"failsafe", required_argument, nullptr, kFailsafe},
    {"failsafe-after", required_argument, nullptr, kFailsafeAfter},
    {"state-dir", required_argument, nullptr, kStateDir},
    {"check-config", no_argument, nullptr, kCheckConfig},
    {"set-password", no_argument, nullptr, kSetPassword},
    {nullptr, 0, nullptr, 0},
};
// The leading colon makes getopt_long return ':' for a missing value, which sets it apart from the
// '?' of an unknown option.
constexpr const char *kShortOptions = ":hVc:i:s:n:qv";

// Gives the long spelling wherever the table has the code, so 's' becomes --serial. The test for
// null passes over the closing entry, which has no name to return.
std::string option_name(int code) {
    for (const option &entry : kOptions) {
        if (entry.name != nullptr && entry.val == code) return std::string("--") + entry.name;
    }
    return std::string("-") + static_cast<char>(code);
}

// Takes in the whole file at once. An empty file is no fault: it gives an empty text and true, and
// the defaults then stand.
bool read_file(const std::string &path, std::string &text, std::string &error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the configuration file " + quoted(path) + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    text = content.str();
    return true;
}

}  // namespace

// Takes the first port that Art-Net carries, and its output before its input, the same choice
// artnet_groups makes for its first node. The address comes back whole, universe bits included;
// with no such port it is 0.
PortAddress BridgeConfig::group() const {
    for (const PortConfig &port : ports) {
        if (port.artnet.output) return *port.artnet.output;
        if (port.artnet.input) return *port.artnet.input;
    }
    return PortAddress{};
}

bool BridgeConfig::sacn() const {
    return std::any_of(ports.begin(), ports.end(), [](const PortConfig &port) { return port.sacn.output || port.sacn.input; });
}

// config must already hold the defaults or other values to build on, since keys the file does not
// name are left as they are.
bool parse_config_file(std::string_view text, const std::string &path, BridgeConfig &config,
                       std::vector<std::string> &errors, Origins *origins) {
    return FileReader(path, config, errors, origins).read(text);
}

// --help and --version return during the scan, before a file is opened. Otherwise the function
// runs to its end even with faults, so a caller must look at errors before it relies on config or
// request.
CommandLine parse_command_line(int argc, char *const argv[]) {
    CommandLine result;
    // Every fault is told, so that one run shows all there is to mend.
    const auto fail = [&](const std::string &what) {
        // For mistakes in the options and in what they add up to. Faults in reading the file are
        // added to errors without the hint, as they are not about usage.
        result.errors.push_back(what);
        result.usage_hint = true;
    };

    // The command line overrides the file, whatever their order: gather it first.
    std::optional<std::string> file;
    // An empty optional here means that the option was not given, and the file's value or the
    // default stands.
    std::optional<std::string> net_interface, short_name, long_name;
    std::optional<HttpEndpoint> http;
    std::optional<Serial> serial;
    // Two layers: the outer one tells whether the option was given, the inner one holds the
    // universe, or nothing for off. After --output-universe off the outer has a value that is
    // itself empty, and that switches off an output the file had set.
    std::optional<std::optional<PortAddress>> output, input;
    std::optional<std::optional<std::uint16_t>> sacn_output, sacn_input;
    std::optional<std::uint8_t> sacn_priority, artnet_priority;
    std::optional<Failsafe> failsafe;
    bool failsafe_show = false;  // --failsafe show
    std::optional<std::chrono::milliseconds> failsafe_after;
    std::optional<std::string> state_dir;
    std::optional<int> realtime_priority;
    bool quiet = false, verbose = false, shutdown_on_signal = false, realtime = false;

    // Keeps getopt_long from printing messages of its own, as the faults are gathered in the
    // result.
    opterr = 0;
    optind = 0;  // a fresh scan, also when called again
    for (;;) {
        const int code = getopt_long(argc, argv, kShortOptions, kOptions, nullptr);
        if (code == -1) break;
        // optarg is null for an option without a value, and a std::string must not be built from
        // null.
        const std::string value = optarg != nullptr ? optarg : "";
        std::string why;
        switch (code) {
            // After a fault they stop the scan, and the faults are told.
            case 'h':
                if (result.errors.empty()) result.request = CommandLine::Request::kHelp;
                return result;
            case 'V':
                if (result.errors.empty()) result.request = CommandLine::Request::kVersion;
                return result;
            case 'c':
                // Only noted here and opened after the scan; a second --config replaces the first.
                file = value;
                break;
            case 'i':
                if (value.empty()) {
                    fail("--net-interface needs a name or an IPv4 address");
                } else {
                    net_interface = value;
                }
                break;
            case 's': {
                Serial parsed;
                if (parse_serial(value, parsed, why)) {
                    serial = parsed;
                } else {
                    fail("--serial " + quoted(value) + ": " + why);
                }
                break;
            }
            case kOutputUniverse:
            case kInputUniverse: {
                std::optional<PortAddress> universe;
                // Taken over only when accepted, so a refused value does not count as given and
                // marks no origin later.
                if (parse_universe(value, false, universe, why)) {
                    (code == kOutputUniverse ? output : input) = universe;
                } else {
                    fail(option_name(code) + ": " + why);
                }
                break;
            }
            case kSacnOutputUniverse:
            case kSacnInputUniverse: {
                std::optional<std::uint16_t> universe;
                if (parse_sacn_universe(value, universe, why)) {
                    (code == kSacnOutputUniverse ? sacn_output : sacn_input) = universe;
                } else {
                    fail(option_name(code) + ": " + why);
                }
                break;
            }
            case kSacnPriority:
            case kArtNetPriority: {
                std::uint8_t priority = 0;
                if (parse_priority(value, priority, why)) {
                    (code == kSacnPriority ? sacn_priority : artnet_priority) = priority;
                } else {
                    fail(option_name(code) + ": " + why);
                }
                break;
            }
            case 'n': {
                std::string name;
                if (parse_name(value, kShortNameMax, "the short name", name, why)) {
                    short_name = name;
                } else {
                    fail("--name: " + why);
                }
                break;
            }
            case kLongName: {
                std::string name;
                if (parse_name(value, kLongNameMax, "the long name", name, why)) {
                    long_name = name;
                } else {
                    fail("--long-name: " + why);
                }
                break;
            }
            case 'q':
                quiet = true;
                break;
            case 'v':
                verbose = true;
                break;
            case kShutdownOnSignal:
                shutdown_on_signal = true;
                break;
            case kFailsafe: {
                // A scratch port, since one word decides two fields: the mode, and whether a show
                // plays.
                PortConfig parsed;
                if (parse_port_failsafe(value, parsed, why)) {
                    failsafe = parsed.failsafe;
                    failsafe_show = parsed.failsafe_show;
                } else {
                    fail("--failsafe: " + why);
                }
                break;
            }
            case kFailsafeAfter:
                // emplace gives the parser a value to fill in place. That alone would make the
                // option look given, so a failure has to reset it.
                if (!parse_failsafe_after(value, failsafe_after.emplace(), why)) {
                    failsafe_after.reset();
                    fail("--failsafe-after: " + why);
                }
                break;
            case kStateDir:
                if (value.empty()) {
                    fail("--state-dir needs a directory");
                } else {
                    state_dir = value;
                }
                break;
            case kHttp:
                if (!parse_http(value, http.emplace(), why)) {
                    http.reset();
                    fail("--http: " + why);
                }
                break;
            case kRealtime:
                realtime = true;
                // Without "=PRIORITY" optarg is null and realtime_priority stays empty, which
                // leaves the priority to the file or the default.
                if (optarg != nullptr && !parse_realtime_priority(value, realtime_priority.emplace(), why)) {
                    realtime_priority.reset();
                    fail("--realtime: " + why);
                }
                break;
            case kCheckConfig:
                // No return here: the scan goes on, so the remaining options and the file are
                // checked too. If --set-password follows, the later request holds.
                result.request = CommandLine::Request::kCheck;
                break;
            case kSetPassword:
                result.request = CommandLine::Request::kSetPassword;
                break;
            case ':':
                // optind has already moved past the option that lacks its value, so the argument
                // before it is the one to name.
                fail("option " + std::string(argv[optind - 1]) + " needs a value");
                break;
            default:
                fail("unknown option " +
                     quoted(optopt != 0 ? "-" + std::string(1, static_cast<char>(optopt)) : argv[optind - 1]));
        }
    }
    // getopt_long in glibc moves arguments that are not options behind the others, so from optind
    // on they stand together, wherever they were typed.
    for (int extra = optind; extra < argc; ++extra) {
        fail("unexpected argument " + quoted(argv[extra]) + " (the bridge takes options only)");
    }

    // The file is read even after a faulty option, to tell its faults too.
    BridgeConfig &config = result.config;
    if (file) {
        config.config_file = *file;
        std::string text, error;
        if (!read_file(*file, text, error)) {
            result.errors.push_back(error);
        } else {
            // The returned flag can be left aside, as the faults are in errors. After one,
            // config.ports is still the default single port.
            parse_config_file(text, *file, config, result.errors, &result.origins);
        }
    }
    // Used after the file was read, so that an option's mark replaces the file's mark on the same
    // field. The port options pass 0, the first port.
    const auto from_options = [&](bool given, std::optional<std::size_t> port, const char *key) {
        if (given) result.origins[Field{port, key}] = Source::kOptions;
    };
    from_options(net_interface.has_value(), std::nullopt, "net-interface");
    from_options(short_name.has_value(), std::nullopt, "short-name");
    from_options(long_name.has_value(), std::nullopt, "long-name");
    from_options(http.has_value(), std::nullopt, "http");
    from_options(artnet_priority.has_value(), std::nullopt, "artnet-priority");
    from_options(failsafe_after.has_value(), std::nullopt, "failsafe-after");
    from_options(state_dir.has_value(), std::nullopt, "state-dir");
    from_options(serial.has_value(), 0, "serial");
    from_options(output.has_value(), 0, "output-universe");
    from_options(input.has_value(), 0, "input-universe");
    from_options(sacn_output.has_value(), 0, "sacn-output-universe");
    from_options(sacn_input.has_value(), 0, "sacn-input-universe");
    from_options(sacn_priority.has_value(), 0, "sacn-priority");
    from_options(failsafe.has_value(), 0, "failsafe");
    if (net_interface) {
        config.net_interface = net_interface;
        // The name no longer comes from the file, so a message must not point to a line there.
        config.net_interface_origin.clear();
    }
    if (short_name) config.short_name = *short_name;
    if (long_name) config.long_name = *long_name;
    if (http) config.http = http;
    if (artnet_priority) config.artnet_priority = *artnet_priority;
    if (failsafe_after) config.failsafe_after = *failsafe_after;
    if (state_dir) config.state_dir = *state_dir;
    if (realtime_priority) config.realtime.priority = *realtime_priority;
    // These flags only switch on: with realtime = yes in the file it stays on without --realtime,
    // and no option turns it off. verbose has no key in the file, so the option alone decides it.
    config.realtime.on = config.realtime.on || realtime;
    config.quiet = config.quiet || quiet;
    config.verbose = verbose;
    config.shutdown_on_signal = config.shutdown_on_signal || shutdown_on_signal;
    // Port options set the first port, the only one without a file.
    PortConfig &first = config.ports.front();
    // A first port exists in every case: the configuration starts with one, and the file replaces
    // the list only when it has a section.
    if (serial) first.serial = serial;
    if (output) first.artnet.output = *output;
    if (input) first.artnet.input = *input;
    if (sacn_output) first.sacn.output = *sacn_output;
    if (sacn_input) first.sacn.input = *sacn_input;
    if (sacn_priority) first.sacn.priority = *sacn_priority;
    if (failsafe) {
        // Both fields are written together, so that --failsafe zero does not leave the failsafe
        // show of the file switched on.
        first.failsafe = *failsafe;
        first.failsafe_show = failsafe_show;
    }
    // As in the file: ports are compared only once every setting was taken.
    if (result.errors.empty()) {
        // The file's own comparison ran before the options changed the first port, so the ports
        // are judged again as they now stand.
        for (const PortFault &fault : check_ports(config.ports)) fail(fault.what);
    }
    return result;
}

// Ranges and defaults are written out by hand, among them 17 and 63 characters, 0.5-60 seconds,
// and real-time priorities 1-49 with default 20. A change to constants such as kShortNameMax,
// kMaxFailsafeAfter or kDefaultRealtimePriority has to be repeated in this text.
std::string usage_text() {
    return "Usage: corvane-bridge [OPTION]...\n"
           "Join USB DMX512 interfaces to an Art-Net and sACN network: DMX from the network,\n"
           "merged by priority, goes out of each interface; each interface's DMX input goes to\n"
           "the network. Type q and Enter to stop.\n"
           "\n"
           "  -c, --config FILE            read the configuration file FILE (options override it)\n"
           "  -i, --net-interface NAME|IP  the network interface for Art-Net and sACN (default:\n"
           "                               the first one up that is not loopback)\n"
           "  -s, --serial SERIAL          the USB interface to use, as corvane-list shows it\n"
           "                               (default: the first one found)\n"
           "      --output-universe U|off  the Art-Net universe sent out of the interface (default 0)\n"
           "      --input-universe U|off   the Art-Net universe the interface's input goes to\n"
           "                               (default 1)\n"
           "      --sacn-output-universe N the sACN universe (1-63999) sent out of the interface too\n"
           "      --sacn-input-universe N  the sACN universe the interface's input goes to\n"
           "      --sacn-priority P        the priority (0-200, default 100) of the sACN it sends\n"
           "      --artnet-priority P      the priority (0-200, default 100) Art-Net sources have\n"
           "                               when a port also takes sACN\n"
           "      --failsafe MODE          what the output does when every source is gone: hold\n"
           "                               (the default), zero, full or scene\n"
           "      --failsafe-after SECONDS how long no source means gone (0.5-60, default 3)\n"
           "      --state-dir DIR          where what consoles program and recorded scenes are\n"
           "                               kept (default /var/lib/corvane)\n"
           "  -n, --name NAME              the node's short name (at most 17 characters)\n"
           "      --long-name NAME         the node's long name (at most 63 characters)\n"
           "  -q, --quiet                  no line per DMX frame received or datagram sent\n"
           "  -v, --verbose                instead of those lines, one a second per port with\n"
           "                               frames (its rates and sources), and a line per\n"
           "                               datagram dropped, and why\n"
           "      --shutdown-on-signal     SIGTERM and SIGINT stop the bridge in order, as q does\n"
           "      --http ADDRESS:PORT      serve the status page, its API and /metrics there\n"
           "      --realtime[=PRIORITY]    run the DMX path in SCHED_FIFO at PRIORITY (1-49,\n"
           "                               default 20) with memory locked, for a busy machine\n"
           "      --check-config           check the options and the configuration file as a\n"
           "                               start would, open nothing, and exit (0: OK, 2: not)\n"
           "      --set-password           set the status page's password (asked twice on a\n"
           "                               terminal, else standard input's first line), keep\n"
           "                               its hash in the state directory, and exit\n"
           "  -h, --help                   show this help and exit\n"
           "  -V, --version                show the version and exit\n"
           "\n"
           "A universe is an Art-Net Port-Address: a number 0-32767, or NET.SUBNET.UNIVERSE\n"
           "(0-127, 0-15, 0-15). More in corvane-bridge(1).\n";
}

std::string usage_hint() { return "Try 'corvane-bridge --help' for more information."; }

}  // namespace bridge
