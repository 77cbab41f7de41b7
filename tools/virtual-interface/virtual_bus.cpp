/*
 * Keeps the simulated devices in a vector filled once by the constructor, so an index names the
 * same device for the whole run. Plugging and unplugging change a device's flag and its class link
 * together.
 */
#include "virtual_bus.hpp"

#include <cstdlib>

namespace vif {

VirtualBus::VirtualBus(const std::vector<DeviceConfig> &devices, const std::string &class_dir,
                       const std::string &node_dir) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        VirtualDevice device{DeviceModel(devices[i]), nullptr};
        device.sysfs = std::make_unique<SysfsTree>(class_dir, static_cast<int>(i), devices[i],
                                                   node_dir + "/hidraw" + std::to_string(i));
        // Called on the tree directly: the device starts out flagged as plugged, so
        // VirtualBus::plug would return early and make no link.
        device.sysfs->plug();
        devices_.push_back(std::move(device));
    }
}

std::optional<std::size_t> VirtualBus::find(const std::string &key) const {
    if (!key.empty() && key[0] == '#') {
        char *end = nullptr;
        const unsigned long index = std::strtoul(key.c_str() + 1, &end, 10);
        // Refuses "#", "#1x" and an index past the end.
        if (end == key.c_str() + 1 || *end != 0 || index >= devices_.size()) return std::nullopt;
        return index;
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].model.config().serial == key) return i;
    }
    return std::nullopt;
}

bool VirtualBus::unplug(std::size_t index) {
    VirtualDevice &device = devices_.at(index);
    if (!device.plugged) return false;
    device.plugged = false;
    // Raised here and not in plug, so plugging back does not revive older files.
    ++device.generation;
    device.sysfs->unplug();
    return true;
}

bool VirtualBus::plug(std::size_t index) {
    VirtualDevice &device = devices_.at(index);
    if (device.plugged) return false;
    device.plugged = true;
    device.sysfs->plug();
    return true;
}

}  // namespace vif
