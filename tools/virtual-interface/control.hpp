// The simulator's control channel: an abstract Unix socket named after the
// simulator, so it leaves no file behind and lives in the network namespace
// the simulator runs in. One request line, one response ending with the line
// "."; the first response line is "ok" or "error: ...".
//
// This file is the protocol's one home: the requests and the device state
// are written and read here, by the simulator, its command-line client, the
// demo and the tests alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vif {

using Frame = std::array<std::uint8_t, 512>;

// Bytes as lower-case hex digits, and back (false on a malformed text).
std::string to_hex(const std::uint8_t *bytes, std::size_t size);
bool from_hex(const std::string &text, std::uint8_t *bytes, std::size_t size);

// ---- requests ---------------------------------------------------------------

struct Request {
    enum class Kind { kList, kState, kInput, kInputAll, kUnplug, kPlug };
    Kind kind = Kind::kList;
    std::string device;  // a serial, or #index
    Frame frame{};       // kInput, kInputAll: the new input frame
    // kInput, kInputAll: microseconds between the frame's reports, as a real
    // interface paces them (about 1000); 0 sends them all at once. The
    // request is answered at once, the reports follow at their times.
    std::uint32_t interval_us = 0;

    std::string format() const;
    // nullopt with error set for a line that is not a request.
    static std::optional<Request> parse(const std::string &line, std::string &error);
};

// ---- device state -----------------------------------------------------------

struct DeviceState {
    std::size_t index = 0;
    std::string serial;
    std::uint16_t vendor_id = 0, product_id = 0, release = 0;
    bool plugged = false;
    int open = 0;                            // files open on the device now
    std::optional<int> mode;                 // the last mode report, if any
    std::uint64_t reports = 0;               // reports received
    int stores = 0;                          // store-configuration reports received
    std::optional<std::vector<std::uint8_t>> tx_config;  // the last transmitter configuration
    Frame frame{};                           // the output frame the block reports built
    std::vector<std::string> events;         // open, close, mode:N, txconfig, store; oldest first
    std::vector<std::int64_t> block_times;   // when each block last arrived (CLOCK_MONOTONIC ns; 0 never)
    std::uint64_t refused = 0;               // file requests refused because it was unplugged
    std::int64_t input_time = 0;             // when input reports were last queued for reading (CLOCK_MONOTONIC ns; 0 never)

    // The events joined by single spaces.
    std::string journal() const;

    std::string format() const;
    static std::optional<DeviceState> parse(const std::string &text);
};

// ---- the socket ----------------------------------------------------------------

std::string control_address(const std::string &name);

// Listens on the control address (non-blocking); returns the descriptor or -1.
int listen_control(const std::string &name);

// A client of one simulator, reached from the network namespace netns
// (/run/netns/NAME) when that is not empty.
class Control {
public:
    explicit Control(std::string name, std::string netns = "") : name_(std::move(name)), netns_(std::move(netns)) {}

    // Sends one request line; returns the response without the final ".",
    // or "error: ..." when the simulator cannot be reached.
    std::string request(const std::string &line) const;

    std::optional<DeviceState> state(const std::string &device) const;
    std::vector<DeviceState> list() const;
    bool input(const std::string &device, const Frame &frame, bool all_blocks = false,
               std::uint32_t interval_us = 0) const;
    bool unplug(const std::string &device) const;
    bool plug(const std::string &device) const;

private:
    bool ok(const Request &request) const;
    std::string name_, netns_;
};

}  // namespace vif
