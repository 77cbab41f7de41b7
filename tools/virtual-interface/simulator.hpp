// The simulator: simulated interfaces on a virtual bus, their files served
// over FUSE, and the control channel that feeds them input, unplugs and
// plugs them, and reports their state. One thread, one event loop: file
// requests are served before control requests, so that a control request
// sees every write and close made before it.
#pragma once

#include <string>
#include <vector>

#include "device_model.hpp"

namespace vif {

struct Options {
    std::string name = "default";
    std::string class_dir = "/sys/class/hidraw";
    std::string mount_dir;  // must lie under /dev
    std::vector<DeviceConfig> devices;
};

// Serves until terminated (SIGTERM, SIGINT). Throws std::runtime_error
// saying why when it cannot start.
void run_simulator(const Options &options);

}  // namespace vif
