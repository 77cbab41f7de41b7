/*
 * Keeps what was programmed into nodes and ports, and what the page set, in one JSON file.
 * state_text and parse_state are each other's reverse; the helpers above them turn enums, scenes
 * and names into text and back. A helper that meets a bad value throws, and parse_state catches it
 * and refuses the whole file, so no half-read state comes out. StateStore remembers in held_ the
 * text last loaded or written, and save compares against it to spare the disk a write that changes
 * nothing.
 */
#include "settings/state_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "durable_file.hpp"
#include "log.hpp"

namespace bridge {
namespace {

using nlohmann::json;

// Written into the file and compared on reading. A file with another number is refused whole, so
// changing this makes load return an empty state for the files already on disk.
constexpr int kFormat = 1;
// In these three lists a word's place is its enumerator's value: state_text indexes them with the
// enum, and named casts the index back. Reordering an enum or a list changes what existing files
// mean, and a kept enumerator without a word here would read past the end.
constexpr const char *kModes[] = {"htp", "ltp"};
constexpr const char *kFailsafes[] = {"hold", "zero", "full", "scene"};
constexpr const char *kSelections[] = {"any", "artnet", "sacn"};

template <typename Enum, std::size_t N>
std::optional<Enum> named(const json &value, const char *const (&names)[N]) {
    // Failure is a throw, so the optional that comes back is always filled; "ltp" in kModes
    // matches at index 1 and gives the enumerator of value 1.
    if (!value.is_string()) throw std::invalid_argument("not a name");
    for (std::size_t i = 0; i < N; ++i) {
        if (value.get<std::string>() == names[i]) return static_cast<Enum>(i);
    }
    throw std::invalid_argument("unknown name " + value.get<std::string>());
}

// Two digits a level, high half first: 175 is written "af". levels_of takes lower case alone, so
// the digits here must stay that way.
std::string hex(const merge::Levels &levels) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t level : levels) {
        text += digits[level >> 4];
        text += digits[level & 15];
    }
    return text;
}

merge::Levels levels_of(const std::string &text) {
    merge::Levels levels{};
    // Checked before the loop, which reads two characters for each level without looking at the
    // length again. With the size right, "af" gives 10 << 4 | 15, which is 175.
    if (text.size() != 2 * levels.size()) throw std::invalid_argument("a scene of the wrong size");
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::invalid_argument("a scene that is not hexadecimal");
    };
    for (std::size_t i = 0; i < levels.size(); ++i) {
        levels[i] = static_cast<std::uint8_t>(digit(text[2 * i]) << 4 | digit(text[2 * i + 1]));
    }
    return levels;
}

// -1 stays -1; anything else must be within 0..max.
std::int16_t setting(const json &value, int max) {
    const int number = value.get<int>();
    // With a max of 15, -1 and 15 pass and 16 throws. The callers' largest max is 127, so the
    // narrowing below loses nothing.
    if (number < -1 || number > max) throw std::invalid_argument("a setting out of range");
    return static_cast<std::int16_t>(number);
}

// A name is the octets a console sent, in no particular encoding. Each octet
// is kept as the character of the same number (as Latin-1 reads it), so that
// any name is valid JSON and comes back octet for octet.
std::string name_text(const char *name) {
    std::string text;
    for (const char *c = name; *c != '\0'; ++c) {
        // Plain char may be signed; without the cast an octet such as 0xE9 could be negative and
        // pass for one below 0x80.
        const auto octet = static_cast<unsigned char>(*c);
        if (octet < 0x80) {
            text += static_cast<char>(octet);
        } else {
            // The two-byte UTF-8 form: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
            text += static_cast<char>(0xC0 | (octet >> 6));
            text += static_cast<char>(0x80 | (octet & 0x3F));
        }
    }
    return text;
}

template <std::size_t N>
void copy_name(const json &value, char (&name)[N]) {
    const std::string text = value.get<std::string>();
    std::string octets;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            octets += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
                   (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // Undoes name_text: 0xC3 0xA9 gives 3 << 6 | 0x29, which is 0xE9. The ++i takes the
            // second byte, so the loop does not meet it again. Lead bytes above 0xC3 stand for
            // characters over 255, which do not fit an octet, and are refused below.
            octets += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F));
        } else {
            throw std::invalid_argument("a name of characters beyond one octet");
        }
    }
    // The length is counted in octets after decoding, and one place stays free for the end mark:
    // an array of 18 takes 17 octets. The memset below supplies that mark and clears what the name
    // leaves over.
    if (octets.size() >= N) throw std::invalid_argument("a name too long");
    // JSON can carry a NUL as an escape; in the array it would end the name early.
    if (octets.find('\0') != std::string::npos) throw std::invalid_argument("a name with a NUL");
    std::memset(name, 0, N);
    std::memcpy(name, octets.data(), octets.size());
}

// Up to limit bytes of fd into text.
bool read_at_most(int fd, std::size_t limit, std::string &text) {
    char buffer[16384];
    while (text.size() < limit) {
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        // A signal that interrupts the read is no failure, so it is tried again. For other errors
        // errno stays as read left it, for load to report.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace

std::string state_text(const KeptState &state) {
    json nodes = json::array();
    for (const artnet_programmed_t &node : state.nodes) {
        nodes.push_back({{"net", node.net},
                         {"subnet", node.subnet},
                         {"sw_in", node.sw_in},
                         {"sw_out", node.sw_out},
                         {"short_name", name_text(node.short_name)},
                         {"long_name", name_text(node.long_name)}});
    }
    json ports = json::array();
    for (const auto &[index, port] : state.ports) {
        json kept{{"port", index + 1}};
        // A setting that is not set leaves no key, and parse_state reads a missing key as not set.
        if (port.merge) kept["merge"] = kModes[static_cast<std::size_t>(*port.merge)];
        if (port.failsafe) kept["failsafe"] = kFailsafes[static_cast<std::size_t>(*port.failsafe)];
        if (port.selection) kept["takes"] = kSelections[static_cast<std::size_t>(*port.selection)];
        if (port.scene) kept["scene"] = hex(*port.scene);
        ports.push_back(kept);
    }
    json document{{"format", kFormat}, {"nodes", nodes}, {"ports", ports}};
    // Only a bridge whose page set something has the list.
    if (!state.page.empty()) {
        json page = json::array();
        for (const auto &[field, value] : state.page) {
            json setting{{"key", field.key}, {"value", value}};
            if (field.port) setting["port"] = *field.port + 1;
            page.push_back(setting);
        }
        document["page"] = page;
    }
    // Names are valid UTF-8 by now, but the page's values go in as they came. With replace, bytes
    // that are not UTF-8 become the replacement character; the default handler would throw.
    return document.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<KeptState> parse_state(const std::string &text, std::string &why) {
    try {
        const json document = json::parse(text);
        if (document.at("format") != kFormat) throw std::invalid_argument("an unknown format");
        KeptState state;
        for (const json &node : document.at("nodes")) {
            artnet_programmed_t kept{};
            kept.net = setting(node.at("net"), 127);
            kept.subnet = setting(node.at("subnet"), 15);
            for (std::size_t id = 0; id < 4; ++id) {
                // at throws when the list has fewer than four entries, which refuses the file;
                // entries past the fourth are ignored.
                kept.sw_in[id] = setting(node.at("sw_in").at(id), 15);
                kept.sw_out[id] = setting(node.at("sw_out").at(id), 15);
            }
            copy_name(node.at("short_name"), kept.short_name);
            copy_name(node.at("long_name"), kept.long_name);
            state.nodes.push_back(kept);
        }
        for (const json &port : document.at("ports")) {
            const int number = port.at("port").get<int>();
            // The bound must hold before the subtraction below, where 0 would turn into a huge
            // index.
            if (number < 1 || number > static_cast<int>(kMaxPorts)) throw std::invalid_argument("a port out of range");
            KeptPort kept;
            if (port.contains("merge")) kept.merge = named<merge::Mode>(port["merge"], kModes);
            if (port.contains("failsafe")) kept.failsafe = named<Failsafe>(port["failsafe"], kFailsafes);
            if (port.contains("takes")) kept.selection = named<OutputSelection>(port["takes"], kSelections);
            if (port.contains("scene")) kept.scene = levels_of(port["scene"].get<std::string>());
            // A port listed twice keeps its last entry whole; the two are not merged.
            state.ports[static_cast<std::size_t>(number - 1)] = kept;
        }
        if (document.contains("page")) {
            for (const json &setting : document["page"]) {
                Field field{std::nullopt, setting.at("key").get<std::string>()};
                if (setting.contains("port")) {
                    const int number = setting["port"].get<int>();
                    if (number < 1 || number > static_cast<int>(kMaxPorts)) throw std::invalid_argument("a port out of range");
                    field.port = static_cast<std::size_t>(number - 1);
                }
                state.page[field] = setting.at("value").get<std::string>();
            }
        }
        return state;
    } catch (const std::exception &fault) {
        why = fault.what();
        return std::nullopt;
    }
}

KeptState StateStore::load(std::string &problem, bool &missing) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // errno is read straight after open, before another call can change it. A file that is not
    // there is reported through missing, with problem left untouched.
    missing = fd < 0 && errno == ENOENT;
    if (missing) return {};
    if (fd < 0) {
        problem = "cannot read " + path_ + ": " + std::strerror(errno);
        return {};
    }
    // A file too large is told by its size, without reading it; one that
    // grows while it is read stops at the bound.
    struct stat file {};
    std::string text;
    // The limit is one byte over the bound so that a file that grew shows itself: a text of
    // kMaxFileSize + 1 bytes fails the size test below, while stopping at the bound would pass off
    // a cut file as whole. A file too large from the start counts as read here and is refused by
    // that same test.
    const bool read = ::fstat(fd, &file) == 0 &&
                      (static_cast<std::uint64_t>(file.st_size) > kMaxFileSize ||
                       read_at_most(fd, kMaxFileSize + 1, text));
    // Saved before close, which may set errno itself.
    const int read_errno = errno;
    ::close(fd);
    if (!read) {
        problem = "cannot read " + path_ + ": " + std::strerror(read_errno);
        return {};
    }
    if (static_cast<std::uint64_t>(file.st_size) > kMaxFileSize || text.size() > kMaxFileSize) {
        problem = path_ + " is larger than " + std::to_string(kMaxFileSize) + " bytes, more than a state file can be";
        return {};
    }
    std::string why;
    if (auto state = parse_state(text, why)) {
        // Remembered only once it has parsed. A file that says the same in other spacing still
        // differs from state_text, so the next save rewrites it.
        held_ = std::move(text);
        return *state;
    }
    // The parser's excerpt of the file is the file's bytes, whatever they are.
    problem = path_ + " is damaged (" + escaped(why) + ")";
    return {};
}

bool StateStore::save(const KeptState &state, std::string &error) {
    std::string text = state_text(state);
    if (held_ == text) return true;
    // The service manager makes the directory (StateDirectory=); a bridge run by hand may have to.
    WriteFault fault;
    if (!write_durably({.directory = directory_, .path = path_, .temporary = path_ + ".new"}, text, fault)) {
        error = fault.message;
        return false;
    }
    ++written_;
    // Updated after the write has succeeded; after a failed one held_ keeps the old text, and the
    // next save of this state tries again.
    held_ = std::move(text);
    return true;
}

}  // namespace bridge
