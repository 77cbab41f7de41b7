// The simulator's control channel: an abstract Unix socket named after the
// simulator, so it leaves no file behind and lives in the network namespace
// the simulator runs in. One request line, one response ending with the line
// "." (the first response line is "ok" or "error: ...").
#pragma once

#include <string>

namespace vif {

std::string control_address(const std::string &name);

// Listens on the control address; returns the descriptor or -1.
int listen_control(const std::string &name);

// Sends one request and returns the response (without the final "."),
// or "error: ..." when the simulator cannot be reached. netns, when not
// empty, names a network namespace (/run/netns/NAME) to connect from.
std::string control_request(const std::string &name, const std::string &request,
                            const std::string &netns = "");

}  // namespace vif
