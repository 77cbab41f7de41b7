// What the bridge is told to do: one immutable configuration, built from the
// command line and the configuration file before anything is opened. With
// no options and no file it holds the bridge's long-standing profile: one
// port, the first interface found, universe 0 out of it, its input to
// universe 1, the node named "Artnet -> DMX (1)".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <artnet/artnet.h>

#include "corvane.h"
#include "merge/source_merge.hpp"
#include "shows/recording.hpp"
#include "shows/show_source.hpp"

namespace bridge {

// As many ports as the driver opens links.
inline constexpr std::size_t kMaxPorts = CORVANE_MAX_LINKS;
inline constexpr std::size_t kShortNameMax = ARTNET_SHORT_NAME_LENGTH - 1;  // 17
inline constexpr std::size_t kLongNameMax = ARTNET_LONG_NAME_LENGTH - 1;    // 63

using Serial = std::array<char, CORVANE_SERIAL_SIZE>;

// A 15-bit Art-Net Port-Address: Net (7 bits), Sub-Net (4), Universe (4).
struct PortAddress {
    std::uint16_t value = 0;

    std::uint8_t net() const { return static_cast<std::uint8_t>(value >> 8); }
    std::uint8_t subnet() const { return static_cast<std::uint8_t>((value >> 4) & 0x0F); }
    std::uint8_t universe() const { return static_cast<std::uint8_t>(value & 0x0F); }
    // The Net and Sub-Net: what all ports of one node share.
    std::uint16_t group() const { return static_cast<std::uint16_t>(value >> 4); }
    bool operator==(const PortAddress &) const = default;
};

inline constexpr std::uint16_t kMaxPortAddress = 0x7FFF;

// The priority a source has in a port's merge unless it says otherwise (an
// Art-Net source cannot), as sACN's default.
inline constexpr std::uint8_t kDefaultPriority = 100;

// sACN universes: 1-63999.
inline constexpr std::uint16_t kMinSacnUniverse = 1;
inline constexpr std::uint16_t kMaxSacnUniverse = 63999;
inline constexpr std::uint8_t kMaxSacnPriority = 200;

// A port's Art-Net addresses; none: Art-Net does not carry that direction.
struct ArtNetAddresses {
    std::optional<PortAddress> output{PortAddress{0}};  // Art-Net → the interface's DMX output
    std::optional<PortAddress> input{PortAddress{1}};   // the interface's DMX input → Art-Net
    bool operator==(const ArtNetAddresses &) const = default;
};

// A port's sACN universes and the priority of what it sends; none: sACN
// does not carry that direction (the default).
struct SacnUniverses {
    std::optional<std::uint16_t> output;  // sACN → the interface's DMX output
    std::optional<std::uint16_t> input;   // the interface's DMX input → sACN
    std::uint8_t priority = kDefaultPriority;
    bool operator==(const SacnUniverses &) const = default;
};

// What a port's output does once no source has sent for the loss time.
enum class Failsafe : std::uint8_t { kHold, kZero, kFull, kScene };

// Which protocols a port's output takes: every one it has a universe of, or
// one alone (as a console selects by ArtAddress).
enum class OutputSelection : std::uint8_t { kAny, kArtNet, kSacn };

// The loss time: default, and the range accepted.
inline constexpr std::chrono::milliseconds kDefaultFailsafeAfter{3000};
inline constexpr std::chrono::milliseconds kMinFailsafeAfter{500}, kMaxFailsafeAfter{60'000};

struct PortConfig {
    std::optional<Serial> serial;  // the interface; none: the next one found that no other port names
    ArtNetAddresses artnet;
    SacnUniverses sacn;
    merge::Mode merge = merge::Mode::kHtp;  // among sources of the highest priority
    Failsafe failsafe = Failsafe::kHold;
    // failsafe = show: from the loss time the failsafe show plays (the look
    // held until it does), until a source is back.
    bool failsafe_show = false;

    bool has_output() const { return artnet.output || sacn.output; }
    bool has_input() const { return artnet.input || sacn.input; }
};

struct HttpEndpoint {
    std::string address;  // IPv4 address to listen on
    std::uint16_t port = 0;
};

// The limits a configuration may give a recording: a 4 GiB file, a day.
inline constexpr std::uint64_t kMaxRecordMiB = 4096;
inline constexpr std::uint64_t kMaxRecordSeconds = 86'400;

// The shows (STATE_DIR/shows): their priority in the merges, the limits of
// a recording, the show played from the start, the ports' failsafe show.
struct ShowsConfig {
    std::uint8_t priority = shows::kDefaultShowPriority;
    std::uint64_t max_bytes = shows::kDefaultMaxBytes;
    std::chrono::seconds max_duration = shows::kDefaultMaxDuration;
    std::optional<std::string> start_show;
    bool start_loop = true;
    std::optional<std::string> failsafe_show;
    bool operator==(const ShowsConfig &) const = default;
};

// Real-time scheduling of the DMX path (see realtime.hpp). The default
// priority sits low among real-time ones: above a normal thread whatever its
// nice value, below the kernel's threaded interrupt handlers (50), among
// them the USB and network ones that bring the DMX path its work, which it
// must never hold up. Priorities from 50 up are refused for that reason.
inline constexpr int kDefaultRealtimePriority = 20;
inline constexpr int kMinRealtimePriority = 1, kMaxRealtimePriority = 49;

struct RealtimeSetting {
    bool on = false;
    int priority = kDefaultRealtimePriority;
    bool operator==(const RealtimeSetting &) const = default;
};

// Who must log in to the status page: for changes alone (the status view
// stays readable by whoever reaches it), or for everything but the page
// itself, the login and the session's state.
enum class HttpLogin : std::uint8_t { kChanges, kAll };

// The status page over HTTPS: the PEM files of its certificate and key,
// read at start. Both or neither.
struct HttpTls {
    std::string certificate;
    std::string key;
    bool on() const { return !certificate.empty(); }
};

struct BridgeConfig {
    std::optional<std::string> net_interface;  // a name or an IPv4 address; none: the first one up
    std::string net_interface_origin;          // "FILE:LINE" when the file named it, for messages
    std::string config_file;                   // the file read, if any
    std::string short_name = "Artnet -> DMX (1)";
    std::string long_name = "ArtNet to DMX convertor";
    bool quiet = false;
    bool verbose = false;
    bool shutdown_on_signal = false;
    RealtimeSetting realtime;
    std::optional<HttpEndpoint> http;
    HttpLogin http_login = HttpLogin::kChanges;
    HttpTls http_tls;
    std::uint8_t artnet_priority = kDefaultPriority;  // of Art-Net sources in a merge
    std::chrono::milliseconds failsafe_after = kDefaultFailsafeAfter;
    std::string state_dir = "/var/lib/corvane";  // what consoles programmed, and recorded scenes
    std::vector<PortConfig> ports{PortConfig{}};
    ShowsConfig shows;

    // The Net and Sub-Net of the first Art-Net port (the root node's).
    PortAddress group() const;
    // Whether any port speaks sACN.
    bool sacn() const;
};

}  // namespace bridge
