// The simulated interfaces on the bus: each with its model and its sysfs
// entries, plugged in or not. Unplugging makes the device vanish from
// enumeration and kills the files opened on it; plugging it back shows it
// again, to be opened afresh.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_model.hpp"
#include "sysfs_tree.hpp"

namespace vif {

struct VirtualDevice {
    DeviceModel model;
    std::unique_ptr<SysfsTree> sysfs;
    bool plugged = true;
    unsigned generation = 0;  // files opened before the last unplug stay dead
};

class VirtualBus {
public:
    // Builds each device's sysfs entries in class_dir; their nodes lie at
    // node_dir/hidrawN, named below /dev.
    VirtualBus(const std::vector<DeviceConfig> &devices, const std::string &class_dir, const std::string &node_dir);

    std::size_t size() const { return devices_.size(); }
    VirtualDevice &at(std::size_t index) { return devices_.at(index); }
    const VirtualDevice &at(std::size_t index) const { return devices_.at(index); }

    // A device named by its serial or by #index.
    std::optional<std::size_t> find(const std::string &key) const;

    // Both return whether the device's state changed.
    bool unplug(std::size_t index);
    bool plug(std::size_t index);

private:
    std::vector<VirtualDevice> devices_;
};

}  // namespace vif
