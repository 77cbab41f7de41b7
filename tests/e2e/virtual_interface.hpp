// Reading a simulated interface's state through the simulator's control
// channel, for end-to-end tests.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "control.hpp"

namespace test {

// Turns the simulator's text answer about one interface into fields a test can look up, and sends
// it input frames over the same channel. interface_state asks, parse_state splits the answer, and
// a request that fails comes back as a state with reachable false, not as an error.
struct InterfaceState {
    bool reachable = false;
    std::map<std::string, std::string> fields;  // "mode", "open", "events", "frame", ...
    std::array<std::uint8_t, 512> frame{};

    const std::string &operator[](const std::string &key) const {
        // Static, so the reference returned for a missing key stays valid after the call.
        static const std::string none;
        const auto found = fields.find(key);
        return found == fields.end() ? none : found->second;
    }
};

inline InterfaceState parse_state(const std::string &response) {
    InterfaceState state;
    if (response.rfind("ok\n", 0) != 0) return state;
    state.reachable = true;
    std::istringstream lines(response.substr(3));
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        // Only the first space splits, so a value may hold spaces itself.
        state.fields[line.substr(0, space)] = line.substr(space + 1);
    }
    // This lookup is the struct's own, so a missing frame reads as empty text and adds no field.
    vif::from_hex(state["frame"], state.frame.data(), state.frame.size());
    return state;
}

inline InterfaceState interface_state(const std::string &name, const std::string &device,
                                      const std::string &netns = "") {
    return parse_state(vif::control_request(name, "state " + device, netns));
}

inline bool send_input(const std::string &name, const std::string &device, const std::array<std::uint8_t, 512> &frame,
                       const std::string &netns = "") {
    return vif::control_request(name, "input " + device + " " + vif::to_hex(frame.data(), frame.size()), netns).rfind("ok\n", 0) == 0;
}

}  // namespace test
