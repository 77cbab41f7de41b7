// The fake sysfs entries through which libudev, and so hidapi, finds a
// simulated interface: a USB device, its interface, the HID device and its
// hidraw node, kept in a hidden folder of the hidraw class directory, plus
// the class link that makes the device visible (removed on unplug).
#pragma once

#include <string>

#include "device_model.hpp"

namespace vif {

class SysfsTree {
public:
    // class_dir: the (tmpfs) hidraw class directory; dev_name: the node's
    // path below /dev.
    SysfsTree(std::string class_dir, int index, const DeviceConfig &config, const std::string &dev_name);

    void plug() const;
    void unplug() const;

private:
    std::string class_dir_;
    std::string node_name_;
    std::string hidraw_dir_;
};

// The HID report descriptor the simulated interfaces report: one vendor
// collection with a 33-byte input and a 33-byte output report.
const std::vector<std::uint8_t> &report_descriptor();

}  // namespace vif
