// The simulator's control channel: an abstract Unix socket named after the
// simulator, so it leaves no file behind and lives in the network namespace
// the simulator runs in. One request line, one response ending with the line
// "." (the first response line is "ok" or "error: ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vif {

std::string control_address(const std::string &name);

// Bytes as lower-case hex digits, and back (false on a malformed text).
std::string to_hex(const std::uint8_t *bytes, std::size_t size);
bool from_hex(const std::string &text, std::uint8_t *bytes, std::size_t size);

// Listens on the control address; returns the descriptor or -1.
int listen_control(const std::string &name);

// Sends one request and returns the response (without the final "."),
// or "error: ..." when the simulator cannot be reached. netns, when not
// empty, names a network namespace (/run/netns/NAME) to connect from.
std::string control_request(const std::string &name, const std::string &request,
                            const std::string &netns = "");

}  // namespace vif
